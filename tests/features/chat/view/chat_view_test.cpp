/*
 * Drives the chat view through the fixture's forwarding screen state and the scripted service.
 * Most tests fill the workspace state's history, composer or turn engine, show the view and let
 * the event loop settle. They then read back rows, widgets, notices, the error line or the
 * requests the service received. Changes reach the view through workspace change signals, the
 * history's own change signal or a direct refresh, and several tests check which rows are rebuilt
 * and which keep their widgets. Reply actions are driven through the view's actions object, and a
 * few plain tests check the file-link menu and the pane colour rule without a view.
 */
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <QClipboard>
#include <QTextEdit>
#include <QGuiApplication>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <QWheelEvent>

#include "app/features/images/generation_modes.h"
#include "app/core/media/media_job_status.h"
#include "app/features/media/generated_media_reply.h"
#include "app/features/composer/text_edit_draft.h"
#include "app/session/conversation_list.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/features/chat/message/chat_message.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/chat/view/chat_message_rows.h"
#include "app/features/chat/view/chat_reply_actions.h"
#include "app/features/chat/message/file_link_menu.h"
#include "app/features/desktop/open_with_dialog.h"
#include "tests/support/scoped_environment.h"
#include "app/session/turn_engine.h"
#include "app/session/turn_engine.h"
#include "app/features/workspace_pages.h"
#include "tests/features/chat/view/chat_view_fixture.h"

namespace halvex::testing {
namespace {

// A loading conversation id shows the spinner. Clearing it and the visible conversation gives the
// welcome page. A visible id with no messages gives the conversation state with its empty label,
// and messages hide that label.
TEST_F(ChatViewTest, ContentStates_LoadingThenWelcomeThenConversationWithItsEmptyText) {
  state->history().loadingConversation = QStringLiteral("c1");
  state->visibleConversation = QStringLiteral("c1");
  showView();
  EXPECT_EQ(view->contentState(), ChatContentState::Loading);
  EXPECT_TRUE(view->spinner()->isVisible());

  state->history().loadingConversation.reset();
  state->visibleConversation.clear();
  changed();
  EXPECT_EQ(view->contentState(), ChatContentState::Welcome);
  EXPECT_FALSE(view->spinner()->isVisible());

  state->visibleConversation = QStringLiteral("c1");
  changed();
  EXPECT_EQ(view->contentState(), ChatContentState::Conversation);
  EXPECT_TRUE(view->emptyLabel()->isVisible());
  EXPECT_EQ(view->emptyLabel()->text(), QStringLiteral("此任务暂无已保存的消息"));

  setMessages(4);
  changed();
  EXPECT_FALSE(view->emptyLabel()->isVisible());
  EXPECT_EQ(view->history()->rowCount(), 4);
  // The new conversation with messages is a conversation too, not the welcome page.
  state->visibleConversation.clear();
  changed();
  EXPECT_EQ(view->contentState(), ChatContentState::Conversation);
}

// A stream announces every event as a change; those of one pass of the event loop are shown
// together, and none of them is lost.
// The image section is listed nowhere in the sidebar: the welcome page's mode buttons lead there.
TEST_F(ChatViewTest, Welcome_OffersTheImageMode_WhichASecondPressLeaves) {
  // The mode button is found by its shown text. The first press sets both the navigation's
  // generation mode and the buttons' current mode to Image, and the second press returns both to
  // Chat.
  showView(QSize(900, 700));
  ASSERT_EQ(view->contentState(), ChatContentState::Welcome);
  auto* modes = view->findChild<GenerationModes*>(QStringLiteral("welcomeGenerationModes"));
  ASSERT_NE(modes, nullptr);
  EXPECT_TRUE(modes->isVisibleTo(view.get()));
  QAbstractButton* image = nullptr;
  for (auto* button : modes->findChildren<QAbstractButton*>()) {
    if (button->text() == QStringLiteral("图片生成")) image = button;
  }
  ASSERT_NE(image, nullptr);
  image->click();
  settle();
  EXPECT_EQ(screen->navigation().generationMode(), WorkspaceSection::Image);
  EXPECT_EQ(modes->currentMode(), WorkspaceSection::Image);
  image->click();
  settle();
  EXPECT_EQ(screen->navigation().generationMode(), WorkspaceSection::Chat);
  EXPECT_EQ(modes->currentMode(), WorkspaceSection::Chat);
}

TEST_F(ChatViewTest, Welcome_SideMarginsFollowTheWidthAndTheColumnScrollsWhenShort) {
  // A composer of a known height under the slogan.
  const WorkspacePageBuilders before = WorkspacePageBuilders::registered();
  // Replaces the registered composer builder with one that adds a plain widget at least 240 px
  // tall, so the welcome column's height is known; the earlier builders are kept in before and put
  // back at the end.
  WorkspacePageBuilders::registered().composer = [](WorkspaceScreenState&, bool, QWidget* slot) -> QWidget* {
    auto* composer = new QWidget(slot);
    composer->setMinimumHeight(240);
    slot->layout()->addWidget(composer);
    return composer;
  };
  showView(QSize(900, 700));
  ASSERT_EQ(view->contentState(), ChatContentState::Welcome);
  auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("welcomeScroll"));
  auto* slogan = view->findChild<QLabel*>(QStringLiteral("welcomeSlogan"));
  ASSERT_NE(scroll, nullptr);
  ASSERT_NE(slogan, nullptr);
  const auto sideMargin = [&] { return slogan->parentWidget()->layout()->contentsMargins().left(); };
  // At 900 px wide the slogan's column has 32 px side margins and nothing to scroll; 600 px
  // narrows the margin to 18, while 620 px already brings back 32.
  EXPECT_EQ(sideMargin(), 32);
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
  view->resize(600, 700);
  settle();
  EXPECT_EQ(sideMargin(), 18);
  view->resize(620, 700);
  settle();
  EXPECT_EQ(sideMargin(), 32);
  // Too short for the slogan and the composer: the column scrolls instead of squeezing them.
  view->resize(620, 160);
  settle();
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  EXPECT_GE(slogan->height(), slogan->sizeHint().height());
  // The view built with the test builder is destroyed before the registry is restored, so no view
  // outlives the builder it was made with.
  view.reset();
  WorkspacePageBuilders::registered() = before;
}

// Ten change signals below are sent with no pass of the event loop between them; the one settle
// afterwards must show the final state of 12 rows, with row 11 built from message 11's text.
TEST_F(ChatViewTest, ChangesOfOnePass_AreShownTogether_TheLastOneWins) {
  state->visibleConversation = QStringLiteral("c1");
  setMessages(2);
  showView();
  ASSERT_EQ(view->history()->rowCount(), 2);
  for (int count = 3; count <= 12; ++count) {
    setMessages(count);
    emit state->changed();
  }
  screen->notifyChanged();
  settle();
  EXPECT_EQ(view->history()->rowCount(), 12);
  ASSERT_NE(view->history()->rowWidget(11), nullptr);
  auto* last = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(11));
  ASSERT_NE(last, nullptr);
  ASSERT_NE(last->message(), nullptr);
  EXPECT_EQ(last->message()->inputs().content, QString::fromStdString(message(11)["content"].get<std::string>()));

  // A refresh asked for directly shows the state at once; later changes still come through.
  setMessages(13);
  // refresh() rebuilds without waiting for the event loop, which is why the count is checked with
  // no settle in between.
  view->refresh();
  EXPECT_EQ(view->history()->rowCount(), 13);
  setMessages(14);
  changed();
  EXPECT_EQ(view->history()->rowCount(), 14);
}

TEST_F(ChatViewTest, WelcomeName_NoneSignedOut_ThenUserNameNicknameOrFriend) {
  // With no token the welcome name is empty. With a token and a user id it falls back to the
  // default name, a nickname overrides that, and a userName in the personalization overrides the
  // nickname.
  EXPECT_EQ(welcomeUserName(*state), std::nullopt);
  api.setToken(QStringLiteral("tok"));
  state->userId = QStringLiteral("u1");
  EXPECT_EQ(welcomeUserName(*state), QStringLiteral("朋友"));
  state->nickname = QStringLiteral("小明");
  EXPECT_EQ(welcomeUserName(*state), QStringLiteral("小明"));
  state->personalization = Json{{"userName", "阿福"}};
  EXPECT_EQ(welcomeUserName(*state), QStringLiteral("阿福"));
}

