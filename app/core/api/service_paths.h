#pragma once

// Service paths built from outside values: an id or a name is always one percent-encoded path
// segment or query value, so text such as "a/../b" or "x&y=1" cannot reach another endpoint or
// add a parameter.

#include <QString>

namespace halvex {

// VALUE percent-encoded for a path segment or a query value.
QString pathSegment(const QString& value);

// "/api/v1/conversations/" + the encoded CONVERSATION_ID + TAIL (which the caller spells out).
QString conversationPath(const QString& conversationId, const QString& tail = {});

}  // namespace halvex
