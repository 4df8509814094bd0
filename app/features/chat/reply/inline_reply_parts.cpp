/*
 * Splits a reply at the last blank line before its first marker. A reply with no marker becomes
 * all lead.
 */
#include "app/features/chat/reply/inline_reply_parts.h"

#include <QRegularExpression>

namespace halvex {

InlineReplyParts inlineReplyParts(const QString& text) {
  // With MultilineOption, ^ matches at the start of each line, so any line indented by two spaces
  // or a tab counts as a marker.
  static const QRegularExpression marker(QStringLiteral(R"([`\[\]<>|~@]|https?://|\bwww\.|^(?: {2,}|\t))"),
                                         QRegularExpression::MultilineOption |
                                             QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression separator(QStringLiteral(R"(\r?\n[ \t]*\r?\n)"));
  const QRegularExpressionMatch found = marker.match(text);
  if (!found.hasMatch()) return {text, QString()};
  const QString before = text.left(found.capturedStart());
  QRegularExpressionMatch last;
  for (auto it = separator.globalMatch(before); it.hasNext();) last = it.next();
  // For "Intro\n\nSee `x`", the marker is the backtick and the last separator is the blank line
  // after "Intro". That gives lead "Intro" and rest "See `x`". With no blank line before the
  // marker, the lead is empty.
  if (!last.hasMatch()) return {QString(), text};
  return {text.left(last.capturedStart()), text.mid(last.capturedEnd())};
}

}  // namespace halvex