TEST_F(ChatViewTest, DropWithoutFiles_SetsTheErrorLine) {
  state->visibleConversation = QStringLiteral("c1");
  showView();
  // dropNothing stands for a drop that carries neither files nor text: it writes the error line
  // and leaves the hover layer off.
  view->dropNothing();
  EXPECT_EQ(state->errorLine(), QStringLiteral("无法读取拖入的内容，请拖入文件或选中的文字"));
  EXPECT_FALSE(view->isDropHovering());
}

TEST_F(ChatViewTest, DroppedFiles_AreAddedWhileAReplyStreams_NotDuringAnotherOperation) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("说明.txt"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("hello");
  file.close();
  state->visibleConversation = QStringLiteral("c1");
  showView();

  // Setting performing alone blocks adding files, so the dropped file never reaches the composer.
  state->performing = true;
  EXPECT_FALSE(view->canAddFiles());
  view->dropFiles({path});
  settle();
  EXPECT_TRUE(state->composer().files()->empty());

  // With isStreaming set, files are accepted even though performing is still true. Reading runs
  // asynchronously, so the test waits until the file is in the composer and reading has ended.
  screen->isStreaming = true;
  EXPECT_TRUE(view->canAddFiles());
  view->dropFiles({path});
  ASSERT_TRUE(spinUntil([&] { return !state->composer().files()->empty() && !state->isReadingFiles(); }));
  EXPECT_EQ(state->composer().files()->front().name, QStringLiteral("说明.txt"));
  EXPECT_EQ(state->composer().files()->front().bytes, QByteArray("hello"));

  // While files are read the target takes no more.
  state->setReadingFiles(true);
  EXPECT_FALSE(view->canAddFiles());
}

