/*
 * Adapts the toolkit-free hash to Qt strings, so every build derives the same instance name from
 * one path.
 */
#include "host/instance_name.h"

#include "host/installation_hash.h"

namespace halvex::host {

std::uint64_t installationHash(QStringView executablePath) {
  // The QString's UTF-16 units are viewed in place as char16_t for the shared hash.
  return installationHashOfUnits(
      std::u16string_view(reinterpret_cast<const char16_t*>(executablePath.utf16()),
                          static_cast<std::size_t>(executablePath.size())));
}

QString instanceName(QStringView executablePath) {
  return QStringLiteral("Halvex.Main.") + QString::number(installationHash(executablePath));
}

}  // namespace halvex::host
