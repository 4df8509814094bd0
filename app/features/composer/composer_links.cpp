#include "app/features/composer/composer_links.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextDocument>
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

double composerGlobeSize(const QFont& font) {
  const int pixels = QFontInfo(font).pixelSize();
  return 0.9 * (pixels > 0 ? pixels : 15);
}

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
  // The link's first character keeps its place in the text but is drawn by the field after the
  // globe mark: here it shrinks to a speck without ink (a selection's colour would show it) and
  // gets the room of the mark and of itself after it.
  QFont bold = document()->defaultFont();
  bold.setWeight(QFont::Bold);
  QFont speck = bold;
  speck.setPointSizeF(0.75);
  const double mark = composerGlobeSize(document()->defaultFont()) + kComposerGlobeGap;
  QTextCharFormat initial = format;
  initial.setForeground(Qt::transparent);
  initial.setFontPointSize(0.75);
  initial.setFontLetterSpacingType(QFont::AbsoluteSpacing);
  for (const ComposerLink& link : composerLinks(text)) {
    const QString first = text.mid(link.start, 1);
    initial.setFontLetterSpacing(mark + QFontMetricsF(bold).horizontalAdvance(first) -
                                 QFontMetricsF(speck).horizontalAdvance(first));
    setFormat(link.start, 1, initial);
    setFormat(link.start + 1, link.length - 1, format);
  }
}

}  // namespace halvex
