// The in-conversation search bar: its counter, when stepping is offered, and its keys.

#include "app/features/chat/conversation_search_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "app/core/widgets/styled_button.h"

namespace halvex {
namespace {

// The table runs one bar through five states in order. Each show call passes the query, the
// zero-based current hit and the hit count, and the counter reads current plus one over count, so
// current 2 of 12 shows "3/12". An empty query hides the counter, while a typed query with no hits
// still shows "0/0".
TEST(ConversationSearchBarTest, CounterAndStepButtonsFollowTheHits) {
  struct Case {
    const char* name;
    QString query;
    int current;
    int count;
    bool counterShown;
    QString counter;
    // One flag covers both arrow buttons: they are enabled only from two hits up, since a single
    // hit leaves nothing to step to.
    bool canStep;
  };
  const std::vector<Case> cases{
      {"nothing typed: no counter", "", 0, 0, false, "", false},
      {"no hits", "ab", 0, 0, true, "0/0", false},
      {"one hit: nothing to step to", "ab", 0, 1, true, "1/1", false},
      {"two hits", "ab", 1, 2, true, "2/2", true},
      {"third of twelve", "ab", 2, 12, true, "3/12", true},
  };
  ConversationSearchBar bar;
  // The bar counts as visible without mapping a window, which the counter's isVisible check relies
  // on.
  bar.setAttribute(Qt::WA_DontShowOnScreen);
  bar.setVisible(true);
  for (const Case& c : cases) {
    bar.show(c.query, c.current, c.count);
    EXPECT_EQ(bar.counter()->isVisible(), c.counterShown) << c.name;
    // The counter's text is checked only when it is shown.
    if (c.counterShown) EXPECT_EQ(bar.counter()->text(), c.counter) << c.name;
    EXPECT_EQ(bar.previousButton()->isEnabled(), c.canStep) << c.name;
    EXPECT_EQ(bar.nextButton()->isEnabled(), c.canStep) << c.name;
  }
  EXPECT_EQ(bar.previousButton()->toolTip(), QStringLiteral("上一个匹配项"));
  EXPECT_EQ(bar.nextButton()->toolTip(), QStringLiteral("下一个匹配项"));
  EXPECT_EQ(bar.field()->placeholderText(), QStringLiteral("搜索对话内容"));
}

TEST(ConversationSearchBarTest, KeysStepAndClose_EditsReportTheText) {
  ConversationSearchBar bar;
  bar.setAttribute(Qt::WA_DontShowOnScreen);
  bar.setVisible(true);
  QSignalSpy changed(&bar, &ConversationSearchBar::queryChanged);
  QSignalSpy steps(&bar, &ConversationSearchBar::step);
  QSignalSpy closed(&bar, &ConversationSearchBar::closed);
  QTest::keyClicks(bar.field(), QStringLiteral("ab"));
  // keyClicks types one character at a time, so queryChanged fires once per character, first with
  // "a" and then with "ab".
  ASSERT_EQ(changed.size(), 2);
  EXPECT_EQ(changed.last().at(0).toString(), QStringLiteral("ab"));
  QTest::keyClick(bar.field(), Qt::Key_Return);
  QTest::keyClick(bar.field(), Qt::Key_Return, Qt::ShiftModifier);
  ASSERT_EQ(steps.size(), 2);
  // Return steps forward with 1 and Shift+Return steps back with -1, in that order.
  EXPECT_EQ(steps.at(0).at(0).toInt(), 1);
  EXPECT_EQ(steps.at(1).at(0).toInt(), -1);
  QTest::keyClick(bar.field(), Qt::Key_Escape);
  EXPECT_EQ(closed.size(), 1);
  // Showing the query the field already holds leaves the typing where it is, also the blank
  // just typed after it (the workspace keeps the query trimmed).
  bar.field()->setCursorPosition(1);
  bar.show(QStringLiteral("ab"), 0, 0);
  EXPECT_EQ(bar.field()->cursorPosition(), 1);
  bar.field()->setCursorPosition(2);
  QTest::keyClick(bar.field(), Qt::Key_Space);
  // The bar receives "ab" while the field holds "ab ", and the field keeps the trailing blank
  // instead of being rewritten.
  bar.show(QStringLiteral("ab"), 0, 0);
  EXPECT_EQ(bar.field()->text(), QStringLiteral("ab "));
  // A query set elsewhere replaces the text.
  bar.show(QString(), 0, 0);
  EXPECT_TRUE(bar.field()->text().isEmpty());
}

}  // namespace
}  // namespace halvex
