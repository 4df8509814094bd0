#pragma once

// The Douyin web domain: a setting. Diagnosis reports link only into it, and a first message
// holding one link into it is titled as a short video.

#include <QLatin1String>
#include <QString>

namespace halvex {

inline constexpr const char* kDouyinWebDomain = "douyin.com";

// HOST is the Douyin web domain or one of its subdomains (any letter case).
inline bool isDouyinHost(const QString& host) {
  const QString lower = host.toLower();
  const QLatin1String domain(kDouyinWebDomain);
  return lower == domain || lower.endsWith(QLatin1Char('.') + QString(domain));
}

}  // namespace halvex