TEST_F(ChatViewTest, TooManyFiles_ShowTheLimitSentenceAndReadingEnds) {
  QTemporaryDir folder;
  QStringList paths;
  // Five one-byte files, one more than the four a message may carry.
  for (int index = 0; index < 5; ++index) {
    paths << folder.filePath(QStringLiteral("f%1.txt").arg(index));
    QFile file(paths.back());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  state->visibleConversation = QStringLiteral("c1");
  showView();
  // The whole batch is refused: the limit sentence goes to the error line, the reading flag is
  // cleared again and none of the five files is added.
  runTask(view->addFiles(paths));
  EXPECT_EQ(state->errorLine(), QStringLiteral("每条消息最多可添加 4 个附件"));
  EXPECT_FALSE(state->isReadingFiles());
  EXPECT_TRUE(state->composer().files()->empty());
}

TEST_F(ChatViewTest, LatestButton_ScrollingAwayShowsItAndStopsFollowing_ScrollingToTheEndHidesIt) {
  state->visibleConversation = QStringLiteral("c1");
  // 120 messages make the list taller than the viewport, so the view opens at its end with nothing
  // left after the viewport.
  setMessages(120);
  showView();
  HistoryViewport* list = view->history();
  ASSERT_GT(list->maxScrollOffset(), 0);
  EXPECT_EQ(list->extentAfter(), 0);
  EXPECT_FALSE(screen->latestButtonShown);

  // Moving 400 px up from the end stops following the latest message and shows the latest button.
  list->verticalScrollBar()->setValue(list->scrollOffset() - 400);
  settle();
  EXPECT_FALSE(screen->followLatest);
  EXPECT_TRUE(screen->latestButtonShown);
  EXPECT_TRUE(view->latestButton()->isVisible());

  // A reply that grows while the user reads above does not pull the list down.
  const int first = list->firstVisibleRow();
  const int top = list->rowViewportTop(first);
  // Appending while the user is scrolled up must keep the first visible row at the same viewport
  // top, so the new content lies after the viewport.
  editMessages([&](std::vector<Json>& shown) { shown.push_back(message(120)); });
  changed();
  EXPECT_EQ(list->firstVisibleRow(), first);
  EXPECT_EQ(list->rowViewportTop(first), top);
  EXPECT_GT(list->extentAfter(), 0);

  // Scrolling to the maximum offset turns following back on and hides the button.
  list->verticalScrollBar()->setValue(list->maxScrollOffset());
  settle();
  EXPECT_TRUE(screen->followLatest);
  EXPECT_FALSE(screen->latestButtonShown);

  // Pressing the button follows the end again.
  list->verticalScrollBar()->setValue(0);
  settle();
  // The button press jumps to the end. The next appended message then keeps the list at its end,
  // with extentAfter 0.
  view->latestButton()->click();
  settle();
  EXPECT_TRUE(screen->followLatest);
  EXPECT_EQ(list->extentAfter(), 0);
  editMessages([&](std::vector<Json>& shown) { shown.push_back(message(121)); });
  changed();
  EXPECT_EQ(list->extentAfter(), 0);
}

TEST_F(ChatViewTest, ScrollingUpNearTheTop_LoadsTheEarlierPageOnce_WithoutMovingWhatIsRead) {
  Json earlier = Json::array();
  for (int index = 0; index < 50; ++index) earlier.push_back(message(index, "e"));
  // The earlier page answers after 50 ms, so the scroll steps below happen while its request is
  // still open and must not send a second one.
  service.on("GET", "/api/v1/conversations/c1/messages").delay(50ms).data(earlier);
  state->visibleConversation = QStringLiteral("c1");
  std::vector<Json> page;
  for (int index = 0; index < 50; ++index) page.push_back(message(index));
  state->installHistory(std::move(page));
  showView();
  HistoryViewport* list = view->history();
  // Up to 150 px below the top, then one more step up.
  list->scrollToOffset(150 + 60);
  settle();
  list->verticalScrollBar()->setValue(150);
  list->verticalScrollBar()->setValue(140);
  // The first visible row's id and viewport top are noted before the page arrives. After the 50
  // earlier messages go in front, that row sits 50 indexes further down but at the same top.
  const int first = list->firstVisibleRow();
  const QString firstId = QString::fromStdString(messages()[first]["id"].get<std::string>());
  const int top = list->rowViewportTop(first);
  ASSERT_TRUE(spinUntil([&] { return messages().size() == 100u; }));
  settle();
  EXPECT_EQ(service.requests("GET", "/api/v1/conversations/c1/messages").size(), 1u);
  // The request asks for the messages before the oldest one loaded, m0.
  EXPECT_EQ(service.requests("GET", "/api/v1/conversations/c1/messages")[0].query("before"), "m0");
  EXPECT_FALSE(screen->followLatest);
  const int moved = list->firstVisibleRow();
  EXPECT_EQ(QString::fromStdString(messages()[moved]["id"].get<std::string>()), firstId);
  EXPECT_EQ(list->rowViewportTop(moved), top);
}

// Switching from a long conversation, paged and scrolled up, to a short one: the short one's
// rows replace the long one's before anything is laid out, so no row of the long history is
// built from the short one's messages (its jump to the end used to do exactly that).
TEST_F(ChatViewTest, SwitchingFromAPagedLongConversationToAShortOne_ShowsOnlyTheShortOnesRows) {
  // Both conversations are served from stored histories. Long's 130 messages come 50 at a time, so
  // two earlier pages load all of them.
  service.on("GET", "/api/v1/conversations/long/messages").history(storedMessages(130, "L"));
  service.on("GET", "/api/v1/conversations/short/messages").history(storedMessages(6, "S"));
  struct Case {
    const char* name;
    int earlierPages;
    int pageUps;
  };
  const std::vector<Case> cases = {
      {"the newest page, paged up", 0, 6},
      {"every page loaded, paged up", 2, 8},
      {"every page loaded, at the end", 2, 0},
  };
  showView();
  HistoryViewport* list = view->history();
  // Each case opens long, optionally loads earlier pages and presses Page Up, then opens short.
  // Short must end with exactly six rows, all built, at its end, each showing its own message's
  // text.
  for (const Case& step : cases) {
    selectConversation("long");
    ASSERT_EQ(messages().size(), 50u) << step.name;
    for (int page = 0; page < step.earlierPages; ++page) runTask(state->history().loadEarlier());
    settle();
    for (int press = 0; press < step.pageUps; ++press) {
      QTest::keyClick(list, Qt::Key_PageUp);
      settle();
    }
    selectConversation("short");
    ASSERT_EQ(messages().size(), 6u) << step.name;
    EXPECT_EQ(list->rowCount(), 6) << step.name;
    EXPECT_EQ(list->extentAfter(), 0) << step.name;
    EXPECT_EQ(list->liveRowCount(), 6) << step.name;
    for (int index = 0; index < 6; ++index) {
      EXPECT_EQ(shownContent(index), QString::fromStdString(messages()[index]["content"].get<std::string>()))
          << step.name << " row " << index;
    }
  }
}

// The reader pages up faster than a slow service answers. Every page still comes: a page put in
// front keeps the reader's place (also when the first visible row is a user message, whose key
// moves with it), and a step up at the very top still asks for the next page.
TEST_F(ChatViewTest, PagingUpAgainstASlowService_ReachesTheFirstMessage) {
  // Of 130 stored messages, the first load holds m80 to m129, the page before m80 brings m30 to
  // m79, and the page before m30 brings the last 30, after which none remains. Each answer takes
  // 150 ms.
  service.on("GET", "/api/v1/conversations/long/messages").delay(150ms).history(storedMessages(130));
  showView();
  selectConversation("long");
  ASSERT_EQ(messages().size(), 50u);
  HistoryViewport* list = view->history();
  const auto wheelUp = [&] {
    QWheelEvent event(QPointF(100, 100), list->viewport()->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list->viewport(), &event);
  };
  QElapsedTimer clock;
  clock.start();
  // Page Up presses and wheel steps alternate every 20 ms until all 130 messages are loaded and
  // the list sits at offset 0; the 20 s bound ends the loop if paging stops.
  for (int step = 0; (messages().size() < 130 || list->scrollOffset() > 0) && clock.elapsed() < 20000; ++step) {
    if (step % 2 == 0) {
      QTest::keyClick(list, Qt::Key_PageUp);
    } else {
      wheelUp();
    }
    spinUntil([] { return false; }, 20ms);
  }
  settle();
  EXPECT_EQ(messages().size(), 130u);
  std::vector<std::string> befores;
  for (const auto& request : service.requests("GET", "/api/v1/conversations/long/messages")) {
    if (const auto before = request.query("before")) befores.push_back(*before);
  }
  // One request per earlier page: none is repeated while a slow one is open, and none is skipped
  // at the top.
  EXPECT_EQ(befores, (std::vector<std::string>{"m80", "m30"}));
  EXPECT_FALSE(state->history().hasEarlier);
  EXPECT_EQ(list->scrollOffset(), 0);
  EXPECT_EQ(list->firstVisibleRow(), 0);
}

TEST_F(ChatViewTest, ChatFontSize_ReachesTheShownMessagesAndTheComposerAtOnce) {
  state->visibleConversation = QStringLiteral("c1");
  setMessages(4);
  showView();
  // Collects the text size each built message was given, counting a missing size as 0.
  const auto messageStyles = [&] {
    std::vector<double> sizes;
    for (ChatMessage* message : view->history()->viewport()->findChildren<ChatMessage*>()) {
      sizes.push_back(message->inputs().chatStyle.size.value_or(0));
    }
    return sizes;
  };
  ASSERT_FALSE(messageStyles().empty());
  // 24 is past the interface scale's clamp: the style starts from 24 × 15 / 17, which the root's
  // 17/15 brings back to 24.
  runTask(state->storeChatFontSize(24));
  settle();
  ASSERT_EQ(state->chatFontSize, 24);
  TextStyle chosen;
  // The expected size passes the chosen size through the view's own chatBodyStyle, so the test
  // compares against what the style makes of it.
  chosen.size = 24 * 15.0 / 17;
  const double expected = *HalvexStyle::chatBodyStyle(view.get(), chosen).size;
  for (double size : messageStyles()) EXPECT_NEAR(size, expected, 1e-9);
  auto* field = view->composer() ? view->composer()->findChild<QPlainTextEdit*>() : nullptr;
  // The composer field is checked only when the view has a composer with a plain text field.
  if (field) EXPECT_EQ(field->font().pixelSize(), 24);
}

TEST_F(ChatViewTest, AMusicReplyShowsItsCard_WhileItsJobRunsAndOnceItIsDone) {
  api.setToken(QStringLiteral("tok"));
  // The first status request answers running at 40 % once, and every later one answers success, so
  // the card shows a progress line first and then none.
  service.on("GET", "/api/v1/music/mu1").data(Json{{"status", "running"}, {"progress", "40%"}}).times(1);
  service.on("GET", "/api/v1/music/mu1")
      .data(Json{{"status", "success"}, {"tracks", {"https://cdn.example/1.mp3"}}, {"archived_tracks", Json::array()}});
  state->visibleConversation = QStringLiteral("c1");
  editMessages([](std::vector<Json>& rows) {
    rows.push_back(Json{{"id", "q"}, {"role", "user"}, {"content", "配一段音乐"}});
    rows.push_back(Json{{"id", "a"}, {"role", "assistant"}, {"content", "音乐正在生成。"}, {"music_id", "mu1"}});
    rows.push_back(Json{{"id", "q2"}, {"role", "user"}, {"content", "再来一段视频"}});
  });
  showView();
  ASSERT_TRUE(spinUntil([&] {
    const auto cards = view->findChildren<GeneratedMediaReply*>();
    return cards.size() == 1 && cards.front()->statusText() == QStringLiteral("正在生成音乐… · 40%");
  }));
  GeneratedMediaReply* card = view->findChildren<GeneratedMediaReply*>().front();
  // The row makes room for the status line that came after it was laid out.
  EXPECT_TRUE(spinUntil([&] { return card->isVisible() && card->height() > 10; })) << card->height();
  EXPECT_GE(card->height(), card->heightForWidth(card->width()));
  // A refresh of the held job status for the same path brings the success answer. The card then
  // clears its status line and grows to at least 122 px.
  testing::runTask(MediaJobStatus::held(api, QStringLiteral("/api/v1/music/mu1"))->refresh());
  ASSERT_TRUE(spinUntil([&] { return card->statusText().isEmpty(); }));
  EXPECT_TRUE(spinUntil([&] { return card->height() >= 122; })) << card->height();
}

TEST_F(ChatViewTest, ThousandMessages_HoldFewRowWidgets) {
  state->visibleConversation = QStringLiteral("c1");
  setMessages(1000);
  showView();
  EXPECT_EQ(view->history()->rowCount(), 1000);
  // Only rows near the viewport get widgets: fewer than 60 live ones for 1,000 messages.
  EXPECT_LT(view->history()->liveRowCount(), 60);
}

TEST_F(ChatViewTest, InsertingIntoTheDraft_BlockedDuringAnOperation_AppendedOtherwise) {
  state->visibleConversation = QStringLiteral("c1");
  showView();
  state->composer().setText(QStringLiteral("前文"));
  // With performing set, the insert is refused with a notice and the draft stays as it was.
  state->performing = true;
  view->actions()->insertSelection(QStringLiteral("引用"), true);
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("当前无法编辑草稿")});
  EXPECT_EQ(state->composer().text(), QStringLiteral("前文"));

  screen->isStreaming = true;  // the next message may be typed while a reply streams
  view->actions()->insertSelection(QStringLiteral("引用"), true);
  // With the second argument true the text goes in as a quote: a newline, then "> " before it and
  // a blank line after.
  EXPECT_EQ(state->composer().text(), QStringLiteral("前文\n> 引用\n\n"));

  // 7999 characters leave room for one more. A table that would pass 8000 is refused with its own
  // notice, two more characters get the draft-limit notice, and the draft keeps its 7999.
  state->composer().setText(QString(7999, QLatin1Char('a')));
  view->actions()->addReplyTable(QStringLiteral("|a|"));
  EXPECT_EQ(notices.back(), QStringLiteral("加入表格后将超过输入框的 8000 字限制"));
  view->actions()->insertSelection(QStringLiteral("bb"));
  EXPECT_EQ(notices.back(), QStringLiteral("草稿最多可输入 8000 字"));
  EXPECT_EQ(state->composer().text().size(), 7999);
}

