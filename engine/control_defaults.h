#pragma once
// The states in which the main window's controls that the engine reads
// start: the one home of those values, which the window design (and so both
// windows), the in-memory window and the command line all read. Memo1's
// extension list has a home of its own (default_extensions.h). The engine
// keeps them because it is the part that every front end shares: the
// window design may read the engine, never the other way round.

#include "engine/window_ops.h"

namespace qv {

// Edit3: the size below which files are left out, in bytes.
inline constexpr const char* kDefaultSizeText = "18000";
// CheckBox1 (the content check), CheckBox2 (the size filter) and CheckBox3
// (the date filter).
inline constexpr bool kDefaultContentCheck = true;
inline constexpr bool kDefaultSizeFilter = false;
inline constexpr bool kDefaultDateFilter = false;
// DateTimePicker1.
inline constexpr DateTime kDefaultPickerDate{1999, 11, 21, 12, 29, 59};
// The six counters (Label9, Label10, Label12, Label13, Label14, Label16)
// and the label of the folder being walked (Label11).
inline constexpr const char* kDefaultCounterCaption = "0";
inline constexpr const char* kDefaultFolderCaption = "directries";
// Button3 (the run button) and Button4 (the stop button).
inline constexpr bool kDefaultRunButtonEnabled = true;
inline constexpr bool kDefaultStopButtonEnabled = false;

}  // namespace qv
