// The highlight of the current search hit: the running match counter over a message's
// paragraphs, the hit's boxes inside the laid-out text, and the bar when the text shows no hit.

#include "app/features/chat/view/conversation_search_highlight.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <cstdlib>

#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/chat/view/chat_message_rows.h"

namespace halvex {
namespace {

// findParagraphMatch counts non-overlapping matches paragraph by paragraph and returns the
// paragraph, offset and length of the matchIndex-th one, or nullopt. For "key", "KEY key", "x key"
// and index 3: paragraph 0 gives match 0, paragraph 1 gives matches 1 and 2 because case is
// ignored, so match 3 is in paragraph 2 at offset 2 with length 3.
TEST(ConversationSearchHighlightTest, RunningCounterOverParagraphs) {
  struct Case {
    const char* name;
    std::vector<QString> paragraphs;
    QString query;
    int matchIndex;
    std::optional<ParagraphMatch> expected;
  };
  const std::vector<Case> cases{
      {"first match of the first paragraph", {"ab ab", "ab"}, "ab", 0, ParagraphMatch{0, 0, 2}},
      {"second match of the first paragraph", {"ab ab", "ab"}, "ab", 1, ParagraphMatch{0, 3, 2}},
      {"the third paragraph after counting the first two", {"key", "KEY key", "x key"}, "key", 3, ParagraphMatch{2, 2, 3}},
      {"beyond the last match", {"key", "key"}, "key", 2, std::nullopt},
      {"a match never spans two paragraphs", {"ab", "cd"}, "bc", 0, std::nullopt},
      {"special characters are literal", {"a+b ab aab", "a+b"}, "a+b", 1, ParagraphMatch{1, 0, 3}},
      {"no overlapping matches", {"aaa"}, "aa", 1, std::nullopt},
      {"empty paragraphs count nothing", {"", "k", ""}, "k", 0, ParagraphMatch{1, 0, 1}},
      {"an empty query finds nothing", {"abc"}, "", 0, std::nullopt},
      {"a negative index finds nothing", {"abc"}, "a", -1, std::nullopt},
  };
  for (const Case& c : cases) {
    // The pattern comes from the raw query through conversationSearchPattern, as the view builds
    // it.
    EXPECT_EQ(findParagraphMatch(c.paragraphs, conversationSearchPattern(c.query), c.matchIndex), c.expected)
        << c.name;
  }
}

class HighlightWidgetTest : public ::testing::Test {
 protected:
  HighlightWidgetTest() {
    target.resize(600, 400);
    target.setAttribute(Qt::WA_DontShowOnScreen);
  }
  // What the highlight alone paints, over nothing.
  static QImage paintedAlone(ConversationSearchHighlight& highlight) {
    // The image starts fully transparent, so any pixel with alpha came from the highlight itself.
    QImage image(highlight.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    highlight.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
  }
  static bool isAmber(const QColor& color) {
    const QColor amber = ConversationSearchHighlight::color();
    // Small tolerances of 1 on alpha and 3 per channel absorb rounding when the colour is painted.
    return std::abs(color.alpha() - amber.alpha()) <= 1 && std::abs(color.red() - amber.red()) <= 3 &&
           std::abs(color.green() - amber.green()) <= 3 && std::abs(color.blue() - amber.blue()) <= 3;
  }
  static QRectF geometryIn(const QWidget* widget, const QWidget* ancestor) {
    return QRectF(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
  }
  QWidget target;
};

// The highlight counts hits over the target's visible texts in order, the caption label before the
// reply's blocks.
TEST_F(HighlightWidgetTest, AHitInTheThirdParagraph_IsFoundAfterCountingTheFirstTwo) {
  auto* caption = new QLabel(QStringLiteral("标题 key"), &target);
  caption->setTextFormat(Qt::PlainText);
  caption->setGeometry(0, 0, 600, 20);
  auto* reply = new ReplyMarkdownView(&target);
  reply->setMarkdown(QStringLiteral("first **key**\n\nsecond key and KEY\n\nthe third key"));
  reply->setGeometry(10, 30, 560, reply->heightForWidth(560));
  target.show();
  QApplication::processEvents();
  const std::vector<QWidget*> blocks = reply->blockWidgets();
  ASSERT_EQ(blocks.size(), 3u);

  // The caption's match is number 0, the paragraphs' are 1, 2 and 3, then 4.
  ConversationSearchHighlight highlight(&target, conversationSearchPattern(QStringLiteral("Key")), 4);
  // matchRects gives one rectangle per laid-out line of the current hit, in target coordinates.
  const std::vector<QRectF> rects = highlight.matchRects();
  ASSERT_EQ(rects.size(), 1u);
  const QRectF third = geometryIn(blocks[2], &target);
  // Half a pixel of slack allows for fractional positions of the boxes.
  EXPECT_TRUE(third.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rects[0])) << third.y() << " " << rects[0].y();
  EXPECT_GT(rects[0].left(), third.left() + 10);  // after "the third "
  const QFontMetricsF metrics(qobject_cast<markdown::TextBlock*>(blocks[2])->document().defaultFont());
  // The box is within 3 pixels of the advance of "key" in the block's font, so it covers the word
  // alone.
  EXPECT_NEAR(rects[0].width(), metrics.horizontalAdvance(QStringLiteral("key")), 3);

  // setMatchIndex moves the same highlight to another hit and recomputes its boxes.
  highlight.setMatchIndex(0);
  ASSERT_EQ(highlight.matchRects().size(), 1u);
  EXPECT_TRUE(geometryIn(caption, &target).adjusted(-0.5, -0.5, 0.5, 0.5).contains(highlight.matchRects()[0]));

  // The bold first paragraph is counted by its shown text.
  highlight.setMatchIndex(1);
  ASSERT_EQ(highlight.matchRects().size(), 1u);
  EXPECT_TRUE(geometryIn(blocks[0], &target).adjusted(-0.5, -0.5, 0.5, 0.5).contains(highlight.matchRects()[0]));

  // Hidden text is not counted: without the caption the third paragraph's hit is number 3.
  caption->hide();
  highlight.setMatchIndex(3);
  ASSERT_EQ(highlight.matchRects().size(), 1u);
  EXPECT_TRUE(third.adjusted(-0.5, -0.5, 0.5, 0.5).contains(highlight.matchRects()[0]));
  highlight.setMatchIndex(4);
  // With the caption hidden only four hits remain, 0 through 3, so index 4 yields no box.
  EXPECT_TRUE(highlight.matchRects().empty());
}

TEST_F(HighlightWidgetTest, AHitWrappingOverTwoLines_GivesTwoRectangles) {
  auto* bubble = new QLabel(QStringLiteral("alpha beta gamma delta"), &target);
  bubble->setTextFormat(Qt::PlainText);
  bubble->setWordWrap(true);
  bubble->setContentsMargins(14, 7, 14, 7);
  const QFontMetrics metrics(bubble->font());
  // Room for "alpha beta " on the first line only.
  const int lineWidth = metrics.horizontalAdvance(QStringLiteral("alpha beta ")) + 4;
  // Width is the line room plus 28 for the 14-pixel side margins; height is three lines plus 14
  // for the 7-pixel top and bottom margins.
  bubble->setGeometry(20, 40, lineWidth + 28, 3 * metrics.height() + 14);
  target.show();
  QApplication::processEvents();

  // The upper-case query finds the lower-case words, and the hit breaks at the blank where the
  // label wraps.
  ConversationSearchHighlight highlight(&target, conversationSearchPattern(QStringLiteral("BETA GAMMA")), 0);
  const std::vector<QRectF> rects = highlight.matchRects();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_LT(rects[0].bottom(), rects[1].bottom());
  // The second line's box starts within 2 pixels of where the first one ends.
  EXPECT_NEAR(rects[0].top() + rects[0].height(), rects[1].top(), 2);
  EXPECT_GT(rects[0].left(), rects[1].left());  // "beta" ends line one, "gamma" starts line two
  // The second line begins at the label's x of 20 plus its left margin of 14.
  EXPECT_NEAR(rects[1].left(), 20 + 14, 1);
  const QRectF bubbleArea = QRectF(bubble->geometry());
  for (const QRectF& box : rects) EXPECT_TRUE(bubbleArea.contains(box)) << box.x() << "," << box.y();
}

TEST_F(HighlightWidgetTest, AHitTheTextDoesNotShow_PaintsTheBarAtTheLeftEdge) {
  auto* text = new QLabel(QStringLiteral("nothing to find"), &target);
  text->setGeometry(100, 100, 300, 30);
  target.show();
  ConversationSearchHighlight highlight(&target, conversationSearchPattern(QStringLiteral("card")), 0);
  EXPECT_TRUE(highlight.matchRects().empty());
  const QImage painted = paintedAlone(highlight);
  // With no hit in the text, a bar two pixels wide runs the full height at the left edge: columns
  // 0 and 1 are amber down to the last row, 399, and column 2 is clear.
  EXPECT_TRUE(isAmber(painted.pixelColor(0, 200)));
  EXPECT_TRUE(isAmber(painted.pixelColor(1, 399)));
  EXPECT_EQ(painted.pixelColor(2, 200).alpha(), 0);

  // With a hit, the box is painted over the text and the edge stays clear.
  highlight.setPattern(conversationSearchPattern(QStringLiteral("find")));
  const std::vector<QRectF> rects = highlight.matchRects();
  ASSERT_EQ(rects.size(), 1u);
  const QImage boxed = paintedAlone(highlight);
  EXPECT_TRUE(isAmber(boxed.pixelColor(rects[0].center().toPoint())));
  EXPECT_EQ(boxed.pixelColor(0, 200).alpha(), 0);
}

TEST(ChatRowSearchHighlightTest, ARowKeepsItsHighlightWhenTheHitMoves_AndItStaysOnTop) {
  ChatRowWidget row;
  row.setAttribute(Qt::WA_DontShowOnScreen);
  row.resize(400, 80);
  row.show();
  row.setSearchHighlight(SearchMark{0, conversationSearchPattern(QStringLiteral("a")), 0});
  QPointer<ConversationSearchHighlight> first = row.searchHighlight();
  ASSERT_NE(first, nullptr);
  // A second mark for the same row reuses the highlight widget, which the QPointer shows, and only
  // changes its match index.
  row.setSearchHighlight(SearchMark{0, conversationSearchPattern(QStringLiteral("a")), 2});
  EXPECT_EQ(row.searchHighlight(), first.data());
  EXPECT_EQ(first->matchIndex(), 2);
  EXPECT_EQ(first->geometry(), row.rect());

  // New content goes under the highlight, which follows the row's size.
  row.setContent(ChatRowWidget::Content::Waiting, new QLabel(QStringLiteral("a")));
  // Being the row's last child keeps the highlight stacked above content added after it.
  EXPECT_EQ(row.children().last(), first.data());
  row.resize(500, 90);
  EXPECT_EQ(first->geometry(), row.rect());

  row.setSearchHighlight(std::nullopt);
  // The QPointer being null shows the highlight was destroyed, not just hidden.
  EXPECT_TRUE(first.isNull());
  EXPECT_FALSE(row.isSearchHit());
}

}  // namespace
}  // namespace halvex
