#pragma once
// Helpers of the window tests: answering modal boxes from inside their own
// wait, small folder trees on disk, and a test main that runs under the
// application's own application object.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "platform/process.h"

namespace qv::test {

// What a message box showed.
struct BoxSeen {
  QString objectName;
  QString title;
  QString text;
  int icon = -1;
  QStringList buttons;
};

// Calls `act` once with the next modal window that opens (polling while the
// test's code, or a modal wait, runs the event loop). Gives up after ten
// seconds.
void WhenModal(std::function<void(QWidget*)> act);

// Reads the box, presses its only button, and hands what it showed to `seen`.
void AnswerBox(QWidget* box, BoxSeen* seen);

// Writes a file with the given bytes, making its folders.
void WriteFile(const QString& path, const QByteArray& bytes);

// The folder as the system names it.
QString Canonical(const QString& path);

// Runs a test object under the application's own application object.
int RunTests(QObject* test, int argc, char** argv);

}  // namespace qv::test

#define QUORVEX_UI_TEST_MAIN(TestClass)           \
  int main(int argc, char** argv) {               \
    qv::SetUpProcess();                           \
    TestClass test;                               \
    return qv::test::RunTests(&test, argc, argv); \
  }