TEST_F(ChatViewTest, InsertingIntoTheComposerField_ReplacesItsSelection) {
  QPlainTextEdit field;
  TextEditDraft draft(&field);
  field.setPlainText(QStringLiteral("hello world"));
  QTextCursor cursor = field.textCursor();
  // Positions 6 to 11 select the second word. The insert replaces it and leaves the cursor after
  // the new word, at 11.
  cursor.setPosition(6);
  cursor.setPosition(11, QTextCursor::KeepAnchor);
  field.setTextCursor(cursor);
  // Giving the screen the field's draft makes the view's inserts edit the field, selection
  // included, instead of the composer state.
  screen->draft = &draft;
  state->visibleConversation = QStringLiteral("c1");
  showView();
  view->actions()->insertSelection(QStringLiteral("there"));
  EXPECT_EQ(field.toPlainText(), QStringLiteral("hello there"));
  EXPECT_EQ(field.textCursor().position(), 11);
}

TEST_F(ChatViewTest, DroppedText_GoesIntoTheComposerOnlyWhenDroppedOnIt) {
  QWidget box;
  box.resize(200, 50);
  box.show();
  state->visibleConversation = QStringLiteral("c1");
  showView();
  view->actions()->setComposerBox(&box);
  const QPointF inside(10, 10);
  // A drop at (500, 500) lies outside the 200 × 50 box and changes nothing. Inside the box, a drop
  // in the image section is ignored too, and only in the chat section does the text go in, with
  // its CRLF turned into one newline.
  view->actions()->dropSelection(QStringLiteral("a\r\nb"), QPointF(500, 500));
  EXPECT_EQ(state->composer().text(), QString());
  screen->navigation().setSection(WorkspaceSection::Image);
  view->actions()->dropSelection(QStringLiteral("a\r\nb"), inside);
  EXPECT_EQ(state->composer().text(), QString());
  screen->navigation().setSection(WorkspaceSection::Chat);
  view->actions()->dropSelection(QStringLiteral("a\r\nb"), inside);
  EXPECT_EQ(state->composer().text(), QStringLiteral("a\nb"));
  // With the third argument set, the drop is refused with the draft-limit notice and the text
  // stays.
  view->actions()->dropSelection(QStringLiteral("c"), inside, true);
  EXPECT_EQ(notices.back(), QStringLiteral("草稿最多可输入 8000 字"));
  EXPECT_EQ(state->composer().text(), QStringLiteral("a\nb"));
}

TEST_F(ChatViewTest, Branch_PostsWithoutBody_OpensTheNewConversationAndPutsItFirst) {
  api.setToken(QStringLiteral("tok"));
  // The service answers with the new conversation and its two messages. The request must have an
  // empty body and carry the token as a bearer authorization header.
  service.on("POST", "/api/v1/conversations/c1/messages/m1/branch")
      .data(Json{{"id", "c9"}, {"title", "分支"}, {"messages", Json::array({message(0, "b"), message(1, "b")})}});
  state->visibleConversation = QStringLiteral("c1");
  setMessages(2);
  showView();
  runTask(view->actions()->branchFrom(QStringLiteral("m1")));
  const auto requests = service.requests("POST", "/api/v1/conversations/c1/messages/m1/branch");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].body.empty());
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(state->visibleConversation, QStringLiteral("c9"));
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0]["id"], "b0");
  ASSERT_FALSE(state->conversations().tasks().empty());
  // The new conversation heads the task list as a record without its messages key, and the view
  // follows the latest message.
  EXPECT_EQ(state->conversations().tasks().front()["id"], "c9");
  EXPECT_FALSE(state->conversations().tasks().front().contains("messages"));
  EXPECT_TRUE(screen->followLatest);
}

TEST_F(ChatViewTest, Branch_AfterTheUserLeftTheSource_OnlyPutsTheRecordFirst) {
  service.on("POST", "/api/v1/conversations/c1/messages/m1/branch")
      .delay(100ms)
      .data(Json{{"id", "c9"}, {"messages", Json::array()}});
  state->visibleConversation = QStringLiteral("c1");
  showView();
  // Started detached, so the test can leave the source conversation while the 100 ms request is
  // open; the branch runs as an operation, which sets performing.
  startDetached(view->actions()->branchFrom(QStringLiteral("m1")));
  ASSERT_TRUE(state->performing);
  state->visibleConversation = QStringLiteral("c2");
  ASSERT_TRUE(spinUntil([&] { return !state->performing; }));
  // Having moved to c2, the user stays there. Only the task list gets the new record.
  EXPECT_EQ(state->visibleConversation, QStringLiteral("c2"));
  ASSERT_FALSE(state->conversations().tasks().empty());
  EXPECT_EQ(state->conversations().tasks().front()["id"], "c9");
}

TEST_F(ChatViewTest, SaveToMaterials_PostsWithoutBodyAndToasts_FailureGoesToTheErrorLine) {
  // The first save succeeds once with an empty answer, and every later save gets a 409 error.
  service.on("POST", "/api/v1/project-materials/replies/m1").data(nullptr).times(1);
  service.on("POST", "/api/v1/project-materials/replies/m1").error(409, "MATERIAL_EXISTS");
  state->visibleConversation = QStringLiteral("c1");
  showView();
  runTask(view->actions()->saveToMaterials(QStringLiteral("m1")));
  const auto requests = service.requests("POST", "/api/v1/project-materials/replies/m1");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].body.empty());
  EXPECT_EQ(notices.back(), QStringLiteral("已存入项目素材库"));
  EXPECT_TRUE(state->errorLine().isEmpty());

  // The failure adds no notice; it goes to the error line instead.
  const std::size_t shown = notices.size();
  runTask(view->actions()->saveToMaterials(QStringLiteral("m1")));
  EXPECT_EQ(notices.size(), shown);
  EXPECT_FALSE(state->errorLine().isEmpty());
}

TEST_F(ChatViewTest, WebLinkActions_CopyTheAddress_IgnoreOtherSchemes_FailWithoutTheirOtherSide) {
  showView();
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  // An ftp address and an https one without a host are both ignored, so the clipboard keeps its
  // old text. A web address with a host is copied whole, query included.
  runTask(view->actions()->urlAction(QStringLiteral("ftp://a.example/x"), UrlLinkAction::Copy));
  runTask(view->actions()->urlAction(QStringLiteral("https:///no-host"), UrlLinkAction::Copy));
  EXPECT_EQ(clipboard->text(), "before") << "only web addresses with a host are acted on";
  runTask(view->actions()->urlAction(QStringLiteral("https://a.example/x?q=1"), UrlLinkAction::Copy));
  EXPECT_EQ(clipboard->text(), "https://a.example/x?q=1");

  const std::size_t shown = notices.size();
  // Without a browser hook, opening in a new tab ends in a failure notice, and so does saving the
  // link.
  runTask(view->actions()->urlAction(QStringLiteral("https://a.example/x"), UrlLinkAction::NewTab));
  ASSERT_EQ(notices.size(), shown + 1) << "no browser is a failure, not a silent success";
  EXPECT_EQ(notices.back(), QStringLiteral("链接操作失败"));
  runTask(view->actions()->urlAction(QStringLiteral("https://a.example/x"), UrlLinkAction::SaveAs));
  EXPECT_EQ(notices.back(), QStringLiteral("保存链接失败，请检查网络和目标文件权限"));

  QUrl opened;
  bool paneBuiltFirst = false;
  screen->rightPaneBuilt = false;
  // The hook records the address and whether the right pane was already built when it ran.
  // Returning true reports success, so no notice follows.
  view->actions()->links().openBrowserTab = [&](const QUrl& address) {
    opened = address;
    // The browser lives in the right pane: a pane never opened before is built for the link.
    paneBuiltFirst = screen->rightPaneBuilt;
    return true;
  };
  const std::size_t before = notices.size();
  runTask(view->actions()->urlAction(QStringLiteral("https://a.example/x"), UrlLinkAction::NewTab));
  EXPECT_EQ(opened, QUrl(QStringLiteral("https://a.example/x")));
  EXPECT_TRUE(paneBuiltFirst);
  EXPECT_EQ(notices.size(), before);

  // A new window is the workspace's one start of a browser window process, with the address as it is.
  screen->log.clear();
  runTask(view->actions()->urlAction(QStringLiteral("https://a.example/x;y&z"), UrlLinkAction::NewWindow));
  // The address reaches the logged call as one piece, with its ; and & untouched.
  EXPECT_EQ(screen->log, QStringList{QStringLiteral("openBrowserWindow https://a.example/x;y&z")});
  EXPECT_EQ(notices.size(), before);
}

