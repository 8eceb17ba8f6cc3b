#pragma once
// Where the two windows appear: centred on the available area of their
// screen (the screen less its panels), with the outer size that the design
// gives (frame included), and fitted into that area where the screen is
// smaller than the window.

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

namespace qv::ui {

// The outer rectangle (frame included) of a window of outer size `outer`
// centred on `available`. A window that may be resized (`resizable`) is made
// no larger than the area; one of fixed size that is larger than the area
// starts at its left or top edge, so that its caption bar and the controls
// at its top left stay on the screen.
QRect PlacedFrame(const QRect& available, QSize outer, bool resizable);

// Keeps a top-level window where PlacedFrame puts it while its frame is not
// yet known. The frame's size is known only once the window system has
// framed the window, which happens after it has been shown; the window is
// placed when shown and placed again each time the frame that the window
// system reports changes, never when the user moves or resizes it.
class WindowPlacement : public QObject {
 public:
  // `outer` is the designed outer size; an empty size keeps the window's
  // own (fixed) client size and only centres it.
  WindowPlacement(QWidget* window, QSize outer);

  // Places the window now, with the frame as far as it is known.
  void Place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QMargins Frame() const;

  QWidget* window_;
  QSize outer_;
  QMargins placedWith_;
  bool placing_ = false;
};

}  // namespace qv::ui
