#include "ui/folder_defaults.h"

#include <QDir>
#include <QStandardPaths>

namespace qv::ui {

const char* const kDestinationFolderName = "★ＩＥキャッシュ内容★";

FolderDefaults ChooseFolderDefaults(bool windows, const QString& cacheHome,
                                    const QString& desktop) {
  if (windows) {
    return {QStringLiteral("C:\\Windows\\Temporary Internet Files"),
            QStringLiteral("C:\\Windows\\ﾃﾞｽｸﾄｯﾌﾟ\\") + QString::fromUtf8(kDestinationFolderName)};
  }
  QString base = desktop;
  while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
  const QString separator = base.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
  return {cacheHome, base + separator + QString::fromUtf8(kDestinationFolderName)};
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

}  // namespace qv::ui
