/*
 * Percent-encodes outside values so that each stays a single path segment or query value, and
 * builds conversation paths from them.
 */
#include "app/core/api/service_paths.h"

#include <QUrl>

namespace halvex {

QString pathSegment(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

QString conversationPath(const QString& conversationId, const QString& tail) {
  return QStringLiteral("/api/v1/conversations/") + pathSegment(conversationId) + tail;
}

}  // namespace halvex
