#pragma once

// Text as the file tools take it: strict UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF), with one leading byte-order mark dropped, and lines ended by "\r\n", "\n" or "\r".

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace halvex::projects {

// The offset of the first byte that breaks strict UTF-8, or -1 when all SIZE bytes are valid.
qsizetype invalidUtf8Offset(const char* data, qsizetype size);

bool startsWithByteOrderMark(const QByteArray& bytes);

// BYTES as text without its leading byte-order mark; throws FormatFailure when they are no
// valid UTF-8.
QString decodeStrictUtf8(const QByteArray& bytes);

// SIZE bytes already known to be valid UTF-8, converted as they stand (a byte-order mark at the
// start stays a character; the standard conversion would drop it).
QString utf8Text(const char* data, qsizetype size);

// AT, or one less when cutting TEXT there would leave half a surrogate pair at its end.
qsizetype safeCut(const QString& text, qsizetype at);

// TEXT split at line ends; a final line end adds no empty line, an empty text has no lines.
QStringList splitLines(const QString& text);

}  // namespace halvex::projects