TEST_F(ChatViewTest, AToolStepsDiffGoesToTheRightPanesChangesPageWithItsOwnPatch) {
  showView();
  screen->rightPaneBuilt = false;
  QStringList shown;
  Json changes;
  // The hook records the path, the step id and whether the right pane was built, and keeps the
  // change set it is given.
  view->actions()->links().openToolDiff = [&](const QString& path, const QString& stepId, Json set) {
    shown << path << stepId << QString::number(screen->rightPaneBuilt);
    changes = std::move(set);
  };
  // A step with its own patch is shown as a one-file change set made from its path and patch.
  // QTRY_COMPARE keeps polling because the hook may run only after a pass of the event loop.
  view->actions()->openToolDiff(Json{{"id", "t7"}, {"path", "src/a.py"}, {"patch", "@@ -1 +1 @@\n-a\n+b\n"}},
                                QStringLiteral("r1"));
  QTRY_COMPARE(shown, (QStringList{"src/a.py", "t7", "1"}));
  EXPECT_EQ(changes, (Json{{"files", Json::array({Json{{"path", "src/a.py"}, {"patch", "@@ -1 +1 @@\n-a\n+b\n"}}})}}));

  // Without a patch of its own and without the reply's stored log there is nothing to show.
  shown.clear();
  view->actions()->openToolDiff(Json{{"id", "t8"}, {"path", "src/b.py"}}, QStringLiteral("no-such-reply"));
  settle();
  EXPECT_TRUE(shown.isEmpty());
}

TEST(FileLinkMenu, AFolderOffersThreeRowsAFileAllSix) {
  // A path ending in a slash counts as a folder and gets three rows; a file, here with a
  // percent-encoded name, gets six.
  const auto labels = [](const QString& path) {
    QStringList texts;
    for (const FileLinkRow& row : fileLinkRows(path)) texts << row.label;
    return texts;
  };
  EXPECT_EQ(labels(QStringLiteral("docs/")), (QStringList{"打开文件夹", "复制路径", "在资源管理器打开"}));
  EXPECT_EQ(labels(QStringLiteral("docs/%E8%AF%B4%E6%98%8E.md")),
            (QStringList{"打开文件", "打开方式", "另存为", "复制路径", "复制文件内容", "在资源管理器打开"}));
  // With a null first argument no menu is opened, and nullptr comes back.
  EXPECT_EQ(openFileLinkMenu(nullptr, QPoint(), QStringLiteral("a.md"), [](const QString&, FileLinkAction) {}), nullptr);
}

// The file-link actions on the visible conversation's project folder: copies of the path and the
// text, and the refusals (outside the folder, a folder where a file is needed, too large, NUL).
TEST_F(ChatViewTest, FileLinkActions_CopyInsideTheProject_RefuseWhatTheyCannotDo) {
  QTemporaryDir project;
  QTemporaryDir outside;
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  QDir(project.path()).mkpath(QStringLiteral("docs"));
  write(project.filePath(QStringLiteral("docs/说明.md")), "第一行\n第二行");
  // binary.dat holds a NUL byte, exact.txt is exactly 16 MiB and over.txt is one byte more, so the
  // size limit is tested on both sides.
  write(project.filePath(QStringLiteral("binary.dat")), QByteArray("a\0b", 3));
  write(project.filePath(QStringLiteral("exact.txt")), QByteArray(16 * 1024 * 1024, 'x'));
  write(project.filePath(QStringLiteral("over.txt")), QByteArray(16 * 1024 * 1024 + 1, 'x'));
  write(outside.filePath(QStringLiteral("secret.txt")), "not yours");
  // A symbolic link inside the project points at the other folder, so a path through it can be
  // checked for refusal as well.
  ASSERT_TRUE(QFile::link(outside.path(), project.filePath(QStringLiteral("escape"))));
  state->visibleConversation = QStringLiteral("0123456789abcdef0123456789abcdef0123");
  // The visible conversation's project folder is looked up in projectFolders by the conversation
  // id.
  state->projectFolders[state->visibleConversation] = project.path();
  showView();
  QClipboard* clipboard = QGuiApplication::clipboard();

  // Each act clears the error line and sets the clipboard to "before", so a refusal shows as a
  // non-empty error line with the clipboard unchanged.
  const auto act = [&](const QString& link, FileLinkAction action) {
    state->clearErrorLine();
    clipboard->setText(QStringLiteral("before"));
    runTask(view->actions()->fileLinkAction(link, action, std::nullopt));
    return state->errorLine();
  };
  // The link is percent-encoded UTF-8 and is decoded to the file's name inside the project.
  EXPECT_EQ(act(QStringLiteral("docs/%E8%AF%B4%E6%98%8E.md"), FileLinkAction::CopyContent), QString());
  EXPECT_EQ(clipboard->text(), QStringLiteral("第一行\n第二行"));
  EXPECT_EQ(act(QStringLiteral("docs/"), FileLinkAction::CopyPath), QString());
  // A folder's path is copied as the absolute path, without the link's trailing slash.
  EXPECT_EQ(clipboard->text(), QDir(project.path()).filePath(QStringLiteral("docs")));
  EXPECT_EQ(act(QStringLiteral("exact.txt"), FileLinkAction::CopyContent), QString());
  // 16 × 1024 × 1024 = 16,777,216 bytes is still copied; over.txt, at 16,777,217, is refused
  // below.
  EXPECT_EQ(clipboard->text().size(), 16 * 1024 * 1024);

  const struct {
    const char* link;
    FileLinkAction action;
    const char* error;
  } refusals[] = {
      {"over.txt", FileLinkAction::CopyContent, "文件太大，无法复制为文本"},
      {"binary.dat", FileLinkAction::CopyContent, "该文件无法作为文本复制"},
      {"docs/", FileLinkAction::CopyContent, "此操作只适用于文件"},
      {"docs/", FileLinkAction::SaveAs, "此操作只适用于文件"},
      {"missing.md", FileLinkAction::CopyPath, "文件不存在，可能已移动或删除"},
  };
  for (const auto& refusal : refusals) {
    EXPECT_EQ(act(QString::fromUtf8(refusal.link), refusal.action), QString::fromUtf8(refusal.error)) << refusal.link;
    EXPECT_EQ(clipboard->text(), QStringLiteral("before")) << refusal.link;
  }
  // Outside the project folder, by an absolute path or through a link inside it: refused, nothing read.
  EXPECT_FALSE(act(outside.filePath(QStringLiteral("secret.txt")), FileLinkAction::CopyContent).isEmpty());
  EXPECT_EQ(act(outside.filePath(QStringLiteral("secret.txt")), FileLinkAction::CopyPath),
            QStringLiteral("文件链接指向当前项目以外的位置，请核对会话的项目目录"));
  EXPECT_FALSE(act(QStringLiteral("escape/secret.txt"), FileLinkAction::CopyContent).isEmpty());
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

  // The new conversation without a folder has no project to look in.
  state->visibleConversation.clear();
  state->projectFolders.clear();
  // Even with USERPROFILE set to the project folder, a conversation with no id is refused with the
  // invalid-project sentence.
  ScopedEnvironment profile("USERPROFILE", project.path());
  EXPECT_EQ(act(QStringLiteral("docs/"), FileLinkAction::CopyPath), QStringLiteral("项目编号无效"));
}

