#include "ui/qt/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace qv::ui {

QRect PlacedFrame(const QRect& available, QSize outer, bool resizable) {
  if (resizable) outer = outer.boundedTo(available.size());
  QRect frame(QPoint(0, 0), outer);
  frame.moveCenter(available.center());
  if (frame.width() > available.width()) frame.moveLeft(available.left());
  if (frame.height() > available.height()) frame.moveTop(available.top());
  return frame;
}

WindowPlacement::WindowPlacement(QWidget* window, QSize outer)
    : QObject(window), window_(window), outer_(outer) {
  window_->installEventFilter(this);
}

QMargins WindowPlacement::Frame() const {
  if (QWindow* w = window_->windowHandle()) return w->frameMargins();
  return {};
}

void WindowPlacement::Place() {
  QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
  if (!screen || placing_) return;
  placing_ = true;
  const QMargins frame = Frame();
  const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
  const bool resizable = !outer_.isEmpty();
  const QSize outer = resizable ? outer_ : window_->size() + extra;
  const QRect placed = PlacedFrame(screen->availableGeometry(), outer, resizable);
  if (resizable) window_->resize(placed.size() - extra);
  // A top-level window's position is that of its frame.
  window_->move(placed.topLeft());
  placedWith_ = frame;
  placing_ = false;
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    switch (event->type()) {
      case QEvent::Show: Place(); break;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowActivate:
      case QEvent::Expose:
        // The window system frames the window after it has been shown and
        // tells of it with a move of the window; the user's own moves and
        // resizes leave the frame as it was.
        if (window_->isVisible() && Frame() != placedWith_) Place();
        break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qv::ui
