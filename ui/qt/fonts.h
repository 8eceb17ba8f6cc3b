#pragma once
// The windows' typeface. They ask for "ＭＳ Ｐゴシック" by name; the alias
// shipped with the application makes that name resolve to a Japanese face
// of the same metrics on systems that do not have it.

#include <QFont>

#include "ui/design/design.h"

namespace qv::ui {

// The family that the windows ask for, the design's face.
inline const char* const& kDesignFamily = design::kFontFace;

// Loads the shipped font alias into the font configuration of the process.
// Call it before the application object is created, so that the font
// database is built with the alias in place. Returns false when the alias
// could not be loaded; the windows then get the system's fallback face.
bool InstallFontAlias();

// The same alias in Qt's own font matching, for the case that Qt settles a
// family before it asks the font configuration. Needs the application
// object; the application object's constructor calls it.
void InstallFontSubstitution();

// The design face at a character height in pixels (the height of the
// glyphs, without the line's leading).
QFont DesignFont(int pixelHeight);

}  // namespace qv::ui
