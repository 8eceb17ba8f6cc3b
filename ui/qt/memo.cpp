#include "ui/qt/memo.h"

#include <QPaintEvent>
#include <QPainter>

namespace qv::ui {

bool Memo::event(QEvent* event) {
  const bool handled = QPlainTextEdit::event(event);
  // The frame is painted by the control itself, around its text area; the
  // mark goes over it once it is drawn.
  if (event->type() == QEvent::Paint && hasFocus()) {
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  return handled;
}

void Memo::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  update();
}

void Memo::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  update();
}

}  // namespace qv::ui
