/*
 * Both standard boxes go through one helper. Each has a single OK button that answers Enter and
 * Esc, is application-modal, is centred on the primary screen's free area and blocks until closed.
 * The error box first passes its text through ErrorBoxText.
 */
#include "ui/qt/dialogs.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "platform/error.h"
#include "ui/qt/application.h"

namespace qv::ui {

namespace {

void RunBox(QMessageBox::Icon icon, const QString& text) {
  // No parent: the box is application-modal and stands in the middle of the
  // screen rather than over one window.
  QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::NoButton);
  // The object name tells the error box from the message box by its icon.
  box.setObjectName(icon == QMessageBox::Critical ? QStringLiteral("ErrorBox")
                                                  : QStringLiteral("MessageBox"));
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The size is settled by adjustSize before this, so centring the frame places the box as it is
    // shown. Without a primary screen, Qt's own placement stands.
    QRect frame = box.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    box.move(frame.topLeft());
  }
  box.exec();
}

}  // namespace

void ShowMessageBox(const QString& text) { RunBox(QMessageBox::NoIcon, text); }

void ShowErrorBox(const QString& message) {
  const std::string shown = ErrorBoxText(message.toStdString());
  RunBox(QMessageBox::Critical, QString::fromStdString(shown));
}

}  // namespace qv::ui
