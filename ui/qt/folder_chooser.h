#pragma once
// The folder chooser: a folder tree list and two buttons. The main window's
// browse buttons tell it which edit it serves and show it modally; it opens
// at the folder the edit names, and OK writes the chosen folder back.

#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/design/design.h"

class QLineEdit;
class QPushButton;

namespace qv::ui {

class DirectoryListBox;
class WindowPlacement;

// The folder that the list moved to last, in any opening of the chooser;
// empty until the list first moves.
extern QString SelectedFolder;

class TForm2 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);

  DirectoryListBox* DirectoryListBox1;
  QPushButton* Button1;
  QPushButton* Button2;
  // The edit of the main window that this opening serves; not owned.
  QPointer<QLineEdit> TargetEdit;
  // Where the next opening starts instead of at the edit's folder, when
  // set; the opening clears it. The main window sets it for its default
  // destination, which does not exist before the first run.
  QString StartFolder;

  // Shows the chooser and returns once it has been closed, by a button or
  // the close box. The main window takes no input meanwhile.
  void ShowModal();
  bool IsModalOpen() const { return loop_ != nullptr; }

  // The handlers; each lets its failures escape to the caller.
  void FormActivate(QObject* sender);
  void DirectoryListBox1Change(QObject* sender);
  void Button1Click(QObject* sender);
  void Button2Click(QObject* sender);

  // The outer size of the window, frame included, as designed.
  static constexpr int kOuterWidth = design::kForm2OuterWidth;
  static constexpr int kOuterHeight = design::kForm2OuterHeight;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QEventLoop* loop_ = nullptr;
  WindowPlacement* placement_ = nullptr;  // owned as a child
};

extern TForm2* Form2;

}  // namespace qv::ui
