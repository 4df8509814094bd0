// The reply's interactive parts on a real X server: the selection across blocks with real mouse
// and key events, the reply page in a real embedded browser (ready, fallback, refused
// navigation, no script and no remote loads from the reply), the table toolbar and the chart.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QWindow>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <cstring>
#include <functional>

#include "app/core/widgets/styled_button.h"
#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/markdown/reply_code_block.h"
#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/chat/reply/floating_card.h"
#include "app/features/chat/reply/inline_reply_web_text.h"
#include "app/features/chat/reply/interactive_chart.h"
#include "app/features/chat/reply/reply_preview_html.h"
#include "app/features/chat/reply/reply_browser.h"
#include "app/features/chat/reply/reply_selection.h"
#include "app/features/chat/reply/reply_table.h"
#include "app/features/chat/reply/reply_text_part.h"
#include "app/features/chat/reply/selection_actions.h"
#include "tests/support/scoped_environment.h"
#include "tests/features/chat/reply/reply_page_script.h"
#include "tests/support/browser_test_main.h"

namespace halvex {
namespace {

bool haveDisplay = false;

#define NEED_DISPLAY() \
  if (!haveDisplay) GTEST_SKIP() << "Xvfb is not available"

// A window with a reply body: one native view and the message's selection over it.
struct ReplyWindow {
  QWidget window;
  QWidget* body = nullptr;
  ReplyMarkdownView* view = nullptr;
  ReplySelection* selection = nullptr;
  QStringList quoted, asked, dropped;

  explicit ReplyWindow(const QString& markdown) {
    window.resize(700, 700);
    auto* column = new QVBoxLayout(&window);
    body = new QWidget(&window);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    view = new ReplyMarkdownView(body);
    bodyColumn->addWidget(view);
    column->addWidget(body);
    column->addStretch();
    selection = new ReplySelection(body, [this] {
      ReplySelection::Actions actions;
      actions.quote = [this](const QString& text) { quoted << text; };
      actions.ask = [this](const QString& text) { asked << text; };
      actions.drop = [this](const QString& text, QPoint) { dropped << text; };
      return actions;
    });
    view->setMarkdown(markdown);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->buildPendingBlocks();
    QTest::qWait(50);
  }
  // A left press that the toolkit never takes for the second half of a double click.
  void press(QWidget* target, const QPoint& at) {
    QTest::mousePress(target, Qt::LeftButton, {}, at, QApplication::doubleClickInterval() + 20);
  }
  template <typename T>
  std::vector<T*> blocks() const {
    std::vector<T*> out;
    for (T* found : body->findChildren<T*>()) out.push_back(found);
    return out;
  }
  // A point of BLOCK at its CHARACTER's position, in body coordinates.
  QPoint at(markdown::TextBlock* block, int character) const {
    QTextCursor cursor(&block->document());
    cursor.setPosition(character);
    const QTextLayout* layout = cursor.block().layout();
    const QTextLine line = layout->lineForTextPosition(character - cursor.block().position());
    const QPointF local(layout->position().x() + line.cursorToX(character - cursor.block().position()) + 1,
                        layout->position().y() + line.y() + line.height() / 2);
    return block->mapTo(body, local.toPoint());
  }
};

TEST(ReplySelectionXvfbTest, ADragFromAParagraphIntoATableCellCopiesTheLinesBetween) {
  NEED_DISPLAY();
  ReplyWindow reply(QStringLiteral("第一段落的文字\n\n第二段落\n\n| 甲 | 乙 |\n|---|---|\n| 丙 | 丁 |"));
  const auto texts = reply.blocks<markdown::TextBlock>();
  ASSERT_GE(texts.size(), 6u);
  markdown::TextBlock* first = texts[0];
  markdown::TextBlock* cellBing = texts[4];  // header 甲 乙, then 丙 丁
  ASSERT_EQ(cellBing->document().toPlainText(), QStringLiteral("丙"));
  reply.press(reply.body, reply.at(first, 2));
  QTest::mouseMove(reply.body, reply.at(texts[1], 1));
  QTest::mouseMove(reply.body, reply.at(cellBing, 1));
  QTest::mouseRelease(reply.body, Qt::LeftButton, {}, reply.at(cellBing, 1));
  // Paragraphs on their own lines, the cells of one row joined with nothing.
  EXPECT_EQ(reply.selection->selectedText(), QStringLiteral("段落的文字\n第二段落\n甲乙\n丙"));
  EXPECT_TRUE(first->hasSelectedRange());
  EXPECT_FALSE(texts[5]->hasSelectedRange());
  // A mouse release that leaves a selection shows the floating actions.
  ASSERT_TRUE(reply.selection->actions()->isShown());
  auto buttons = reply.selection->actions()->toolbar()->findChildren<StyledButton*>();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("添加到对话"));
  EXPECT_EQ(buttons[1]->text(), QStringLiteral("在侧边聊天中提问"));
  buttons[1]->click();
  EXPECT_EQ(reply.asked, QStringList{QStringLiteral("段落的文字\n第二段落\n甲乙\n丙")});
  EXPECT_FALSE(reply.selection->actions()->isShown());

