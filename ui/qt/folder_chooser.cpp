#include "ui/qt/folder_chooser.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>

#include "ui/qt/application.h"
#include "ui/qt/directory_list_box.h"
#include "ui/qt/folder_defaults.h"
#include "ui/qt/fonts.h"
#include "ui/qt/push_button.h"
#include "ui/qt/window_placement.h"

namespace qv::ui {

QString SelectedFolder;
TForm2* Form2 = nullptr;

namespace {

constexpr QRect Q(const design::Rect& r) { return QRect(r.left, r.top, r.width, r.height); }

// The design's client area, from which the anchored controls keep their
// distances: the list its right and bottom distances, the buttons their
// bottom distance. This window has laid its controls out from a client
// height one pixel less than the Win32 chooser's (417, not 418) since it
// was first drawn; it keeps that height so that it stays as it is drawn.
constexpr int kDesignClientWidth = design::kForm2DesignClientWidth;
constexpr int kDesignClientHeight = design::kForm2DesignClientHeight - 1;
constexpr QRect kListDesign = Q(design::kDirectoryListRect);
constexpr QRect kOkDesign = Q(design::kOkButtonRect);
constexpr QRect kCancelDesign = Q(design::kCancelButtonRect);

}  // namespace

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QString::fromUtf8(design::kForm2Caption));
  setFont(DesignFont(design::kSmallFontHeight));

  DirectoryListBox1 = new DirectoryListBox(this);
  DirectoryListBox1->setObjectName(QStringLiteral("DirectoryListBox1"));
  Button1 = new PushButton(QString::fromUtf8(design::kOkCaption), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new PushButton(QString::fromUtf8(design::kCancelCaption), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  // Neither button answers Enter or Esc for the window.
  Button1->setAutoDefault(false);
  Button2->setAutoDefault(false);
  setTabOrder(DirectoryListBox1, Button1);
  setTabOrder(Button1, Button2);

  DirectoryListBox1->setGeometry(kListDesign);
  Button1->setGeometry(kOkDesign);
  Button2->setGeometry(kCancelDesign);
  resize(kDesignClientWidth, kDesignClientHeight);
  placement_ = new WindowPlacement(this, QSize(kOuterWidth, kOuterHeight));

  connect(DirectoryListBox1, &DirectoryListBox::Changed, this,
          [this] { Dispatch([&] { DirectoryListBox1Change(DirectoryListBox1); }); });
  connect(Button1, &QPushButton::clicked, this, [this] { Dispatch([&] { Button1Click(Button1); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Dispatch([&] { Button2Click(Button2); }); });
}

void TForm2::ShowModal() {
  if (loop_) return;
  setWindowModality(Qt::ApplicationModal);
  // Every opening starts at the designed size in the middle of the screen.
  placement_->Place();
  show();
  raise();
  activateWindow();
  QEventLoop loop;
  loop_ = &loop;
  // Activation comes first in every showing; a failure in it is reported
  // and leaves the chooser open.
  Dispatch([&] { FormActivate(this); });
  if (isVisible()) loop.exec();
  loop_ = nullptr;
  hide();
}

void TForm2::FormActivate(QObject*) {
  if (!TargetEdit) return;
  const QString start = StartFolder.isEmpty() ? ExpandHomeFolder(TargetEdit->text()) : StartFolder;
  StartFolder.clear();
  DirectoryListBox1->SetDirectory(start);
}

void TForm2::DirectoryListBox1Change(QObject*) { SelectedFolder = DirectoryListBox1->Directory(); }

void TForm2::Button1Click(QObject*) {
  if (TargetEdit) TargetEdit->setText(SelectedFolder);
  close();
}

void TForm2::Button2Click(QObject*) { close(); }

void TForm2::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width();
  const int h = height();
  DirectoryListBox1->setGeometry(
      kListDesign.left(), kListDesign.top(),
      w - kListDesign.left() - (kDesignClientWidth - kListDesign.right() - 1),
      h - kListDesign.top() - (kDesignClientHeight - kListDesign.bottom() - 1));
  const int buttonTop = h - (kDesignClientHeight - kOkDesign.top());
  Button1->move(kOkDesign.left(), buttonTop);
  Button2->move(kCancelDesign.left(), buttonTop);
}

void TForm2::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (loop_) loop_->quit();
}

void TForm2::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (loop_) loop_->quit();
}

}  // namespace qv::ui
