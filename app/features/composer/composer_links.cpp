#include "app/features/composer/composer_links.h"

#include <QRegularExpression>
#include <QTextCharFormat>
#include <QUrl>

namespace halvex {

namespace {

// Compiled once per process: the highlighter runs these on every edit of the field.
const QRegularExpression& candidatePattern() {
  static const QRegularExpression pattern(
      QStringLiteral("https?://[^\\s<>\"'，。！？；、（）【】「」]+"), QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  return pattern;
}

const QRegularExpression& trailingPattern() {
  static const QRegularExpression pattern(QStringLiteral("[.,;:!?]+$"));
  return pattern;
}

QString trimmedLink(QString link) {
  link.remove(trailingPattern());
  if (link.endsWith(QLatin1Char(')'))) {
    int excess = link.count(QLatin1Char(')')) - link.count(QLatin1Char('('));
    while (excess > 0 && link.endsWith(QLatin1Char(')'))) {
      link.chop(1);
      --excess;
    }
  }
  return link;
}

}  // namespace

std::vector<ComposerLink> composerLinks(const QString& text) {
  std::vector<ComposerLink> links;
  auto matches = candidatePattern().globalMatch(text);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    const QString link = trimmedLink(match.captured(0));
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) continue;
    links.push_back({static_cast<int>(match.capturedStart(0)), static_cast<int>(link.size())});
  }
  return links;
}

QColor composerLinkColor(bool dark) { return dark ? QColor(0xFF8DB2FFu) : QColor(0xFF006BD6u); }

ComposerLinkHighlighter::ComposerLinkHighlighter(QTextDocument* document, bool dark)
    : QSyntaxHighlighter(document), dark_(dark) {}

void ComposerLinkHighlighter::setDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  rehighlight();
}

void ComposerLinkHighlighter::highlightBlock(const QString& text) {
  // A link never spans lines (white space ends it), so each block is enough.
  if (!text.contains(QLatin1String("://"))) return;
  QTextCharFormat format;
  format.setForeground(composerLinkColor(dark_));
  format.setFontWeight(QFont::Bold);
  for (const ComposerLink& link : composerLinks(text)) setFormat(link.start, link.length, format);
}

}  // namespace halvex
