#pragma once

// The installation hash without any toolkit, for the Windows services: FNV-1a over the
// executable path's UTF-16 code units, each lowered for ASCII A to Z only (every other unit
// unchanged), so that one folder reached with different ASCII case counts as one.

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex::host {

constexpr std::uint64_t installationHashOfUnits(std::u16string_view executablePath) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char16_t value : executablePath) {
    if (value >= u'A' && value <= u'Z') value = static_cast<char16_t>(value - u'A' + u'a');
    hash ^= value;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// "Halvex.Main." and the decimal hash: the main window's property and, after "Local\", the
// start-up mutex.
inline std::u16string instanceNameOfUnits(std::u16string_view executablePath) {
  const std::string digits = std::to_string(installationHashOfUnits(executablePath));
  return u"Halvex.Main." + std::u16string(digits.begin(), digits.end());
}

}  // namespace halvex::host
