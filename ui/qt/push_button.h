#pragma once
// The windows' push button: Enter (and the keypad's Enter) on the focused
// button presses it, as on the platforms' own buttons, without the button
// becoming the window's default button.

#include <QPushButton>

namespace qv::ui {

class PushButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace qv::ui
