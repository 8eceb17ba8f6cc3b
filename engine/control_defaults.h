#pragma once
// The states in which the main window's controls that the engine reads
// start: the one home of those values, which the window design (and so both
// windows), the in-memory window and the command line all read. Memo1's
// extension list has a home of its own (default_extensions.h). The engine
// keeps them because it is the part that every front end shares: the
// window design may read the engine, never the other way round.

#include "engine/window_ops.h"

namespace qv {

// The size threshold edit (Edit3): the size below which files are left out,
// in bytes.
inline constexpr const char* kDefaultSizeText = "18000";
// The content check box, the size filter box and the date filter box
// (CheckBox1, CheckBox2, CheckBox3).
inline constexpr bool kDefaultContentCheck = true;
inline constexpr bool kDefaultSizeFilter = false;
inline constexpr bool kDefaultDateFilter = false;
// The cutoff date picker (DateTimePicker1).
inline constexpr DateTime kDefaultPickerDate{1999, 11, 21, 12, 29, 59};
// The six counters (Label9, Label10, Label12, Label13, Label14, Label16)
// and the status label (Label11), which shows the folder being walked.
inline constexpr const char* kDefaultCounterCaption = "0";
inline constexpr const char* kDefaultStatusCaption = "directries";
// The run button (Button3) and the stop button (Button4).
inline constexpr bool kDefaultRunButtonEnabled = true;
inline constexpr bool kDefaultStopButtonEnabled = false;

}  // namespace qv
