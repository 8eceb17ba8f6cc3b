// quorvex: the window application.

#include "platform/process.h"
#include "ui/qt/application.h"
#include "ui/qt/fonts.h"
#include "ui/qt/start.h"

int main(int argc, char** argv) {
  qv::SetUpProcess();
  // The font alias has to be in place before the font database is built.
  qv::ui::InstallFontAlias();
  qv::ui::Application app(argc, argv);
  return qv::ui::RunApplication(app);
}
