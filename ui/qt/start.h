#pragma once
// The start and the end of the application.

#include <memory>

namespace qv::ui {

class Application;
class TForm1;
class TForm2;

// The application's two windows, made in the order that the start requires
// (the main window first, so that its closing ends the application; the
// chooser after it, hidden until it is needed) and known as Form1 and Form2
// for as long as they live.
class AppWindows {
 public:
  AppWindows();
  ~AppWindows();
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  TForm1& form1() { return *form1_; }
  TForm2& form2() { return *form2_; }

 private:
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<TForm2> form2_;
};

// Creates the main window and the folder chooser, shows the main window and
// runs the message loop until the main window is closed. A failure during
// all this is shown in the standard error box. The exit code is 0 either way.
int RunApplication(Application& app);

}  // namespace qv::ui
