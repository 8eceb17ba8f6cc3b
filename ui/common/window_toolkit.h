#pragma once
// What a window toolkit supplies to the window adapter: the few primitives
// that read and write its own controls. Everything that is the same in
// every toolkit (which texts are kept, when a caption reaches its label,
// how often a run paints) is the adapter's; a toolkit only says how its
// controls are read, written and drawn. Texts are in the engine's narrow
// form; each toolkit converts them to and from its own.

#include <string>

#include "engine/window_ops.h"

namespace qv::ui {

class WindowToolkit {
 public:
  virtual ~WindowToolkit() = default;

  // The text of Edit1, Edit2 or Edit3 as the engine reads it: in the path
  // edits, a leading "~" and separator mean the home folder.
  virtual std::string EditText(Control edit) = 0;
  // Whether CheckBox1, CheckBox2 or CheckBox3 is ticked.
  virtual bool BoxChecked(Control box) = 0;
  // The date picker's value.
  virtual DateTime PickerDate() = 0;

  // The whole text of Memo1 or Memo2.
  virtual std::string MemoText(Control memo) = 0;
  // Whether the memo's last line is empty: an empty memo, or one whose text
  // ends in a line break.
  virtual bool LastMemoLineEmpty(Control memo) = 0;
  // Adds `line` at the end of the memo's text, with the toolkit's line break
  // before it and after it as asked.
  virtual void AppendToMemo(Control memo, const std::string& line, bool breakBefore,
                            bool breakAfter) = 0;
  // Empties the memo.
  virtual void ClearMemo(Control memo) = 0;

  // A label's caption as it stands on the screen, and a new caption put on
  // it (the label sized to it).
  virtual std::string LabelCaption(Control label) = 0;
  virtual void ShowCaption(Control label, const std::string& caption) = 0;

  // Button3 or Button4 enabled or disabled by the engine.
  virtual void EnableRunButton(Control button, bool enabled) = 0;

  // Whether a run is under way: then the labels wait for the next paint.
  virtual bool RunUnderWay() = 0;
  // Draws what waits to be drawn, and handles the input that came in
  // meanwhile as a run allows.
  virtual void Paint() = 0;
  // The modal message box: the text and one OK button; returns once closed.
  virtual void ShowMessageBox(const std::string& text) = 0;
};

}  // namespace qv::ui
