#include "ui/start.h"

#include <memory>

#include "ui/application.h"
#include "ui/folder_chooser.h"
#include "ui/main_window.h"

namespace qv::ui {

int RunApplication(Application& app) {
  try {
    // The main window is made first, so that it is the window whose closing
    // ends the application; the chooser waits hidden until it is needed.
    auto form1 = std::make_unique<TForm1>();
    Form1 = form1.get();
    auto form2 = std::make_unique<TForm2>();
    Form2 = form2.get();
    form1->ShowCentred();
    app.exec();
    Form2 = nullptr;
    Form1 = nullptr;
  } catch (...) {
    Form2 = nullptr;
    Form1 = nullptr;
    ReportFailure(std::current_exception());
  }
  SelectedFolder.clear();
  return 0;
}

}  // namespace qv::ui
