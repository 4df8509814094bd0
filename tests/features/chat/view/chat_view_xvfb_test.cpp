// The chat view on a real X server with its replies' leading prose in real reply pages: wheel
// turns made by the X server over a page scroll the conversation as they do over any other row,
// and the in-conversation search marks the hit it counted in a reply shown as a page.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstring>

#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/reply/inline_reply_web_text.h"
#include "app/features/chat/reply/reply_browser.h"
#include "app/features/chat/reply/reply_text_part.h"
#include "app/features/chat/reply/reply_views.h"
#include "tests/features/chat/view/chat_view_fixture.h"
#include "tests/support/browser_test_main.h"

namespace halvex::testing {
namespace {

bool haveDisplay = false;

// The X server moves its pointer to GLOBAL and turns the wheel NOTCHES times (defined at the end
// of the file: the X headers' macros clash with the toolkit's).
bool turnServerWheel(QPoint global, unsigned button, int notches);

// X buttons of the wheel: a turn away from the user, towards them, to the left and to the right.
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kWheelLeft = 6;
constexpr unsigned kWheelRight = 7;

class ChatViewXvfbTest : public ChatViewTest {
 protected:
  void SetUp() override {
    if (!haveDisplay) GTEST_SKIP() << "Xvfb is not available";
    ChatViewTest::SetUp();
    setReplyPagesEnabled(true);
  }
  void TearDown() override {
    setReplyPagesEnabled(false);
    ChatViewTest::TearDown();
  }

  // The pointer moves to POINT of WIDGET and the X server turns the wheel NOTCHES times.
  static void turnWheel(QWidget* widget, QPoint point, unsigned button, int notches) {
    ASSERT_TRUE(turnServerWheel(widget->mapToGlobal(point), button, notches));
  }

  // Waits until every reply page built so far has painted (or, on a slow start, gone native
  // for good), one at least has painted, and the list has stood still a while.
  void waitForPages() {
    const auto pages = [&] { return view->history()->viewport()->findChildren<InlineReplyWebText*>(); };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const auto built = pages();
          const auto settled = [](InlineReplyWebText* page) { return page->isReady() || page->isFallbackShown(); };
          const auto painted = [](InlineReplyWebText* page) { return page->isReady() && !page->isFallbackShown(); };
          return std::all_of(built.begin(), built.end(), settled) && std::any_of(built.begin(), built.end(), painted);
        },
        60000));
    int offset = -1;
    for (int round = 0; round < 40 && offset != view->history()->scrollOffset(); ++round) {
      offset = view->history()->scrollOffset();
      QTest::qWait(150);
    }
  }

  // The ready reply page nearest the middle of the list, fully in view.
  InlineReplyWebText* pageInView() const {
    QWidget* viewport = view->history()->viewport();
    for (InlineReplyWebText* page : viewport->findChildren<InlineReplyWebText*>()) {
      const QRect area(page->mapTo(viewport, QPoint(0, 0)), page->size());
      if (page->isReady() && !page->isFallbackShown() && page->isVisible() && viewport->rect().contains(area.center()) &&
          area.height() > 60) {
        return page;
      }
    }
    return nullptr;
  }

  // Answers how far the list moved after a wheel turn made over POINT of WIDGET.
  int movedBy(QWidget* widget, QPoint point, unsigned button, int notches) {
    HistoryViewport* list = view->history();
    const int before = list->scrollOffset();
    turnWheel(widget, point, button, notches);
    QTest::qWaitFor([&] { return list->scrollOffset() != before; }, 1500);
    QTest::qWait(100);
    return list->scrollOffset() - before;
  }

  static Json reply(int index, const QString& text) {
    return Json{{"id", "a" + std::to_string(index)}, {"role", "assistant"}, {"content", text.toStdString()}};
  }
};