  // Ctrl+C copies the same text; Shift+Down moves the end on to the next row.
  reply.body->setFocus();
  QTest::keyClick(reply.body, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("段落的文字\n第二段落\n甲乙\n丙"));
  // Shift+Up takes the end back to the header row, Shift+Down on to the row below again.
  QTest::keyClick(reply.body, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_FALSE(cellBing->hasSelectedRange());
  EXPECT_TRUE(reply.selection->selectedText().startsWith(QStringLiteral("段落的文字\n第二段落\n")));
  QTest::keyClick(reply.body, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_TRUE(cellBing->hasSelectedRange());
  EXPECT_TRUE(reply.selection->actions()->isShown());  // the key release shows them again
}

TEST(ReplySelectionXvfbTest, DragsRightPressesAndOutsideTaps) {
  NEED_DISPLAY();
  ReplyWindow reply(QStringLiteral("一段可以选择的文字，足够长。\n\n下一段"));
  auto* outside = new QLabel(QStringLiteral("外面"), &reply.window);
  reply.window.layout()->addWidget(outside);
  QTest::qWait(30);
  const auto texts = reply.blocks<markdown::TextBlock>();
  reply.press(reply.body, reply.at(texts[0], 1));
  QTest::mouseMove(reply.body, reply.at(texts[0], 6));
  QTest::mouseRelease(reply.body, Qt::LeftButton, {}, reply.at(texts[0], 6));
  const QString selected = reply.selection->selectedText();
  ASSERT_EQ(selected, QStringLiteral("段可以选择"));

  // A right press hides the actions and keeps the selection; its release shows nothing.
  QTest::mousePress(reply.body, Qt::RightButton, {}, reply.at(texts[1], 1));
  QTest::mouseRelease(reply.body, Qt::RightButton, {}, reply.at(texts[1], 1));
  EXPECT_FALSE(reply.selection->actions()->isShown());
  EXPECT_EQ(reply.selection->selectedText(), selected);

  // A drag from inside the selection, released far away, hands the text on and keeps it.
  reply.press(reply.body, reply.at(texts[0], 3));
  QTest::mouseMove(reply.body, reply.at(texts[1], 1) + QPoint(0, 40));
  QTest::mouseRelease(reply.body, Qt::LeftButton, {}, reply.at(texts[1], 1) + QPoint(0, 40));
  EXPECT_EQ(reply.dropped, QStringList{selected});
  EXPECT_EQ(reply.selection->selectedText(), selected);
  // Released within 5 pixels it is no drag.
  reply.press(reply.body, reply.at(texts[0], 3));
  QTest::mouseRelease(reply.body, Qt::LeftButton, {}, reply.at(texts[0], 3) + QPoint(3, 0));
  EXPECT_EQ(reply.dropped.size(), 1);

  // Reselect, then a primary press outside the message clears the selection and its actions.
  reply.press(reply.body, reply.at(texts[0], 1));
  QTest::mouseMove(reply.body, reply.at(texts[0], 6));
  QTest::mouseRelease(reply.body, Qt::LeftButton, {}, reply.at(texts[0], 6));
  ASSERT_TRUE(reply.selection->actions()->isShown());
  // A press on the floating actions themselves keeps it.
  reply.press(reply.selection->actions()->toolbar(), QPoint(2, 2));
  EXPECT_EQ(reply.selection->selectedText(), selected);
  reply.press(outside, QPoint(2, 2));
  EXPECT_TRUE(reply.selection->selectedText().isEmpty());
  EXPECT_FALSE(reply.selection->actions()->isShown());
  EXPECT_FALSE(texts[0]->hasSelectedRange());
}

TEST(ReplySelectionXvfbTest, ASelectionOverTenThousandLinesStaysQuick) {
  NEED_DISPLAY();
  QString code = QStringLiteral("```\n");
  for (int line = 0; line < 10000; ++line) code += QStringLiteral("line %1\n").arg(line);
  code += QStringLiteral("```\n\n尾段");
  ReplyWindow reply(code);
  const auto texts = reply.blocks<markdown::TextBlock>();
  QElapsedTimer timer;
  timer.start();
  reply.press(reply.body, QPoint(30, 60));
  QTest::mouseMove(reply.body, reply.at(texts.back(), 1));
  QTest::mouseRelease(reply.body, Qt::LeftButton, {}, reply.at(texts.back(), 1));
  EXPECT_TRUE(reply.selection->selectedText().contains(QStringLiteral("line 9999\n")));
  EXPECT_LT(timer.elapsed(), 3000);
}

// ---- the reply page

InlineReplyWebText* newPage(QWidget* parent, const QString& html, InlineReplyWebText::Options options = {}) {
  auto* fallback = new QLabel(QStringLiteral("备用"));
  auto* page = new InlineReplyWebText(html, fallback, std::move(options), parent);
  page->setGeometry(0, 0, 500, 200);
  return page;
}

// The browser's own view of a page, for what only the browser can tell.
QWebEngineView* engineView(InlineReplyWebText* page) { return qobject_cast<QWebEngineView*>(page->webView()); }

QVariant evaluate(QWidget* view, const QString& script) { return testing::evaluateInPage(view, script); }

// Starts the browser (its library, its processes and a renderer) with a page of the reply browser
// that is not a reply page: on a loaded machine that start alone can take longer than the 5 s a
// reply page has.
void warmBrowser() {
  QWidget holder;
  ReplyBrowser* browser = nullptr;
  bool answered = false;
  whenReplyBrowserReady(&holder, [&](ReplyBrowser* ready) {
    browser = ready;
    answered = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 60000));
  ASSERT_TRUE(browser);
  bool loaded = false;
  ReplyPageEvents events;
  events.loaded = [&](bool) { loaded = true; };
  ReplyBrowserPage* warm = browser->createPage(&holder, std::move(events));
  ASSERT_TRUE(warm);
  warm->load(QStringLiteral("<p>warm</p>"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return loaded; }, 60000));
}

TEST(InlineReplyWebTextXvfbTest, APageBecomesReadyReportsItsHeightAndFollowsUpdates) {
  NEED_DISPLAY();
  warmBrowser();
  QWidget window;
  window.resize(520, 400);
  ReplyPageLook look;
  InlineReplyWebText* page = newPage(&window, replyPreviewHtml(QStringLiteral("第一段\n\n第二段"), look));
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isReady(); }, 30000));
  EXPECT_FALSE(page->isFallbackShown());
  EXPECT_FALSE(page->fallback()->isVisible());
  const int height = *page->reportedHeight();
  EXPECT_GT(height, 20);
  EXPECT_EQ(page->heightForWidth(500), height);
  // The page is drawn in software: one drawn with OpenGL turns the window it is in into an OpenGL
  // surface that composites all its widgets at every frame.
  EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
  page->setHtml(replyPreviewHtml(QStringLiteral("第一段\n\n第二段\n\n第三段\n\n第四段"), look));
  EXPECT_TRUE(QTest::qWaitFor([&] { return page->reportedHeight() > height; }, 5000));
  // Once ready within 5 s the timer no longer switches it.
  QTest::qWait(InlineReplyWebText::kFallbackMilliseconds);
  EXPECT_FALSE(page->isFallbackShown());

  // A selection made in the page is copied by Ctrl+C.
  evaluate(page->webView(), QStringLiteral("getSelection().selectAllChildren(document.body.firstElementChild)"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isSelectionActive(); }, 5000));
  QGuiApplication::clipboard()->clear();
  page->webView()->setFocus();
  QTest::keyClick(page->webView()->focusProxy(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("第一段"); }, 5000));
}

