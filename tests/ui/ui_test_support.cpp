/*
 * Helpers for the Qt window tests: WhenModal polls for the next visible modal widget and hands it
 * to a callback, AnswerBox records a message box and clicks its first button, and RunTests builds
 * the application object before passing the test object to QTest.
 */
#include "ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

#include "ui/qt/application.h"
#include "ui/qt/fonts.h"

namespace qv::test {

void WhenModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer(qApp);
  // The count is shared so every copy of the lambda sees one counter; 2000 ticks of 5 ms make the
  // ten-second limit, after which the timer goes away without calling act.
  auto tries = std::make_shared<int>(0);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
      if (++*tries > 2000) timer->deleteLater();
      return;
    }
    // Stopped before act runs, so a modal loop inside act cannot fire this timer a second time.
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start();
}

void AnswerBox(QWidget* box, BoxSeen* seen) {
  auto* mb = qobject_cast<QMessageBox*>(box);
  if (!mb) return;
  BoxSeen s;
  s.objectName = mb->objectName();
  s.title = mb->windowTitle();
  s.text = mb->text();
  s.icon = mb->icon();
  for (QAbstractButton* b : mb->buttons()) s.buttons << b->text();
  if (seen) *seen = s;
  if (!mb->buttons().isEmpty()) mb->buttons().first()->click();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  f.write(bytes);
}

QString Canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

int RunTests(QObject* test, int argc, char** argv) {
  qv::ui::InstallFontAlias();
  qv::ui::Application app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(test, argc, argv);
}

}  // namespace qv::test
