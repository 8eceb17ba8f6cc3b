#pragma once
// The window operations that the copy engine needs: the only way in which
// it reaches the main window. The window application, the command line and
// the tests each supply their own.

#include <string>

namespace qv {

// The controls that the engine names, by their designer names. `Form1`
// stands for the whole main window (for PaintNow).
enum class Control {
  Form1,
  Edit1,
  Edit2,
  Edit3,
  CheckBox1,
  CheckBox2,
  CheckBox3,
  DateTimePicker1,
  Memo1,
  Memo2,
  Label9,
  Label10,
  Label11,
  Label12,
  Label13,
  Label14,
  Label16,
  Button3,
  Button4,
};

// What each control is to the engine.
inline constexpr Control kWholeWindow = Control::Form1;
inline constexpr Control kSourceFolderEdit = Control::Edit1;
inline constexpr Control kDestinationFolderEdit = Control::Edit2;
inline constexpr Control kSizeThresholdEdit = Control::Edit3;
inline constexpr Control kContentCheckBox = Control::CheckBox1;
inline constexpr Control kSizeFilterBox = Control::CheckBox2;
inline constexpr Control kDateFilterBox = Control::CheckBox3;
inline constexpr Control kCutoffDatePicker = Control::DateTimePicker1;
inline constexpr Control kExtensionsMemo = Control::Memo1;
inline constexpr Control kSkippedExtensionsMemo = Control::Memo2;
// The counters, and the label that shows the folder walked and the end.
inline constexpr Control kExaminedCounter = Control::Label9;
inline constexpr Control kCopiedCounter = Control::Label10;
inline constexpr Control kStatusLabel = Control::Label11;
inline constexpr Control kDuplicateCounter = Control::Label12;
inline constexpr Control kIndexedCounter = Control::Label13;
inline constexpr Control kNumberedCounter = Control::Label14;
inline constexpr Control kDifferentTwinCounter = Control::Label16;
inline constexpr Control kRunButton = Control::Button3;
inline constexpr Control kStopButton = Control::Button4;

// A picker's date-time value.
struct DateTime {
  int year = 1999;
  int month = 11;
  int day = 21;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;

  // The text of Edit1, Edit2 or Edit3, as the user left it.
  virtual std::string Text(Control edit) = 0;
  // Whether CheckBox1, CheckBox2 or CheckBox3 is ticked.
  virtual bool Checked(Control box) = 0;
  // The date-time value of DateTimePicker1.
  virtual DateTime Date(Control picker) = 0;

  // Memo1 and Memo2: the number of lines, and line i counted from 0 without
  // its line break.
  virtual int LineCount(Control memo) = 0;
  virtual std::string Line(Control memo, int index) = 0;
  // Memo2 only.
  virtual void ClearLines(Control memo) = 0;
  virtual void AppendLine(Control memo, const std::string& line) = 0;

  // The counter labels and Label11.
  virtual std::string Caption(Control label) = 0;
  virtual void SetCaption(Control label, const std::string& caption) = 0;

  // Button3 and Button4.
  virtual void SetEnabled(Control button, bool enabled) = 0;

  // Draws at once what is waiting to be drawn: one label, or Form1.
  virtual void PaintNow(Control what) = 0;

  // The modal message box: the text and one OK button; returns once closed.
  virtual void ShowMessage(const std::string& text) = 0;
  // The same box for a message about one path: `cause` names the path and
  // the system's reason. The windows' boxes keep the fixed text alone (this
  // default); the command line writes the cause after it.
  virtual void ShowMessageWithCause(const std::string& text, const std::string& cause) {
    (void)cause;
    ShowMessage(text);
  }
};

}  // namespace qv
