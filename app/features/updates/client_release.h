#pragma once

// A release the service offers, newer than the installed build; made only by the release check,
// whose rules every field has passed.

#include <QString>
#include <QUrl>
#include <QtGlobal>

namespace halvex {

inline constexpr qint64 kMaxPackageBytes = 1073741824;  // 1 GiB

struct ClientRelease {
  QString platform;
  QString version;
  int build = 0;
  QString notes;
  QUrl downloadUrl;
  QString sha256;  // 64 lowercase hexadecimal digits
  qint64 fileSizeBytes = 0;
  QString packageType;

  // "halvex-update-" + build + "-" + sha256 + "." + packageType
  QString packageName() const {
    return QStringLiteral("halvex-update-%1-%2.%3").arg(build).arg(sha256, packageType);
  }
  // Build and digest: two releases are the same when both agree.
  QString key() const { return QStringLiteral("%1-%2").arg(build).arg(sha256); }
};

}  // namespace halvex