// Wheel turns over a reply page, over the page's empty side and over a user bubble all move the
// list by the wheel's step; a sideways turn over a page stays with the page.
TEST_F(ChatViewXvfbTest, WheelTurnsOverAReplyPage_ScrollTheConversationByTheWheelStep) {
  state->visibleConversation = QStringLiteral("c1");
  std::vector<Json> rows;
  QString prose;
  for (int paragraph = 0; paragraph < 6; ++paragraph) {
    prose += QStringLiteral("第 %1 段：这是一段用来填满回复页面的较长文字，页面里只有文字。\n\n").arg(paragraph);
  }
  for (int index = 0; index < 16; ++index) {
    rows.push_back(index % 2 == 0 ? message(index) : reply(index, prose));
  }
  state->history().replaceMessages(std::move(rows));
  screen->followLatest = false;
  showView(QSize(900, 700));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  HistoryViewport* list = view->history();
  list->setFollowEnd(false);
  list->scrollToOffset(list->maxScrollOffset() / 2);
  waitForPages();
  InlineReplyWebText* page = pageInView();
  ASSERT_NE(page, nullptr);
  ASSERT_FALSE(page->isFallbackShown());
  ASSERT_TRUE(page->webView()->isVisible());
  const int step = QApplication::wheelScrollLines() * list->verticalScrollBar()->singleStep();
  ASSERT_GT(list->extentBefore(), 3 * step);
  ASSERT_GT(list->extentAfter(), 3 * step);

  const QPoint text(page->width() / 3, page->height() / 2);
  EXPECT_EQ(movedBy(page, text, kWheelDown, 1), step) << "over the page's text";
  EXPECT_EQ(movedBy(page, text, kWheelUp, 1), -step);
  page = pageInView();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(movedBy(page, QPoint(page->width() - 3, page->height() / 2), kWheelDown, 2), 2 * step)
      << "over the page beside its text";
  EXPECT_EQ(movedBy(list->viewport(), QPoint(3, list->viewport()->height() / 2), kWheelUp, 2), -2 * step)
      << "over the list's own margin";
  page = pageInView();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(movedBy(page, QPoint(page->width() / 3, page->height() / 2), kWheelRight, 2), 0)
      << "a sideways turn is the page's";
  EXPECT_EQ(movedBy(page, QPoint(page->width() / 3, page->height() / 2), kWheelLeft, 2), 0);

  // A user bubble scrolls the list as a page does.
  QWidget* viewport = list->viewport();
  QWidget* bubble = nullptr;
  for (QWidget* candidate : viewport->findChildren<QWidget*>(QStringLiteral("chatUserBubble"))) {
    const QPoint centre = candidate->mapTo(viewport, candidate->rect().center());
    if (candidate->isVisible() && viewport->rect().contains(centre)) bubble = candidate;
  }
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(movedBy(bubble, bubble->rect().center(), kWheelDown, 1), step);
}

// A reply whose leading prose is a page: the search counts its hits in the whole text, so the
// row holding the current hit shows that prose natively and marks the very hit it counted, in
// the prose and in the text below it; closing the search brings the page back.
TEST_F(ChatViewXvfbTest, SearchInAPageReply_MarksTheHitItCounted) {
  state->visibleConversation = QStringLiteral("c1");
  const QString content = QStringLiteral("苹果一号在前\n\n苹果二号在前\n\n```\nprint(1)\n```\n\n后面的苹果三号\n\n后面的苹果四号");
  state->history().replaceMessages({message(0), reply(1, content)});
  showView(QSize(900, 700));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  waitForPages();
  auto* row = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(1));
  ASSERT_NE(row, nullptr);
  auto* part = row->findChild<ReplyTextPart*>();
  ASSERT_NE(part, nullptr);
  InlineReplyWebText* page = part->page();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->isReady());
  ASSERT_FALSE(page->fallback()->isVisible());

  // The text block that shows exactly TEXT, in row coordinates.
  const auto blockArea = [&](const QString& text) {
    for (markdown::TextBlock* block : row->findChildren<markdown::TextBlock*>()) {
      if (block->isVisibleTo(row) && block->document().toPlainText() == text) {
        return QRect(block->mapTo(row, QPoint(0, 0)), block->size());
      }
    }
    return QRect();
  };
  struct Case {
    int hit;
    const char* text;
  };
  screen->searchOpen = true;
  screen->query = QStringLiteral("苹果");
  for (const Case& step : {Case{2, "后面的苹果三号"}, Case{0, "苹果一号在前"}, Case{3, "后面的苹果四号"}}) {
    screen->hit = step.hit;
    screen->notifyChanged();
    settle();
    ASSERT_TRUE(row->isSearchHit()) << step.hit;
    EXPECT_TRUE(page->isNativeShown()) << step.hit;
    EXPECT_TRUE(page->fallback()->isVisible()) << step.hit;
    const std::vector<QRectF> rects = row->searchHighlight()->matchRects();
    ASSERT_EQ(rects.size(), 1u) << step.hit;
    const QRect area = blockArea(QString::fromUtf8(step.text));
    ASSERT_TRUE(area.isValid()) << step.text;
    EXPECT_TRUE(area.contains(rects[0].center().toPoint())) << step.text;
  }
  screen->searchOpen = false;
  screen->notifyChanged();
  settle();
  EXPECT_FALSE(row->isSearchHit());
  EXPECT_FALSE(page->isNativeShown());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page->fallback()->isVisible() && page->webView()->isVisible(); }, 3000));
}

