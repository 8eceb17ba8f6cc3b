#include "ui/qt/folder_defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "ui/design/design.h"

namespace qv::ui {

FolderDefaults ChooseFolderDefaults(bool windows, const QString& cacheHome, const QString& desktop) {
  // On Windows the design's folders stand as they are; elsewhere there are
  // none, and the analogues take their place.
  const design::FolderDefaults d = design::ChooseFolderDefaults(
      windows, windows, cacheHome.toStdString(), desktop.toStdString(), '/');
  return {QString::fromStdString(d.source), QString::fromStdString(d.destination)};
}

FolderDefaults SystemFolderDefaults() {
#ifdef Q_OS_WIN
  const bool windows = true;
#else
  const bool windows = false;
#endif
  // GenericCacheLocation is the XDG cache home ($XDG_CACHE_HOME, or
  // ~/.cache when it is not set).
  QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
  QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (desktop.isEmpty()) desktop = QDir::homePath() + QStringLiteral("/Desktop");
  return ChooseFolderDefaults(windows, QDir::cleanPath(cache), QDir::cleanPath(desktop));
}

QString NearestExistingFolder(const QString& path) {
  QString p = QDir::cleanPath(QDir(path).absolutePath());
  while (!QFileInfo(p).isDir()) {
    const QString up = QFileInfo(p).path();
    if (up == p) break;
    p = up;
  }
  return p;
}

QString ExpandHomeFolder(const QString& text) {
  if (!text.startsWith(QLatin1Char('~'))) return text;
#ifdef Q_OS_WIN
  const std::string separators = "\\/";
#else
  const std::string separators = "/";
#endif
  return QString::fromStdString(design::ExpandHomeFolder(
      text.toStdString(), QDir::toNativeSeparators(QDir::homePath()).toStdString(), separators));
}

}  // namespace qv::ui
