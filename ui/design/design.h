#pragma once
// The design values of the two windows, shared by every window toolkit that
// draws them: captions, geometry, fonts, states, tab order, the extension
// list, the title rule and the rules for the folders the path edits start
// with. Texts are UTF-8; each toolkit converts them to its own form.

#include <optional>
#include <string>
#include <vector>

#include "engine/control_defaults.h"

namespace qv::ui::design {

// The face of every font of the windows, and its two character heights in
// pixels at 96 pixels per inch.
extern const char* const kFontFace;
constexpr int kSmallFontHeight = 12;
constexpr int kLargeFontHeight = 16;

enum class Kind { Label, Edit, Memo, Button, CheckBox, DatePicker };

struct Rect {
  int left, top, width, height;
};

// One control of the main window as designed. A label's width and height
// are those of its design caption; the label sizes itself to its caption.
struct ControlDesign {
  const char* name;
  Kind kind;
  Rect rect;
  std::string caption;  // UTF-8; a memo's lines joined with '\n'
  bool largeFont = false;
  int tabOrder = -1;  // -1: takes no focus
  bool enabled = true;
  bool checked = false;   // check boxes
  bool wordWrap = false;  // memos
};

// The 29 controls of the main window in their declaration order.
const std::vector<ControlDesign>& Form1Controls();
// One of them by name; throws std::out_of_range for an unknown name.
const ControlDesign& Form1Control(const std::string& name);
// The names of the controls that take the focus, in tab order.
std::vector<std::string> Form1TabOrder();

// The main window.
extern const char* const kForm1Caption;  // as designed
extern const char* const kBuildDate;     // appended by the creation steps
extern const char* const kHomePage;      // Label7, opened by a double click
constexpr int kForm1ClientWidth = 570;
constexpr int kForm1ClientHeight = 275;
// The caption after the creation steps: the design caption, "   [", the
// build date and "]".
std::string Form1Title();
// The date that the creation steps append to Edit2: " YYYY-MM-DD".
std::string DateSuffix(int year, int month, int day);
// The picker's design date and time.
using DesignDateTime = DateTime;
constexpr DesignDateTime kPickerDate = kDefaultPickerDate;

// The folder chooser.
extern const char* const kForm2Caption;
extern const char* const kOkCaption;
extern const char* const kCancelCaption;
constexpr int kForm2OuterWidth = 199;
constexpr int kForm2OuterHeight = 444;
constexpr Rect kDirectoryListRect{8, 8, 178, 373};
constexpr Rect kOkButtonRect{8, 388, 75, 25};
constexpr Rect kCancelButtonRect{104, 388, 75, 25};
constexpr int kDirectoryItemHeight = 16;
// The client area that the design's places were laid out in: the list
// keeps its distances from all four edges, the buttons theirs from the
// left and bottom edges.
constexpr int kForm2DesignClientWidth = 191;
constexpr int kForm2DesignClientHeight = 418;

// The application's title: the executable's file name (after the last '\'
// or '/') up to its first dot, every ASCII letter after the first in lower
// case.
std::string ApplicationTitle(const std::string& executablePath);

// The folders that the path edits start with.
extern const char* const kDesignSource;   // "C:\Windows\Temporary Internet Files"
extern const char* const kDesignDesktop;  // "C:\Windows\ﾃﾞｽｸﾄｯﾌﾟ"
extern const char* const kDestinationFolderName;
struct FolderDefaults {
  std::string source;       // Edit1
  std::string destination;  // Edit2, before the day's date is appended
};
// Where a design folder exists it is used as designed; otherwise the
// system's analogue: the user's browser cache folder for the source, and a
// folder of the design's name on the user's desktop for the destination.
// `separator` joins the desktop and the name.
FolderDefaults ChooseFolderDefaults(bool designSourceExists, bool designDesktopExists,
                                    const std::string& cacheFolder, const std::string& desktopFolder,
                                    char separator);

// A path edit's text as a path: a leading "~" that stands alone or is
// followed by one of `separators` means the user's home folder `home`, as a
// shell reads it; every other text (an empty home included) stands as it is.
std::string ExpandHomeFolder(const std::string& text, const std::string& home,
                             const std::string& separators);

}  // namespace qv::ui::design