// A user's message shows in a page of its own inside its bubble, as wide as its text; the search
// counts its hits in that text and marks the counted one in the native text it brings back.
TEST_F(ChatViewXvfbTest, UserBubble_ShowsItsTextInAPageThatTheSearchMarksIn) {
  state->visibleConversation = QStringLiteral("c1");
  Json question = message(0);
  question["content"] = "香蕉一号\n还有香蕉二号";
  state->history().replaceMessages({question, reply(1, QStringLiteral("好的"))});
  showView(QSize(900, 700));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  auto* row = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(0));
  ASSERT_NE(row, nullptr);
  QWidget* bubble = row->findChild<QWidget*>(QStringLiteral("chatUserBubble"));
  ASSERT_NE(bubble, nullptr);
  auto* page = bubble->findChild<InlineReplyWebText*>();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isReady() || page->isFallbackShown(); }, 60000));
  ASSERT_FALSE(page->isFallbackShown());
  settle();
  EXPECT_FALSE(page->fallback()->isVisible());
  ASSERT_TRUE(page->reportedWidth().has_value());
  // As wide as its longer line and as tall as the page (plus the bubble's padding), not as wide as
  // the list; the row takes the page's height once the page has told it.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return bubble->width() == *page->reportedWidth() + 28 && bubble->height() == *page->reportedHeight() + 14;
  }, 3000)) << bubble->width() << "x" << bubble->height();
  EXPECT_LT(bubble->width(), row->width() / 2);

  screen->searchOpen = true;
  screen->query = QStringLiteral("香蕉");
  screen->hit = 1;
  screen->notifyChanged();
  settle();
  ASSERT_TRUE(row->isSearchHit());
  EXPECT_TRUE(page->isNativeShown());
  ASSERT_TRUE(page->fallback()->isVisible());
  const std::vector<QRectF> rects = row->searchHighlight()->matchRects();
  ASSERT_EQ(rects.size(), 1u);
  // The second hit is on the second line of the native text.
  const QRect text(page->fallback()->mapTo(row, QPoint(0, 0)), page->fallback()->size());
  EXPECT_TRUE(text.contains(rects[0].center().toPoint()));
  EXPECT_GT(rects[0].center().y(), text.center().y());
  screen->searchOpen = false;
  screen->notifyChanged();
  settle();
  EXPECT_FALSE(page->isNativeShown());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page->fallback()->isVisible() && page->webView()->isVisible(); }, 3000));
}

}  // namespace
}  // namespace halvex::testing

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace halvex::testing {
namespace {

bool turnServerWheel(QPoint global, unsigned button, int notches) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XTestFakeMotionEvent(display, -1, global.x(), global.y(), CurrentTime);
  XSync(display, False);
  // The pointer's arrival reaches the window before the wheel does.
  QTest::qWait(30);
  for (int notch = 0; notch < notches; ++notch) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace
}  // namespace halvex::testing

#if defined(__SANITIZE_ADDRESS__)
// The browser inside Qt WebEngine frees some of its own objects through a pointer to a type of
// another size, which AddressSanitizer reports inside the system library; only that check is off.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

int main(int argc, char** argv) {
  return halvex::testing::runBrowserTests(argc, argv, "halvex-chat-view-tests", halvex::testing::haveDisplay,
                                          [] { halvex::setReplyBrowserLibraryPath(QStringLiteral(HALVEX_REPLY_BROWSER_LIBRARY)); });
}