TEST(InlineReplyWebTextXvfbTest, AHiddenPageGivesItsBrowserViewBackAndLoadsAgainWhenShown) {
  NEED_DISPLAY();
  warmBrowser();
  QWidget window;
  window.resize(520, 400);
  auto* conversation = new QWidget(&window);
  conversation->setGeometry(0, 0, 520, 400);
  InlineReplyWebText* page = newPage(conversation, replyPreviewHtml(QStringLiteral("离开又回来的一段文字"), {}));
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isReady(); }, 30000));
  ASSERT_TRUE(loadedReplyBrowser());
  EXPECT_EQ(loadedReplyBrowser()->livePages(), 1);

  // Hidden briefly (a quick look at another page) it keeps its view.
  conversation->hide();
  QTest::qWait(InlineReplyWebText::kHiddenReleaseMilliseconds / 2);
  conversation->show();
  QTest::qWait(InlineReplyWebText::kHiddenReleaseMilliseconds);
  EXPECT_TRUE(page->isReady());
  EXPECT_EQ(loadedReplyBrowser()->livePages(), 1);

  // Left for longer, the view goes and the native text stands in; nothing of the page is live.
  conversation->hide();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->webView() == nullptr; }, InlineReplyWebText::kHiddenReleaseMilliseconds * 3));
  EXPECT_EQ(loadedReplyBrowser()->livePages(), 0);
  EXPECT_FALSE(page->isReady());
  EXPECT_FALSE(page->isFallbackShown());
  EXPECT_TRUE(page->fallback()->isVisibleTo(page));

  // Back in view it loads again and becomes ready.
  conversation->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isReady(); }, 30000));
  EXPECT_FALSE(page->isFallbackShown());
  EXPECT_EQ(loadedReplyBrowser()->livePages(), 1);
}

