#include "app/core/theme/assets.h"

#include <QFile>
#include <QHash>

namespace halvex::assets {

QString path(const QString& relative) { return QStringLiteral(":/") + relative; }

bool exists(const QString& relative) { return QFile::exists(path(relative)); }

QImage image(const QString& relative) {
  // Only the few theme pictures pass here; each stays decoded once shown.
  static QHash<QString, QImage> decoded;
  if (auto it = decoded.constFind(relative); it != decoded.constEnd()) return *it;
  QImage result(path(relative));
  decoded.insert(relative, result);
  return result;
}

}  // namespace halvex::assets
