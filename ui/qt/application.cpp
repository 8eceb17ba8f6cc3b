#include "ui/qt/application.h"

#include <QFileInfo>

#include <utility>

#include "platform/error.h"
#include "ui/qt/dialogs.h"
#include "ui/qt/fonts.h"

namespace qv::ui {

QString ApplicationTitle(const QString& executablePath) {
  QString name = QFileInfo(executablePath).fileName();
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString ApplicationTitle() { return ApplicationTitle(QCoreApplication::applicationFilePath()); }

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(ApplicationTitle());
  // The desktop's menu entry of the application, for the window systems
  // that take the window's icon and grouping from it.
  setDesktopFileName(QStringLiteral("quorvex"));
  InstallFontSubstitution();
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportFailure(std::current_exception());
    return true;
  }
}

void ReportFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromUtf8(e.what()));
  } catch (...) {
    // Every failure of this system is a std::exception; anything else still
    // gets a box rather than ending the program.
    ShowErrorBox(QStringLiteral("不明なエラーが発生しました"));
  }
}

}  // namespace qv::ui
