#pragma once

// The name that ties the starts of one installation together: "Halvex.Main." and a 64-bit FNV-1a
// hash of the executable's full path. The Windows build uses the same name for its window
// property and start-up mutex, so the hash must stay exactly this one.

#include <QString>
#include <QStringView>
#include <cstdint>

namespace halvex::host {

// FNV-1a over the path's UTF-16 code units, each lowered for ASCII A to Z only (every other
// unit unchanged), so that one folder reached with different ASCII case counts as one.
std::uint64_t installationHash(QStringView executablePath);

QString instanceName(QStringView executablePath);

}  // namespace halvex::host
