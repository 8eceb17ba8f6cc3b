#include "ui/qt/fonts.h"

#include <QFile>
#include <QString>

#include <fontconfig/fontconfig.h>

// The alias file lives in the library's resources; a static library has to
// register them by hand.
static void RegisterUiResources() { Q_INIT_RESOURCE(resources); }

namespace qv::ui {

bool InstallFontAlias() {
  RegisterUiResources();
  QFile file(QStringLiteral(":/quorvex/fonts.conf"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray xml = file.readAll();
  // Building the default configuration first keeps the system's own rules;
  // the alias is added on top of them.
  if (!FcInit()) return false;
  FcConfig* config = FcConfigGetCurrent();
  if (!config) return false;
  const bool loaded =
      FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.constData()), FcTrue);
  return loaded;
}

void InstallFontSubstitution() {
  QFont::insertSubstitutions(QString::fromUtf8(kDesignFamily),
                             {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック")});
}

QFont DesignFont(int pixelHeight) {
  QFont font(QString::fromUtf8(kDesignFamily));
  font.setPixelSize(pixelHeight);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace qv::ui
