#pragma once
// The windows' multi-line list control: a plain text edit whose frame is
// drawn in the highlight colour while it has the focus, so that the user
// sees where Tab has brought the keyboard (the style's own frame does not
// change with the focus).

#include <QPlainTextEdit>

namespace qv::ui {

class Memo : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace qv::ui
