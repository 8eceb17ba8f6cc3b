#include "ui/qt/start.h"

#include "ui/qt/application.h"
#include "ui/qt/folder_chooser.h"
#include "ui/qt/main_window.h"

namespace qv::ui {

AppWindows::AppWindows() {
  // Should the chooser fail to be made, the main window made before it goes
  // again and takes Form1 with it.
  form1_ = std::make_unique<TForm1>();
  Form1 = form1_.get();
  form2_ = std::make_unique<TForm2>();
  Form2 = form2_.get();
}

AppWindows::~AppWindows() {
  Form2 = nullptr;
  Form1 = nullptr;
}

int RunApplication(Application& app) {
  try {
    AppWindows windows;
    windows.form1().ShowCentred();
    app.exec();
  } catch (...) {
    ReportFailure(std::current_exception());
  }
  SelectedFolder.clear();
  return 0;
}

}  // namespace qv::ui
