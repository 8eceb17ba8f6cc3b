#include "ui/qt/directory_list_box.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>

#include "platform/error.h"
#include "platform/fs.h"
#include "ui/design/design.h"
#include "ui/qt/application.h"

namespace qv::ui {

QString FolderChangeErrorText(int error) {
  switch (error) {
    case ENOENT: return QStringLiteral("ファイルが見つかりません");
    case ENOTDIR:
    case ELOOP: return QStringLiteral("パスが見つかりません");
    case EACCES:
    case EPERM: return QStringLiteral("ファイルへのアクセスが拒否されました");
    case ENAMETOOLONG: return QStringLiteral("ファイル名が長すぎます");
    case EIO: return QStringLiteral("デバイスの準備ができていません");
    default: return QStringLiteral("入出力エラー %1").arg(error);
  }
}

namespace {

// The three pictures: a closed folder for a subfolder, an open one for each
// folder on the path, and an open one with a dark front for the current.
QIcon FolderIcon(DirectoryListBox::EntryKind kind) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, false);
  const QColor outline(96, 72, 0);
  const QColor back(232, 196, 64);
  const QColor front =
      kind == DirectoryListBox::EntryKind::Current ? QColor(64, 96, 200) : QColor(252, 224, 112);
  p.setPen(outline);
  // The back with its tab.
  p.setBrush(back);
  p.drawPolygon(QPolygon({{1, 3}, {6, 3}, {7, 5}, {14, 5}, {14, 13}, {1, 13}}));
  p.setBrush(front);
  if (kind == DirectoryListBox::EntryKind::Closed) {
    p.drawRect(1, 6, 13, 7);
  } else {
    // The front leans forward, so the folder stands open.
    p.drawPolygon(QPolygon({{3, 7}, {15, 7}, {13, 13}, {1, 13}}));
  }
  return QIcon(pixmap);
}

// Indents each entry by its depth below the root, as a tree is drawn.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem o(option);
    const int level = index.data(DirectoryListBox::kLevelRole).toInt();
    o.rect.setLeft(o.rect.left() + level * 7);
    QStyledItemDelegate::paint(painter, o, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(design::kDirectoryItemHeight);
    s.rwidth() += index.data(DirectoryListBox::kLevelRole).toInt() * 7;
    return s;
  }
};

std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new IndentDelegate(this));
  setIconSize(QSize(16, 16));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  const auto cwd = fs::GetCurrentDirectory();
  directory_ = cwd ? QFile::decodeName(QByteArray::fromStdString(*cwd)) : QDir::rootPath();
  Rebuild();
}

void DirectoryListBox::SetDirectory(const QString& text) {
  if (text.isEmpty()) return;
  // Names on this system are told apart by case.
  if (text == directory_) return;
  const auto saved = fs::SavedFolder::Capture();
  if (!fs::SetCurrentDirectory(Bytes(text))) {
    const int error = errno;
    if (saved) saved->Restore();
    throw Error(Error::Kind::InOut, FolderChangeErrorText(error).toStdString());
  }
  const auto now = fs::GetCurrentDirectory();
  if (!now) {
    const int error = errno;
    if (saved) saved->Restore();
    throw Error(Error::Kind::InOut, FolderChangeErrorText(error).toStdString());
  }
  directory_ = QFile::decodeName(QByteArray::fromStdString(*now));
  Rebuild();
  emit Changed();
}

void DirectoryListBox::Rebuild() {
  clear();
  // The root and every folder on the way down to the current one.
  const QStringList parts = directory_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  auto add = [this](const QString& caption, const QString& path, EntryKind kind, int level) {
    auto* item = new QListWidgetItem(FolderIcon(kind), caption, this);
    item->setData(kPathRole, path);
    item->setData(kKindRole, static_cast<int>(kind));
    item->setData(kLevelRole, level);
    return item;
  };
  QString path = QStringLiteral("/");
  QListWidgetItem* current =
      add(QStringLiteral("/"), path, parts.isEmpty() ? EntryKind::Current : EntryKind::Open, 0);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    path = path.endsWith(QLatin1Char('/')) ? path + parts[i] : path + QLatin1Char('/') + parts[i];
    current = add(parts[i], path, i + 1 == parts.size() ? EntryKind::Current : EntryKind::Open,
                  static_cast<int>(i + 1));
  }
  // Its subfolders, in an order that ignores case, without those that the
  // system marks hidden. Folders whose names begin with a dot are listed:
  // the browsers keep their caches under them (~/.cache, ~/.mozilla).
  QStringList subfolders =
      QDir(directory_).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
  const QString base =
      directory_.endsWith(QLatin1Char('/')) ? directory_ : directory_ + QLatin1Char('/');
  subfolders.removeIf([&](const QString& name) { return fs::HiddenFromChooser(Bytes(base + name)); });
  std::sort(subfolders.begin(), subfolders.end(), [](const QString& a, const QString& b) {
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
  for (const QString& name : subfolders)
    add(name, base + name, EntryKind::Closed, static_cast<int>(parts.size() + 1));
  setCurrentItem(current);
  current->setSelected(true);
  scrollToItem(current);
}

void DirectoryListBox::OpenEntry(int row) {
  QListWidgetItem* it = item(row);
  if (!it) return;
  SetDirectory(it->data(kPathRole).toString());
}

void DirectoryListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidgetItem* it = itemAt(event->position().toPoint());
  if (!it) return;
  const int r = row(it);
  Dispatch([&] { OpenEntry(r); });
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    const int r = currentRow();
    Dispatch([&] { OpenEntry(r); });
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}

}  // namespace qv::ui