// "打开方式" offers the applications for the file's type and starts the chosen one with the file
// resolved inside the project as one argument; cancelling starts nothing.
TEST_F(ChatViewTest, OpenWith_StartsTheChosenApplicationWithTheProjectFile) {
  QTemporaryDir project;
  QTemporaryDir data;
  QDir(data.path()).mkpath(QStringLiteral("applications"));
  const QString record = data.filePath(QStringLiteral("record"));
  const QString received = data.filePath(QStringLiteral("received"));
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  // The script writes its argument count and its arguments, one per line, to a temporary file and
  // renames it, so the received file appears complete or not at all.
  write(record, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" " + received.toUtf8() + "\n");
  QFile::setPermissions(record, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The desktop entry offers the script for text/plain files and passes the file as its %f
  // argument.
  write(data.filePath(QStringLiteral("applications/record.desktop")),
        "[Desktop Entry]\nType=Application\nName=Recorder\nMimeType=text/plain;\nExec=" + record.toUtf8() + " %f\n");
  // The XDG variables point the application lookup at the temporary folder only; XDG_DATA_DIRS
  // names a folder that does not exist, so the recorder is the one application listed.
  ScopedEnvironment home("XDG_DATA_HOME", data.path());
  ScopedEnvironment shared("XDG_DATA_DIRS", data.filePath(QStringLiteral("none")));
  ScopedEnvironment config("XDG_CONFIG_HOME", data.path());
  // A name with a space, a semicolon and $( ) must still arrive as one argument, unexpanded.
  const QString name = QStringLiteral("说明 a;$(id).txt");
  write(project.filePath(name), "text");
  state->visibleConversation = QStringLiteral("0123456789abcdef0123456789abcdef0123");
  state->projectFolders[state->visibleConversation] = project.path();
  showView();

  const auto choose = [&](bool open) {
    // The zero-delay timer runs once the event loop turns while the action is under way. It finds
    // the visible open-with dialog, checks that it lists only the recorder, and presses Open or
    // rejects it.
    QTimer::singleShot(0, [open] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<desktop::OpenWithDialog*>(top);
        if (!dialog || !dialog->isVisible()) continue;
        ASSERT_EQ(dialog->list()->count(), 1);
        EXPECT_EQ(dialog->list()->item(0)->text(), QStringLiteral("Recorder"));
        open ? dialog->openButton()->click() : dialog->reject();
      }
    });
    state->clearErrorLine();
    runTask(view->actions()->fileLinkAction(QString::fromLatin1(QUrl::toPercentEncoding(name)), FileLinkAction::OpenWith, std::nullopt));
    return state->errorLine();
  };
  EXPECT_EQ(choose(false), QString());
  // After a cancel, 200 ms pass with no received file, meaning nothing was started.
  QTest::qWait(200);
  EXPECT_FALSE(QFile::exists(received));

  EXPECT_EQ(choose(true), QString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(received); }, 10000));
  QFile answer(received);
  ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
  // The expected output is the count 1 followed by the full path in the project: one argument,
  // with the name untouched.
  EXPECT_EQ(QString::fromUtf8(answer.readAll()), QStringLiteral("1\n") + QDir(project.path()).filePath(name) + "\n");
}

TEST_F(ChatViewTest, IdsReachThePathAsOneSegment) {
  // The route is registered with the raw id; the request target then shows how the id was written
  // into the path.
  service.on("POST", "/api/v1/project-materials/replies/a/../b").data(nullptr);
  state->visibleConversation = QStringLiteral("c1");
  showView();
  runTask(view->actions()->saveToMaterials(QStringLiteral("a/../b")));
  const auto all = service.requests();
  ASSERT_FALSE(all.empty());
  // Each slash of the id is encoded as %2F, so a/../b stays one path segment instead of climbing a
  // level.
  EXPECT_EQ(all.back().target, "/api/v1/project-materials/replies/a%2F..%2Fb");
}

TEST_F(ChatViewTest, PendingSkillProposal_ShowsOnlyTheBlock_ClarificationOnlyWhileLast) {
  state->visibleConversation = QStringLiteral("c1");
  // A user message, a reply carrying a pending skill proposal with a zero fee and one input, and a
  // reply carrying a question whose options mix texts and a number.
  state->history().replaceMessages({
      Json{{"id", "u1"}, {"role", "user"}, {"content", "帮我分析"}},
      Json{{"id", "s1"}, {"role", "assistant"}, {"content", "原始内容"},
           {"skill_proposal", {{"name", "抖音分析"}, {"state", "pending"}, {"fee", 0}, {"inputs", {{"天数", "7"}}}}}},
      Json{{"id", "q1"}, {"role", "assistant"},
           {"question", {{"question", "选哪个？"}, {"options", Json::array({"甲", 3, "乙"})}}}},
  });
  showView();
  auto* skill = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(1));
  ASSERT_NE(skill, nullptr);
  EXPECT_EQ(skill->contentKind(), ChatRowWidget::Content::SkillUse);
  QStringList texts;
  for (QLabel* label : skill->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("使用「抖音分析」？")));
  // Each input shows its name and value joined by an ideographic space (U+3000). The proposal
  // takes the place of the reply's own text, which is not shown.
  EXPECT_TRUE(texts.contains(QStringLiteral("天数") + QChar(0x3000) + QStringLiteral("7")));
  EXPECT_TRUE(texts.contains(QStringLiteral("本次技能调用免费")));
  EXPECT_FALSE(texts.contains(QStringLiteral("原始内容")));

  auto* question = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(2));
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->contentKind(), ChatRowWidget::Content::Clarification);
  QStringList buttons;
  for (StyledButton* button : question->findChildren<StyledButton*>()) buttons << button->text();
  // The numeric option 3 gets no button: the buttons are the two text options in their order, then
  // the free-answer button.
  EXPECT_EQ(buttons, (QStringList{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("自行填写")}));

  // Once a further message arrives the question is an ordinary message.
  editMessages([&](std::vector<Json>& shown) { shown.push_back(Json{{"id", "u2"}, {"role", "user"}, {"content", "甲"}}); });
  changed();
  auto* former = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(2));
  ASSERT_NE(former, nullptr);
  EXPECT_EQ(former->contentKind(), ChatRowWidget::Content::Message);
}

TEST_F(ChatViewTest, ReportText_ReplacesTheContentAndOffersNoSaving) {
  state->visibleConversation = QStringLiteral("c1");
  state->history().replaceMessages({Json{{"id", "r1"}, {"role", "assistant"}, {"content", "原文"}},
                     Json{{"id", "r2"}, {"role", "assistant"}, {"content", "另一条"}}});
  state->reportTexts[QStringLiteral("r1")] = QStringLiteral("来客报告");
  showView();
  // A separate rows object over the same screen, state and actions lets the test read the inputs
  // built for a row directly.
  ChatMessageRows rows(*screen, *state, nullptr, *view->actions());
  const ChatMessageInputs report = rows.inputsFor(0, view.get());
  // A stored report text replaces the reply's content and takes away saving to materials.
  EXPECT_EQ(report.content, QStringLiteral("来客报告"));
  EXPECT_FALSE(report.can(ChatMessageAction::SaveMaterial));
  const ChatMessageInputs plain = rows.inputsFor(1, view.get());
  EXPECT_TRUE(plain.can(ChatMessageAction::SaveMaterial));
  EXPECT_TRUE(plain.can(ChatMessageAction::Branch));
  // Only the last reply, row 1, counts as the latest reply.
  EXPECT_TRUE(plain.isLatestReply);
  EXPECT_FALSE(report.isLatestReply);
  // Rows built while an operation runs offer no branching.
  state->performing = true;
  EXPECT_FALSE(rows.inputsFor(1, view.get()).can(ChatMessageAction::Branch));
}

TEST_F(ChatViewTest, SearchHit_HighlightsTheRowOfTheCurrentHit_ClampedToTheLastHit) {
  state->visibleConversation = QStringLiteral("c1");
  setMessages(6);
  editMessages([&](std::vector<Json>& shown) { shown[3]["content"] = "唯一的关键词"; });
  showView();
  screen->searchOpen = true;
  screen->query = QStringLiteral("关键词");
  screen->hit = 4;  // beyond the one hit there is
  screen->notifyChanged();
  settle();
  for (int index = 0; index < 6; ++index) {
    auto* row = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(index));
    ASSERT_NE(row, nullptr);
    // With a single hit in the list, hit 4 is clamped to it, so only row 3 is marked.
    EXPECT_EQ(row->isSearchHit(), index == 3) << index;
  }
  auto* hitRow = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(3));
  ASSERT_EQ(hitRow->searchHighlight()->matchRects().size(), 1u);
  screen->searchOpen = false;
  screen->notifyChanged();
  settle();
  // Closing the search clears the mark on the same row widget.
  EXPECT_FALSE(hitRow->isSearchHit());
}

TEST_F(ChatViewTest, SearchHit_FarUpTheHistory_IsBuiltAndCentredInTheViewport) {
  state->visibleConversation = QStringLiteral("c1");
  setMessages(60);
  // Row 21, a reply, holds two matches; hit 1 is the second of them.
  editMessages([&](std::vector<Json>& shown) { shown[21]["content"] = "第一个关键词，然后是第二个关键词。"; });
  showView();
  ASSERT_GT(view->history()->scrollOffset(), 0);  // at the end of the history
  screen->searchOpen = true;
  screen->query = QStringLiteral("关键词");
  screen->hit = 1;
  screen->followLatest = false;  // as a move of the search leaves it
  screen->notifyChanged();
  // Four rounds of settling let the view build the far row and then scroll to it.
  for (int round = 0; round < 4; ++round) settle();
  auto* row = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(21));
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->searchHighlight(), nullptr);
  EXPECT_EQ(row->searchHighlight()->matchIndex(), 1);
  const std::vector<QRectF> rects = row->searchHighlight()->matchRects();
  ASSERT_EQ(rects.size(), 1u);
  const QPointF centre = row->mapTo(view->history()->viewport(), rects[0].center());
  // The centre of the hit's rectangle must lie within 3 px of the viewport's vertical middle.
  EXPECT_NEAR(centre.y(), view->history()->viewport()->height() / 2.0, 3);
}