TEST(InlineReplyWebTextXvfbTest, AReplyGoingWhileItsPageLoadsHearsNothingMoreFromIt) {
  NEED_DISPLAY();
  warmBrowser();
  QWidget window;
  window.resize(520, 300);
  window.show();
  for (int round = 0; round < 6; ++round) {
    InlineReplyWebText* page = newPage(&window, replyPreviewHtml(QStringLiteral("第 %1 段").arg(round), {}));
    page->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->webView() != nullptr; }, 10000));
    bool going = false;
    int heard = 0;
    QObject::connect(page, &InlineReplyWebText::shapeChanged, [&] { heard += going ? 1 : 0; });
    QTest::qWait(round * 15);  // at different points of the load
    going = true;
    delete page;
    EXPECT_EQ(heard, 0) << "round " << round;
  }
}

TEST(InlineReplyWebTextXvfbTest, APageThatNeverPaintsFallsBackAfterFiveSeconds) {
  NEED_DISPLAY();
  QWidget hidden;  // never shown: the page cannot paint
  // Counted from before the page exists: creating the first web view can itself take seconds on a
  // loaded machine, and the page's 5 s start inside its constructor.
  QElapsedTimer timer;
  timer.start();
  InlineReplyWebText* page = newPage(&hidden, replyPreviewHtml(QStringLiteral("文字"), {}));
  EXPECT_FALSE(page->isFallbackShown());
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isFallbackShown(); }, 30000));
  EXPECT_GE(timer.elapsed(), InlineReplyWebText::kFallbackMilliseconds);
  EXPECT_EQ(page->webView(), nullptr);
}

