// One run of the window application, timed from the press of the run button
// to the end of the run, for comparison with the command line on the same
// tree (scripts/bench-ui-vs-cli). The window is the application's own, shown
// on the display; only the two folder edits are filled in by this program.
//   quorvex-ui-bench SOURCE DEST

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include "platform/process.h"
#include "ui/qt/application.h"
#include "ui/qt/fonts.h"
#include "ui/qt/main_window.h"
#include "ui/qt/start.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvex-ui-bench SOURCE DEST\n");
    return 2;
  }
  qv::SetUpProcess();
  qv::ui::InstallFontAlias();
  qv::ui::Application app(argc, argv);
  qv::ui::AppWindows windows;
  qv::ui::TForm1& form1 = windows.form1();
  form1.Edit1->setText(QString::fromLocal8Bit(argv[1]));
  form1.Edit2->setText(QString::fromLocal8Bit(argv[2]));
  form1.ShowCentred();
  double seconds = 0;
  QTimer::singleShot(500, &app, [&] {
    const auto start = std::chrono::steady_clock::now();
    form1.Button3->click();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    app.quit();
  });
  app.exec();
  std::printf("seconds %.4f files %s copied %s duplicates %s indexed %s renamed %s twins %s\n", seconds,
              qPrintable(form1.Label9->text()), qPrintable(form1.Label10->text()),
              qPrintable(form1.Label12->text()), qPrintable(form1.Label13->text()),
              qPrintable(form1.Label14->text()), qPrintable(form1.Label16->text()));
  return 0;
}
