#include "app/root/interface_font.h"

#include <QFont>
#include <QFontDatabase>

#include "app/core/theme/text_style.h"

namespace halvex {

bool registerInterfaceFont() {
  const QStringList families = QFontDatabase::families();
  if (families.contains(fonts::kInterfaceFamily)) return true;
  // Debian's fonts-noto-cjk names the Simplified Chinese face "Noto Sans CJK SC".
  for (const QString& system : {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC Regular")}) {
    if (families.contains(system)) {
      QFont::insertSubstitution(fonts::kInterfaceFamily, system);
      return true;
    }
  }
  return false;
}

}  // namespace halvex
