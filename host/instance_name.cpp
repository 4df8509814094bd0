#include "host/instance_name.h"

namespace halvex::host {

std::uint64_t installationHash(QStringView executablePath) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const QChar unit : executablePath) {
    char16_t value = unit.unicode();
    if (value >= u'A' && value <= u'Z') value = static_cast<char16_t>(value - u'A' + u'a');
    hash ^= value;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

QString instanceName(QStringView executablePath) {
  return QStringLiteral("Halvex.Main.") + QString::number(installationHash(executablePath));
}

}  // namespace halvex::host
