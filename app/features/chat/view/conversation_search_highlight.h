#pragma once

// ConversationSearchHighlight: marks the current hit of the in-conversation search inside the one
// list row that holds it. It lies over its target without taking its events and, on every paint,
// finds the hit among the target's laid-out text: the text paragraphs are visited depth-first in
// child order with one running match counter, so that the hit numbered MATCH_INDEX is the same
// one the workspace counted in the message's text. The hit's line fragments are painted as amber
// rounded boxes over the text; a hit the text does not show (for example inside a card) gets a
// thin amber bar along the target's left edge instead.

#include <QPointer>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

namespace halvex {

// The pattern of a search query: the text taken literally, matched without regard to case. The
// hits are counted and highlighted with the same pattern.
QRegularExpression conversationSearchPattern(const QString& query);

// Where match number MATCH_INDEX of PATTERN lies when PARAGRAPHS are scanned in order with one
// running counter (a match never spans two paragraphs); none when there are fewer matches.
struct ParagraphMatch {
  int paragraph = 0;
  qsizetype start = 0;
  qsizetype length = 0;
  bool operator==(const ParagraphMatch&) const = default;
};
std::optional<ParagraphMatch> findParagraphMatch(const std::vector<QString>& paragraphs,
                                                 const QRegularExpression& pattern, int matchIndex);

class ConversationSearchHighlight : public QWidget {
  Q_OBJECT

 public:
  // Lies over TARGET, as its child, and follows its size.
  ConversationSearchHighlight(QWidget* target, QRegularExpression pattern, int matchIndex);

  // A changed pattern or index repaints the same highlight.
  void setPattern(const QRegularExpression& pattern);
  void setMatchIndex(int matchIndex);
  const QRegularExpression& pattern() const { return pattern_; }
  int matchIndex() const { return matchIndex_; }

  // The text boxes of the current hit in the target's coordinates, one per line fragment;
  // empty when its text shows no such hit.
  std::vector<QRectF> matchRects() const;

  static QColor color() { return QColor::fromRgba(0x60F2B544); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> target_;
  QRegularExpression pattern_;
  int matchIndex_ = 0;
};

}  // namespace halvex
