#pragma once
// The application object: its title, and the last place at which a failure
// that escaped a handler is caught and shown to the user.

#include <QApplication>
#include <QString>

#include <exception>
#include <utility>

namespace qv::ui {

// The title of an application started from `executablePath`: the file name
// up to its first dot, with every letter after the first in lower case.
QString ApplicationTitle(const QString& executablePath);

// The title of this process, from the executable it was started from.
QString ApplicationTitle();

class Application : public QApplication {
  Q_OBJECT
 public:
  Application(int& argc, char** argv);

  // Every event passes here. A failure that escapes the receiver is shown in
  // the standard error box, and the event counts as handled, so that the
  // window goes on taking input once the box is closed.
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the failure held by `error` in the standard error box.
void ReportFailure(std::exception_ptr error);

// Runs one handler of a window. The window's handlers are called from Qt's
// own event delivery, which is not built to let a failure pass through it;
// a failure is therefore stopped here, at the edge between Qt and the
// handler, and shown in the standard error box, as the event dispatch would.
template <class Handler>
void Dispatch(Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
  } catch (...) {
    ReportFailure(std::current_exception());
  }
}

}  // namespace qv::ui
