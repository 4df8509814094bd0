#pragma once

// The web links of the composer's draft: where they are (a headless function, so the rules can
// be checked on a table of texts) and a highlighter that paints them in the text field, link
// colour and bold with a globe mark before each, without changing the text. Links only look
// different; they take no clicks.

#include <QColor>
#include <QString>
#include <QSyntaxHighlighter>
#include <vector>

class QFont;
class QTextDocument;

namespace halvex {

struct ComposerLink {
  int start = 0;   // UTF-16 offset of the link's first character
  int length = 0;  // UTF-16 code units
  bool operator==(const ComposerLink& other) const = default;
};

// The links of TEXT, left to right: "http(s)://" candidates (any letter case) ended by white
// space, <, >, quotes or full-width punctuation, without a trailing run of . , ; : ! ? and
// without closing parentheses that have no opening partner inside the link. A candidate that is
// no valid address or has no host stays plain text.
std::vector<ComposerLink> composerLinks(const QString& text);

// The link colour of the composer in a dark or light theme.
QColor composerLinkColor(bool dark);

// The globe mark before a link in text of FONT: 0.9 of its size, then a gap of 3.
double composerGlobeSize(const QFont& font);
constexpr double kComposerGlobeGap = 3;

class ComposerLinkHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  ComposerLinkHighlighter(QTextDocument* document, bool dark);
  void setDark(bool dark);
  bool isDark() const { return dark_; }

 protected:
  void highlightBlock(const QString& text) override;

 private:
  bool dark_;
};

}  // namespace halvex
