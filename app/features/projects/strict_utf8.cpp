/*
 * Validates and decodes the UTF-8 that the file tools read, and cuts and splits the decoded text.
 * decodeStrictUtf8 drops one leading byte-order mark and scans the rest with invalidUtf8Offset.
 * Only then does it convert with utf8Text, so the conversion never meets invalid bytes, and any
 * further mark stays a character.
 */
#include "app/features/projects/strict_utf8.h"

#include <QStringDecoder>
#include <cstdint>
#include <cstring>

#include "app/core/api/local_failure.h"

namespace halvex::projects {

qsizetype invalidUtf8Offset(const char* data, qsizetype size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  qsizetype i = 0;
  while (i < size) {
    // Most source text is ASCII: take 32 bytes, else eight, at a time while no high bit is set.
    if (size - i >= 32) {
      std::uint64_t words[4];
      std::memcpy(words, bytes + i, 32);
      // Or-ing the four words lets one mask test all 32 bytes; memcpy avoids unaligned reads.
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
        i += 32;
        continue;
      }
    }
    if (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int length;
    // Narrowing the second byte's range is enough: E0 80 80 is refused because 0x80 is below 0xA0,
    // and ED A0 80 because 0xA0 is above 0x9F.
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      // Continuation bytes, C0, C1 and F5 to FF cannot lead a sequence.
      return i;
    }
    // A sequence cut short by the end of the data reports its lead byte's offset.
    if (size - i < length) return i;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return i;
    for (int k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return -1;
}

bool startsWithByteOrderMark(const QByteArray& bytes) { return bytes.startsWith("\xEF\xBB\xBF"); }

QString utf8Text(const char* data, qsizetype size) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  return decoder.decode(QByteArrayView(data, size));
}

QString decodeStrictUtf8(const QByteArray& bytes) {
  // The offset in the error counts from the start of BYTES, mark included.
  const qsizetype skip = startsWithByteOrderMark(bytes) ? 3 : 0;
  const qsizetype bad = invalidUtf8Offset(bytes.constData() + skip, bytes.size() - skip);
  if (bad >= 0) {
    throw FormatFailure(QStringLiteral("内容不是有效的 UTF-8 文本（第 ") + QString::number(bad + skip) +
                        QStringLiteral(" 个字节）。"));
  }
  return utf8Text(bytes.constData() + skip, bytes.size() - skip);
}

qsizetype safeCut(const QString& text, qsizetype at) {
  // If a surrogate pair sits at 4 and 5, cutting at 5 would split it, so 4 is returned; at 0 or at
  // the end nothing is split.
  if (at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate()) return at - 1;
  return at;
}

QStringList splitLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar c = text.at(i);
    if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
    lines.append(text.mid(start, i - start));
    // A "\r" directly followed by "\n" is one line end: "a\r\nb" gives "a","b", while "a\r\rb"
    // gives "a","","b".
    if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n')) ++i;
    start = i + 1;
  }
  if (start < size) lines.append(text.mid(start));
  return lines;
}

}  // namespace halvex::projects
