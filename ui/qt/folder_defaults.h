#pragma once
// The folders that the two path edits start with.

#include <QString>

#include "ui/design/design.h"

namespace qv::ui {

struct FolderDefaults {
  QString source;       // Edit1
  QString destination;  // Edit2, before the day's date is appended
};

// The design texts name Windows folders. On Windows they stand as they are;
// elsewhere the platform's analogues take their place: the user's cache
// folder for the browser cache, and a folder of the same name on the user's
// desktop for the destination.
FolderDefaults ChooseFolderDefaults(bool windows, const QString& cacheHome, const QString& desktop);

// The defaults of this system, from its standard locations.
FolderDefaults SystemFolderDefaults();

// A path edit's text with a leading "~/" (or "~" alone) read as the
// user's home folder.
QString ExpandHomeFolder(const QString& text);

// The path itself when it names a folder; otherwise the nearest folder
// above it that exists (the root at worst).
QString NearestExistingFolder(const QString& path);

// The name of the destination folder that the design gives.
using design::kDestinationFolderName;

}  // namespace qv::ui