TEST(InlineReplyWebTextXvfbTest, PageMessagesAreCheckedAndAHeightOver3000FallsBack) {
  NEED_DISPLAY();
  QWidget hidden;
  QStringList shown;
  InlineReplyWebText::Options options;
  options.copyShortcutEnabled = false;
  options.onShowSelection = [&](const QString& text, const QRect&) { shown << text; };
  InlineReplyWebText* page = newPage(&hidden, replyPreviewHtml(QStringLiteral("文字"), {}), options);
  // The view is made once the browser is ready; a range is placed in it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->webView() != nullptr; }, 30000));
  page->handlePageMessage(QStringLiteral("replyRange"), {QStringLiteral("a"), 1, 2, 3});
  page->handlePageMessage(QStringLiteral("replyRange"), {1, 1, 2, 3, 4});
  EXPECT_TRUE(shown.isEmpty());
  page->handlePageMessage(QStringLiteral("replyRange"), {QStringLiteral("a"), 1, 2.5, 3, 4});
  EXPECT_EQ(shown, QStringList{QStringLiteral("a")});
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  page->handlePageMessage(QStringLiteral("replyCopy"), {QStringLiteral("x")});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));  // the shortcut is off
  for (const QVariant& bad : {QVariant(0), QVariant(-4), QVariant(qQNaN()), QVariant(QStringLiteral("9"))}) {
    page->handlePageMessage(QStringLiteral("replyHeight"), {bad, QVariant()});
  }
  EXPECT_FALSE(page->reportedHeight());
  page->handlePageMessage(QStringLiteral("replyPainted"), {});
  page->handlePageMessage(QStringLiteral("replyHeight"), {3000.0, QVariant()});
  EXPECT_EQ(page->reportedHeight(), 3000);
  EXPECT_FALSE(page->isFallbackShown());
  page->handlePageMessage(QStringLiteral("replyHeight"), {3000.2, QVariant()});
  EXPECT_TRUE(page->isFallbackShown());
}

TEST(InlineReplyWebTextXvfbTest, ThePageRunsNoScriptLoadsNothingAndNeverNavigates) {
  NEED_DISPLAY();
  QTcpServer remote;
  ASSERT_TRUE(remote.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&remote, &QTcpServer::newConnection, [&] { ++connections; });
  const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(remote.serverPort());
  // Through the writer, and straight into the page as if a writer had let it through.
  const QString reply = QStringLiteral("<script>document.title='pwned'</script> [a](javascript:document.title='pwned') ![x](%1a.png)")
                            .arg(address);
  const QString raw = QStringLiteral(
                          "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                          "'none'; style-src 'unsafe-inline'\"></head><body><p>文字</p><script>document.title='pwned'</script>"
                          "<img src=\"%1b.png\" onerror=\"document.title='pwned'\"><a id=\"go\" href=\"%1c\">链接</a>"
                          "<a id=\"js\" href=\"javascript:document.title='pwned'\">js</a></body></html>")
                          .arg(address);
  QWidget window;
  window.resize(520, 500);
  InlineReplyWebText* written = newPage(&window, replyPreviewHtml(reply, {}));
  InlineReplyWebText* page = newPage(&window, raw);
  page->move(0, 220);
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return written->isReady() && page->isReady(); }, 15000))
      << written->isReady() << written->isFallbackShown() << page->isReady() << page->isFallbackShown();
  const QUrl before = engineView(page)->url();
  // Pushed content is held to the same rules as the first load.
  page->setHtml(raw + QStringLiteral("<img src=\"%1d.png\" onerror=\"document.title='pwned'\">").arg(address));
  QTest::qWait(300);
  evaluate(page->webView(), QStringLiteral("document.getElementById('go').click(); document.getElementById('js').click()"));
  evaluate(page->webView(), QStringLiteral("location.href = '%1e'").arg(address));
  QTest::mouseClick(page->webView()->focusProxy(), Qt::LeftButton, {}, QPoint(20, 60));
  QTest::qWait(1500);
  for (InlineReplyWebText* each : {written, page}) {
    ASSERT_TRUE(each->webView());
    EXPECT_NE(evaluate(each->webView(), QStringLiteral("document.title")).toString(), QStringLiteral("pwned"));
  }
  EXPECT_EQ(engineView(page)->url(), before);
  EXPECT_FALSE(page->isFallbackShown());
  EXPECT_EQ(connections, 0);
  EXPECT_FALSE(replyPreviewHtml(reply, {}).contains(QStringLiteral("href=\"javascript")));
  EXPECT_FALSE(replyPreviewHtml(reply, {}).contains(QStringLiteral("<script")));
}