TEST_F(ChatViewTest, FailedTurnWithoutCredits_ShowsTheCreditsButtonAndAnEnabledRetry) {
  // failedTurn leaves the turn pending with its failure. With no stored history, the list holds
  // the turn's question and its reply row, two rows.
  TurnEngine engine(*state, *screen);
  const TurnHandle pending = failedTurn(engine, "INSUFFICIENT_CREDITS", "算力不足");
  ASSERT_TRUE(pending);
  ASSERT_TRUE(pending->failure);
  showView();
  EXPECT_EQ(view->history()->rowCount(), 2);
  QWidget* reply = view->history()->rowWidget(1);
  ASSERT_NE(reply, nullptr);
  auto* credits = reply->findChild<StyledButton*>(QStringLiteral("creditsButton"));
  ASSERT_NE(credits, nullptr);
  EXPECT_EQ(credits->text(), QStringLiteral("余额不足 · 查看算力"));
  // An out-of-credits failure shows the credits button in place of the failure text.
  EXPECT_EQ(reply->findChild<QLabel*>(QStringLiteral("failureText")), nullptr);
  auto* retry = reply->findChild<StyledButton*>(QStringLiteral("retryButton"));
  ASSERT_NE(retry, nullptr);
  EXPECT_TRUE(retry->isEnabled());
  // While an operation runs the workspace is busy: no retry.
  state->performing = true;
  changed();
  retry = view->history()->rowWidget(1)->findChild<StyledButton*>(QStringLiteral("retryButton"));
  ASSERT_NE(retry, nullptr);
  EXPECT_FALSE(retry->isEnabled());
  view.reset();
}

// Another message after a dropped stream replaces the failed turn; the failed message, which
// the service stored, stays in view while the new reply streams and, once the history is
// brought up to date, is the service's own row, shown once.
TEST_F(ChatViewTest, SendingAfterAFailedTurn_KeepsTheFailedMessageInView) {
  TurnEngine engine(*state, *screen);
  setMessages(2);
  // This stream answers only a body containing the second question. It sends a delta and a done
  // event carrying the reply's id, with a 300 ms delay, and is set to remember its messages.
  service.on("POST", "/api/v1/conversations/c1/messages/stream/interactive")
      .whenBodyContains("第二个问题")
      .events({Json{{"type", "delta"}, {"content", "第二个回答"}},
               Json{{"type", "done"}, {"message", Json{{"id", "remembered-reply-1"}, {"content", "第二个回答"}}}}},
              300ms)
      .remembersMessages();
  // The stored history holds the two messages and the failed question as the service kept it,
  // under its own id.
  service.on("GET", "/api/v1/conversations/c1/messages")
      .history({message(0), message(1), Json{{"id", "stored-failed"}, {"role", "user"}, {"content", "问题"}}});
  const TurnHandle failed = failedTurn(engine, "INTERNAL", "回复连接中断，请重试");
  ASSERT_TRUE(failed && failed->failure);
  showView();
  ASSERT_EQ(shownContent(2), QStringLiteral("问题"));

  state->composer().setText(QStringLiteral("第二个问题"));
  bool sent = false;
  auto sending = [&]() -> QCoro::Task<> {
    co_await engine.sendMessage();
    sent = true;
  };
  startDetached(sending(), QStringLiteral("second message"));
  // Waits for a new pending turn, not the failed one, whose reply has begun. Five rows then show:
  // two messages, the failed question, the new question and the streaming reply.
  ASSERT_TRUE(spinUntil([&] { return engine.pending() && engine.pending() != failed && !engine.pending()->reply.isEmpty(); }));
  settle();
  EXPECT_EQ(view->history()->rowCount(), 5);
  EXPECT_EQ(shownContent(2), QStringLiteral("问题")) << "the failed message while the next reply streams";
  EXPECT_EQ(shownContent(3), QStringLiteral("第二个问题"));

  ASSERT_TRUE(spinUntil([&] { return sent; }));
  settle();
  std::vector<std::string> ids;
  for (const Json& row : messages()) ids.push_back(row.value("id", std::string("<local>")));
  // Once sending has finished, every row carries the service's id and the failed question appears
  // once; a row without an id would read <local>.
  EXPECT_EQ(ids, (std::vector<std::string>{"m0", "m1", "stored-failed", "remembered-user-1", "remembered-reply-1"}));
  EXPECT_EQ(shownContent(2), QStringLiteral("问题"));
  EXPECT_EQ(shownContent(3), QStringLiteral("第二个问题"));
  view.reset();
}

// Each change of the history, the rows the source still vouches for, and whether every key it
// gives afterwards is the key the rows make.
TEST_F(ChatViewTest, HistoryChanges_AreNeverMissed_OnlyRowsFromTheFirstChangeAreReadAgain) {
  state->visibleConversation = QStringLiteral("c1");
  showView();
  // After each change, every row key is compared with chatRowKey over the same messages, so the
  // rows' keys never drift from the messages.
  ChatMessageRows rows(*screen, *state, nullptr, *view->actions());
  struct Case {
    const char* change;
    std::function<void()> apply;
    int unchanged;
  };
  const std::vector<Case> cases = {
      {"first load", [&] { setMessages(10); }, 0},
      {"nothing changed", [] {}, 10},
      {"one row replaced in its place", [&] { state->history().replaceMessage(4, Json{{"id", "m4"}, {"role", "user"}, {"content", "换过的问题"}}); }, 4},
      {"a user message edited in place", [&] { editMessages([&](std::vector<Json>& shown) { shown[6]["content"] = "改过的问题"; }); }, 6},
      {"a reply replaced with the same id and another request",
       [&] { editMessages([&](std::vector<Json>& shown) { shown[3] = Json{{"id", "m3"}, {"role", "assistant"}, {"request_id", "r9"}, {"content", "新"}}; }); }, 3},
      {"a reply's id turned from text into a number", [&] { editMessages([&](std::vector<Json>& shown) { shown[5]["id"] = 5; }); }, 5},
      {"an id written another way", [&] { editMessages([&](std::vector<Json>& shown) { shown[5]["id"] = 5.0; }); }, 5},
      {"a role changed", [&] { editMessages([&](std::vector<Json>& shown) { shown[8]["role"] = "assistant"; }); }, 8},
      {"a reply's own text edited in place (its key stays)", [&] { editMessages([&](std::vector<Json>& shown) { shown[1]["content"] = "改写"; }); }, 10},
      {"a message appended", [&] { editMessages([&](std::vector<Json>& shown) { shown.push_back(message(10)); }); }, 10},
      // The first row of each list is the user's "问题 0": a user row's key is its place and text.
      {"the list replaced by one of the same length", [&] { setMessages(11, "x"); }, 1},
      {"an earlier page put in front",
       [&] { editMessages([&](std::vector<Json>& shown) { shown.insert(shown.begin(), {message(0, "early"), message(1, "early")}); }); }, 1},
      {"the last message removed", [&] { editMessages([&](std::vector<Json>& shown) { shown.pop_back(); }); }, 12},
      {"the list cleared", [&] { editMessages([&](std::vector<Json>& shown) { shown.clear(); }); }, 0},
  };
  for (const Case& step : cases) {
    step.apply();
    // beginReload returns how many leading rows are still vouched for. Replacing row 4 keeps 4,
    // appending to ten rows keeps all 10, and removing the last of 13 keeps 12. Rewriting id 5 as
    // 5.0 keeps 5, so that row is read again.
    EXPECT_EQ(rows.beginReload(), step.unchanged) << step.change;
    for (int index = 0; index < rows.rowCount(); ++index) {
      ASSERT_EQ(rows.rowKey(index), chatRowKey(messages(), nullptr, index)) << step.change << " row " << index;
    }
  }
}

