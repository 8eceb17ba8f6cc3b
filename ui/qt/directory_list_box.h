#pragma once
// The folder tree list of the folder chooser: the root, every folder on the
// path down to the current folder, the current folder itself (highlighted),
// and the current folder's subfolders. Opening an entry (a double click, or
// Enter on the highlighted entry) moves the list there.

#include <QListWidget>
#include <QString>

namespace qv::ui {

// The user's words for a failed change of folder, by the system's error
// number.
QString FolderChangeErrorText(int error);

class DirectoryListBox : public QListWidget {
  Q_OBJECT
 public:
  // What an entry stands for; each has its own picture.
  enum class EntryKind { Open, Current, Closed };
  // Item data roles: the folder an entry opens, its kind, its depth.
  static constexpr int kPathRole = Qt::UserRole + 1;
  static constexpr int kKindRole = Qt::UserRole + 2;
  static constexpr int kLevelRole = Qt::UserRole + 3;

  // Starts at the process's current folder, without a change event.
  explicit DirectoryListBox(QWidget* parent = nullptr);

  // The folder the list shows, as the system names it.
  QString Directory() const { return directory_; }

  // Moves the list to the folder that `text` names, taken against the
  // process's current folder when relative. An empty text, or the current
  // folder's own text, does nothing. On success the folder becomes the
  // process's current folder too and `Changed` is sent once. A folder that
  // cannot be entered throws qv::Error of kind InOut; the list and the
  // process's current folder then stay as they were.
  void SetDirectory(const QString& text);

  // Opens the entry in `row`, as a double click on it does.
  void OpenEntry(int row);

 signals:
  void Changed();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Rebuild();

  QString directory_;
};

}  // namespace qv::ui
