// Takes the picture of the main window that the documentation shows: the
// window as the application starts it, grabbed from the display once it has
// been drawn.
//   quorvex-screenshot OUTPUT.png

#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>

#include "platform/process.h"
#include "ui/qt/application.h"
#include "ui/qt/fonts.h"
#include "ui/qt/main_window.h"
#include "ui/qt/start.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvex-screenshot OUTPUT.png\n");
    return 2;
  }
  qv::SetUpProcess();
  qv::ui::InstallFontAlias();
  qv::ui::Application app(argc, argv);
  qv::ui::AppWindows windows;
  qv::ui::TForm1& form1 = windows.form1();
  form1.ShowCentred();
  int status = 1;
  const QString output = QString::fromLocal8Bit(argv[1]);
  QTimer::singleShot(1000, &app, [&] {
    QScreen* screen = form1.screen();
    // The window's client area as the display shows it.
    const QPixmap shot = screen->grabWindow(form1.winId());
    status = shot.save(output, "PNG") ? 0 : 1;
    app.quit();
  });
  app.exec();
  return status;
}