// What the list shows after each change, through the view's own refreshes.
TEST_F(ChatViewTest, EditedReplacedPrependedOrClearedHistory_IsShownAsItNowIs) {
  state->visibleConversation = QStringLiteral("c1");
  setMessages(8);
  showView();
  const auto shown = [&](int index) { return shownContent(index); };
  ASSERT_EQ(shown(7), QStringLiteral("回答 7：这是一段较长的回复，用来让列表有足够的高度滚动。"));

  editMessages([&](std::vector<Json>& shown) { shown[7]["content"] = "就地改写的回答"; });
  changed();
  EXPECT_EQ(shown(7), QStringLiteral("就地改写的回答"));

  editMessages([&](std::vector<Json>& shown) { shown[6] = Json{{"id", "m6"}, {"role", "user"}, {"content", "换成的新问题"}}; });
  changed();
  EXPECT_EQ(shown(6), QStringLiteral("换成的新问题"));

  // The last row's widget is remembered to check that prepending two messages moves it to row 9
  // instead of rebuilding it.
  QWidget* last = view->history()->rowWidget(7);
  editMessages([&](std::vector<Json>& shown) { shown.insert(shown.begin(), {message(0, "early"), message(1, "early")}); });
  changed();
  EXPECT_EQ(view->history()->rowCount(), 10);
  EXPECT_EQ(view->history()->rowWidget(9), last);
  EXPECT_EQ(shown(9), QStringLiteral("就地改写的回答"));
  EXPECT_EQ(shown(8), QStringLiteral("换成的新问题"));

  editMessages([&](std::vector<Json>& shown) { shown.clear(); });
  changed();
  EXPECT_EQ(view->history()->rowCount(), 0);
  EXPECT_EQ(view->history()->liveRowCount(), 0);
  EXPECT_TRUE(view->emptyLabel()->isVisible());
}

// The view follows the history's own change signal: a writer that tells nobody is still shown.
TEST_F(ChatViewTest, HistoryChangedWithoutAWorkspaceChange_IsShownAfterTheNextPass) {
  state->visibleConversation = QStringLiteral("c1");
  setMessages(4);
  showView();
  const auto shown = [&](int index) { return shownContent(index); };
  // replaceMessage sends only the history's change signal; no workspace change is emitted, so a
  // settle alone must bring the new text.
  state->history().replaceMessage(3, Json{{"id", "m3"}, {"role", "assistant"}, {"content", "悄悄换上的回答"}});
  settle();
  EXPECT_EQ(shown(3), QStringLiteral("悄悄换上的回答"));
  editMessages([&](std::vector<Json>& rows) { rows.push_back(message(4, "new")); });
  settle();
  EXPECT_EQ(view->history()->rowCount(), 5);
  view.reset();
}

TEST_F(ChatViewTest, PendingReplyGrowing_UpdatesOnlyItsRow_HistoryRowsKeepTheirWidgets) {
  TurnEngine engine(*state, *screen);
  setMessages(6);
  const TurnHandle pending = failedTurn(engine, "INTERNAL", "出错了");
  ASSERT_TRUE(pending);
  showView();
  // Six stored messages, the failed turn's question and its reply row make eight rows.
  ASSERT_EQ(view->history()->rowCount(), 8);
  std::vector<QWidget*> history;
  for (int index = 0; index < 6; ++index) history.push_back(view->history()->rowWidget(index));
  QWidget* reply = view->history()->rowWidget(7);
  ASSERT_NE(reply, nullptr);
  for (const char* text : {"第一段", "第一段，第二段"}) {
    // Setting the pending reply's text and signalling a change must update row 7 in place, with
    // the same widget and new content, while rows 0 to 5 keep their widgets.
    pending->reply = QString::fromUtf8(text);
    changed();
    auto* row = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(7));
    ASSERT_EQ(row, reply);
    ASSERT_NE(row->message(), nullptr);
    EXPECT_EQ(row->message()->inputs().content, QString::fromUtf8(text));
  }
  for (int index = 0; index < 6; ++index) EXPECT_EQ(view->history()->rowWidget(index), history[index]) << index;
  view.reset();
}

TEST(ChatPaneColorTest, BackdropAndEmptyNewConversationDecideTheColour) {
  ColorScheme light;
  // Only the surface and container roles are set. noContainer lacks a container, so its pane is
  // blended over the surface itself.
  light.set(SchemeRole::Surface, 0xFFFFFFFF).set(SchemeRole::SurfaceContainer, 0xFF000000);
  ColorScheme noContainer;
  noContainer.set(SchemeRole::Surface, 0xFF336699);
  ColorScheme dark;
  dark.set(SchemeRole::Surface, 0xFF202020).set(SchemeRole::SurfaceContainer, 0xFF101010);
  struct Case {
    const char* name;
    const ColorScheme& scheme;
    bool backdrop;
    bool emptyNew;
    QRgb fill;
    std::optional<QRgb> solid;
  };
  // Dark case: surface 0x20 over container 0x10 at alpha 199 gives 32 × 199/255 + 16 × 56/255 ≈
  // 28.5, which becomes 0x1C in each channel.
  const std::vector<Case> cases = {
      // 78 % is alpha 199: white over black is 199 in each channel.
      {"no backdrop, over the container", light, false, false, 0xFFC7C7C7, 0xFFC7C7C7},
      {"no backdrop, the empty new conversation too", light, false, true, 0xFFC7C7C7, 0xFFC7C7C7},
      {"no backdrop, no container: over the surface itself", noContainer, false, false, 0xFF336699, 0xFF336699},
      {"no backdrop, dark", dark, false, false, 0xFF1C1C1C, 0xFF1C1C1C},
      // 63 % is alpha 161.
      {"backdrop, a conversation", light, true, false, 0xA1FFFFFF, std::nullopt},
      {"backdrop, the empty new conversation", light, true, true, 0x00000000, std::nullopt},
  };
  for (const Case& item : cases) {
    const ChatPaneColors colors = chatPaneColors(item.scheme, item.backdrop, item.emptyNew);
    // A fully transparent fill is compared by its alpha only, since its colour channels carry
    // nothing.
    if (qAlpha(item.fill) == 0) {
      EXPECT_EQ(colors.fill.alpha(), 0) << item.name;
    } else {
      EXPECT_EQ(colors.fill.rgba(), item.fill) << item.name;
    }
    EXPECT_EQ(colors.solid.has_value(), item.solid.has_value()) << item.name;
    if (colors.solid && item.solid) EXPECT_EQ(colors.solid->rgba(), *item.solid) << item.name;
  }
}

TEST_F(ChatViewTest, PaneColour_IsHandedToTheRows_NoneOverAPictureBackdrop) {
  state->visibleConversation = QStringLiteral("c1");
  setMessages(4);
  showView();
  auto rowPane = [&](int index) {
    auto* row = qobject_cast<ChatRowWidget*>(view->history()->rowWidget(index));
    return row != nullptr && row->message() != nullptr ? row->message()->inputs().paneColor : std::optional<QColor>();
  };
  // Without a backdrop the fill is the opaque solid colour, and each built row is handed that same
  // colour.
  const ChatPaneColors plain = view->paneColors();
  ASSERT_TRUE(plain.solid);
  EXPECT_EQ(plain.fill, *plain.solid);
  EXPECT_EQ(plain.solid->alpha(), 255);
  EXPECT_EQ(rowPane(0), plain.solid);
  EXPECT_EQ(rowPane(3), plain.solid);

  // A picture theme: the rows, already built, lose their solid colour; the pane is a veil.
  AppAppearance::install(view.get(), pictureThemes().front().name, QImage());
  settle();
  EXPECT_FALSE(view->paneColors().solid);
  EXPECT_EQ(view->paneColors().fill.alpha(), 161);
  EXPECT_EQ(rowPane(0), std::nullopt);
  EXPECT_EQ(rowPane(3), std::nullopt);

  // The empty new conversation shows the picture itself.
  editMessages([&](std::vector<Json>& shown) { shown.clear(); });
  state->visibleConversation.clear();
  changed();
  EXPECT_EQ(view->contentState(), ChatContentState::Welcome);
  EXPECT_EQ(view->paneColors().fill.alpha(), 0);

  // Installing no picture theme brings the pane colours back to exactly those before.
  AppAppearance::install(view.get(), std::nullopt, QImage());
  settle();
  EXPECT_EQ(view->paneColors(), plain);
}

}  // namespace
}  // namespace halvex::testing