// Runs the event loop until DONE holds or LIMIT_MS passed; answers the longest single pass, so
// a test can tell a busy window from a frozen one.
qint64 longestPassUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer total;
  total.start();
  qint64 longest = 0;
  while (!done() && total.elapsed() < limitMs) {
    QElapsedTimer pass;
    pass.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    longest = std::max(longest, pass.elapsed());
  }
  return longest;
}

TEST(InlineReplyWebTextXvfbTest, ALargePageLoadsWholeAndA3MbReplyIsNativeAtOnce) {
  NEED_DISPLAY();
  // 40 kB of text the page holds but does not show: one load takes it all (a lead that fits the
  // page's 3000 pixels is smaller).
  const QString hidden(40'000, QLatin1Char('x'));
  const QString raw = QStringLiteral("<!doctype html><html><head></head><body><p>可见的文字</p>"
                                     "<p style=\"display:none\">%1</p></body></html>")
                          .arg(hidden);
  // A 3 MB reply of plain prose: the whole of it is the lead, far past what one load takes and
  // far taller than a page may be.
  QString reply;
  while (reply.size() < 3'000'000) reply += QStringLiteral("这一段是很长的回复里的普通文字，没有任何标记。\n\n");
  QWidget window;
  window.resize(520, 500);
  InlineReplyWebText* page = newPage(&window, raw);
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isReady() || page->isFallbackShown(); }, 15000));
  ASSERT_TRUE(page->isReady());
  EXPECT_LT(*page->reportedHeight(), 200);
  EXPECT_EQ(evaluate(page->webView(), QStringLiteral("document.body.textContent.length")).toInt(), 40'000 + 5);

  auto* part = new ReplyTextPart([](QWidget* parent) { return new ReplyMarkdownView(parent); }, &window);
  part->setGeometry(0, 220, 500, 260);
  part->setPage(ReplyTextPart::PageSetup{});
  part->setText(reply);
  part->show();
  ASSERT_TRUE(part->page());
  // Native from the start, selectable with the rest of the reply; no browser page is made.
  EXPECT_TRUE(part->page()->isFallbackShown());
  EXPECT_EQ(part->page()->webView(), nullptr);
  EXPECT_FALSE(part->page()->fallback()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(part->leadFallback()->markdown(), reply);
  // Busy is fine, frozen is not: no pass of the event loop took seconds while it builds.
  EXPECT_LT(longestPassUntil([&] { return !part->leadFallback()->hasPendingBlocks(); }, 20000), 2000);
}

// ---- tables and charts

TEST(ReplyTableXvfbTest, TheToolbarFollowsThePointerWithThe160MsRule) {
  NEED_DISPLAY();
  QWidget window;
  window.resize(600, 400);
  auto* view = new ReplyMarkdownView(&window);
  view->setGeometry(20, 80, 560, 300);
  view->setTableActions({});
  view->setMarkdown(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |"));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* table = view->findChild<markdown::TableBlock*>();
  auto* actions = table->findChild<ReplyTableActions*>();
  ASSERT_TRUE(actions);
  actions->show();
  ASSERT_TRUE(actions->isToolbarShown());
  const QRect toolbar = actions->toolbar()->geometry();
  // On the drawn grid's corner, not on the wider block's; a grid narrower than the toolbar
  // keeps the toolbar's left on the table's left.
  ASSERT_LT(table->grid()->width(), table->width());
  const int gridRight = table->grid()->mapTo(table, QPoint(table->grid()->width(), 0)).x();
  const QPoint tableTopRight = table->mapTo(&window, QPoint(std::max(gridRight, toolbar.width()), 0));
  EXPECT_EQ(toolbar.right() + 1, tableTopRight.x());
  EXPECT_EQ(toolbar.bottom() + 1 + ReplyTableActions::kGap, tableTopRight.y());
  const auto buttons = actions->toolbar()->findChildren<StyledButton*>();
  ASSERT_EQ(buttons.size(), 3);
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("添加到对话"));
  EXPECT_FALSE(buttons[0]->isEnabled());  // no table callback
  EXPECT_EQ(buttons[1]->text(), QStringLiteral("放大"));
  EXPECT_EQ(buttons[2]->text(), QStringLiteral("下载"));
  // Leaving the table and reaching the toolbar within 160 ms keeps it.
  actions->leave();
  QTest::qWait(80);
  actions->show();
  QTest::qWait(200);
  EXPECT_TRUE(actions->isToolbarShown());
  actions->leave();
  QTest::qWait(ReplyTableActions::kHideDelayMs + 80);
  EXPECT_FALSE(actions->isToolbarShown());
  // The enlarged table is the plain renderer's, without a toolbar of its own.
  actions->expand();
  ASSERT_TRUE(actions->dialog());
  const auto enlarged = actions->dialog()->findChildren<markdown::TableBlock*>();
  ASSERT_EQ(enlarged.size(), 1);
  EXPECT_EQ(enlarged[0]->findChild<ReplyTableActions*>(), nullptr);
  actions->dialog()->close();
}

TEST(ReplyTableXvfbTest, ATableOfTwoThousandRowsBuildsInTurnsAndKeepsItsWholeSource) {
  NEED_DISPLAY();
  QString source = QStringLiteral("| 序号 | 名称 | 数量 |\n|---|---|---:|");
  for (int row = 0; row < 2000; ++row) source += QStringLiteral("\n| %1 | 第 %1 行 | %2 |").arg(row).arg(row * 3);
  QWidget window;
  window.resize(600, 500);
  auto* view = new ReplyMarkdownView(&window);
  view->setGeometry(10, 60, 560, 420);
  QStringList added;
  view->setTableActions([&](const QString& text) { added << text; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  view->setMarkdown(QStringLiteral("前言\n\n> ") + QString(source).replace(QLatin1Char('\n'), QStringLiteral("\n> ")));
  const qint64 longest = longestPassUntil([&] { return !view->hasPendingBlocks(); }, 60000);
  EXPECT_FALSE(view->hasPendingBlocks());
  EXPECT_LT(longest, 2000);
  auto* table = view->findChild<markdown::TableBlock*>();
  ASSERT_TRUE(table);
  auto* actions = table->findChild<ReplyTableActions*>();
  ASSERT_TRUE(actions);
  actions->show();
  const auto buttons = actions->toolbar()->findChildren<StyledButton*>();
  ASSERT_EQ(buttons.size(), 3);
  buttons[0]->click();
  // Out of the quote, without its markers, every row.
  EXPECT_EQ(added, QStringList{source});
}

TEST(InteractiveChartXvfbTest, SortingTappingAndBars) {
  NEED_DISPLAY();
  auto chart = ChartData::parse(QStringLiteral("{\"title\":\"销量\",\"values\":{\"甲\":3,\"乙\":12,\"丙\":-6}}"));
  ASSERT_TRUE(chart);
  InteractiveChart view(*chart);
  view.resize(400, view.heightForWidth(400));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(view.sortButton()->toolTip(), QStringLiteral("按数值排序"));
  view.sortButton()->click();
  EXPECT_EQ(view.sortButton()->toolTip(), QStringLiteral("恢复原顺序"));
  EXPECT_EQ(view.displayRows().front().first, QStringLiteral("乙"));
  EXPECT_EQ(view.displayRows().back().first, QStringLiteral("丙"));
  // A tap on a row shows its exact value; the selection survives sorting; a second tap clears it.
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.rowRect(0).center());
  ASSERT_TRUE(view.detailLabel()->isVisible());
  EXPECT_EQ(view.detailLabel()->text(), QStringLiteral("乙 · 12.0"));
  view.sortButton()->click();
  EXPECT_EQ(view.displayRows().front().first, QStringLiteral("甲"));
  EXPECT_EQ(view.selectedLabel(), QStringLiteral("乙"));
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.rowRect(1).center());
  EXPECT_FALSE(view.detailLabel()->isVisible());
  // A negative value splits every bar area around its centre.
  EXPECT_EQ(view.barSpan(12, 200), std::make_pair(100.0, 100.0));
  EXPECT_EQ(view.barSpan(-6, 200), std::make_pair(50.0, 50.0));
  EXPECT_EQ(view.barSpan(0, 200), std::make_pair(0.0, 0.0));
  InteractiveChart positive(*ChartData::parse(QStringLiteral("{\"title\":\"\",\"values\":{\"a\":2,\"b\":4}}")));
  EXPECT_EQ(positive.barSpan(2, 200), std::make_pair(0.0, 100.0));
  InteractiveChart zeros(*ChartData::parse(QStringLiteral("{\"title\":\"\",\"values\":{\"a\":0,\"b\":0}}")));
  EXPECT_EQ(zeros.barSpan(0, 200), std::make_pair(0.0, 0.0));
}

TEST(InteractiveChartXvfbTest, ChartBlocksBecomeChartsAndInvalidOnesStayCode) {
  NEED_DISPLAY();
  registerReplyCharts();
  QString fortyNineValues = QStringLiteral("{\"title\":\"t\",\"values\":{\"v0\":0");
  for (int value = 1; value < 49; ++value) fortyNineValues += QStringLiteral(",\"v%1\":%1").arg(value);
  fortyNineValues += QStringLiteral("}}\n");
  ReplyMarkdownView view;
  view.resize(500, 600);
  view.setMarkdown(QStringLiteral("```halvex-chart\n{\"title\":\"t\",\"values\":{\"a\":1}}\n```\n\n"
                                  "```halvex-chart\n{\"title\":\"t\",\"values\":{\"a\":1e309}}\n```\n\n"
                                  "```Halvex-Chart\n{\"title\":\"t\",\"values\":{\"a\":1}}\n```\n\n"
                                  "```halvex-chart\n{\"title\":\"t\",\"values\":{\"a\":NaN}}\n```\n\n"
                                  "```halvex-chart\n") + fortyNineValues + QStringLiteral("```"));
  EXPECT_EQ(view.findChildren<InteractiveChart*>().size(), 1);
  EXPECT_EQ(view.findChildren<markdown::ReplyCodeBlock*>().size(), 4);
}

}  // namespace
}  // namespace halvex

#if defined(__SANITIZE_ADDRESS__)
// The browser inside Qt WebEngine frees some of its own objects through a pointer to a type of
// another size, which AddressSanitizer reports as a type mismatch inside the system library at
// the first page that goes. Only that one check is off, and only in this program, which runs the
// browser; every other report still fails it.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

int main(int argc, char** argv) {
  return halvex::testing::runBrowserTests(argc, argv, "halvex-reply-tests", halvex::haveDisplay,
                                          [] { halvex::setReplyBrowserLibraryPath(QStringLiteral(HALVEX_REPLY_BROWSER_LIBRARY)); });
}
