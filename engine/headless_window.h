#pragma once
// An in-memory main window: every control that the engine reads or writes,
// starting in the states that the windows' controls start in
// (control_defaults.h). The command line and the tests use it
// where there is no real window.

#include <map>
#include <string>
#include <vector>

#include "engine/default_extensions.h"
#include "engine/window_ops.h"

namespace qv {

class HeadlessWindow : public WindowOps {
 public:
  HeadlessWindow();

  std::string Text(Control edit) override;
  bool Checked(Control box) override;
  DateTime Date(Control picker) override;
  int LineCount(Control memo) override;
  std::string Line(Control memo, int index) override;
  void ClearLines(Control memo) override;
  void AppendLine(Control memo, const std::string& line) override;
  std::string Caption(Control label) override;
  void SetCaption(Control label, const std::string& caption) override;
  void SetEnabled(Control button, bool enabled) override;
  void PaintNow(Control what) override;
  void ShowMessage(const std::string& text) override;

  // Direct access to the controls' state, for front ends and tests.
  std::map<Control, std::string> texts;
  std::map<Control, bool> checks;
  DateTime date;
  std::vector<std::string> memo1;
  std::vector<std::string> memo2;
  std::map<Control, std::string> captions;
  std::map<Control, bool> enabled;
  std::vector<std::string> messages;
};

// The name under which a control is designed, such as "Label9".
const char* ControlName(Control c);

}  // namespace qv
