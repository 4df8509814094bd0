/*
 * Tests for the chat trace widgets: shell transcripts, web search activity, the status line and
 * its hourglass, the activity dots, reply progress, the activity panel, and how ChatMessage folds
 * and rebuilds its trace steps. Each test builds a view from plain inputs (ShellEntry lists, Json
 * sources, activity text or ChatMessageInputs), shows it, drives it with toggle, setInputs or sent
 * events, and checks header text, visibility or shown text. Checks that depend on animation use
 * the Motion guard to switch DesktopMotion off and back on. Log-backed tests write ShellLog or
 * ToolTraceLog files into a temporary folder and spin the event loop until the asynchronous read
 * lands.
 */
#include "app/features/chat/message/chat_trace_views.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "app/core/platform/desktop_motion.h"
#include "app/features/chat/message/chat_message.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_message_delegate.h"
#include "app/features/chat/message/chat_message_trace.h"
#include "app/features/trace/tool_trace_log.h"
#include "tests/support/coro_test.h"

namespace halvex {
namespace {

using testing::spinUntil;

// The parameters come in a different order from ShellEntry's fields (command, result, exitCode,
// running, failed). The defaults give a finished, non-failed entry with an empty result.
ShellEntry entry(const char* command, std::optional<qint64> exitCode, const char* result = "", bool failed = false,
                 bool running = false) {
  return ShellEntry{QString::fromUtf8(command), QString::fromUtf8(result), exitCode, running, failed};
}

// The views have no meta-object of their own: tell them apart by their C++ type.
template <typename T>
QList<T*> widgetsOf(QWidget* root) {
  // findChildren searches the whole subtree, so views nested inside other views are found too, in
  // findChildren's order.
  QList<T*> found;
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (auto* typed = dynamic_cast<T*>(widget)) found << typed;
  }
  return found;
}

// RAII guard: the destructor turns animations back on even when an ASSERT returns early, so later
// tests always start with motion enabled.
struct Motion {
  explicit Motion(bool enabled) { DesktopMotion::instance().setAnimationsEnabledForTesting(enabled); }
  ~Motion() { DesktopMotion::instance().setAnimationsEnabledForTesting(true); }
};

TEST(ShellTranscript, HeadersCountCommandsAndFailures) {
  struct Case {
    std::vector<ShellEntry> entries;
    const char* header;
  };
  // A single entry fails on a nonzero exit code or on the failed flag with no code. Several
  // entries count commands and failures. Any running entry turns the whole header into the running
  // wording.
  const std::vector<Case> cases = {
      {{entry("make", 2)}, "命令执行失败"},
      {{entry("ls", 0)}, "运行了命令"},
      {{entry("x", std::nullopt, "失败 · 无权限", true)}, "命令执行失败"},
      {{entry("a", 0), entry("b", 1), entry("c", 0)}, "已运行 3 条命令 · 1 条失败"},
      {{entry("a", 0), entry("b", 0)}, "已运行 2 条命令"},
      {{entry("a", 0), entry("b", std::nullopt, "", false, true)}, "正在运行命令"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellTranscriptView::headerText(c.entries), QString::fromUtf8(c.header));

  // 2345 ms is shown to one decimal as 2.3s, and attempt 2 is added between the command wording
  // and the time.
  ShellTranscriptView timed(2345, 2, 0, {entry("ls", 0)}, std::nullopt, {});
  EXPECT_EQ(timed.header(), "运行了命令 · 第 2 次尝试 · 2.3s");
}

TEST(ShellTranscript, ARunningCommandSweepsOnlyWhileAnimationsAreOn) {
  {
    // This view lives in an inner scope, so it is destroyed before Motion turns animations off
    // below.
    ShellTranscriptView running(std::nullopt, std::nullopt, 0, {entry("npm test", std::nullopt, "", false, true)},
                                std::nullopt, {});
    running.show();
    EXPECT_TRUE(running.isSweeping());
    running.setEntries({entry("npm test", 0)});
    EXPECT_FALSE(running.isSweeping()) << "a finished command stops the band";
  }
  // Created after animations are off, so showing the view never starts the sweep band.
  Motion still(false);
  ShellTranscriptView running(std::nullopt, std::nullopt, 0, {entry("npm test", std::nullopt, "", false, true)},
                              std::nullopt, {});
  running.show();
  EXPECT_FALSE(running.isSweeping());
}

TEST(ShellTranscript, OpeningReadsTheLogLineOfItsEntryAndCopiesWithTheExitCode) {
  QTemporaryDir folder;
  const ShellLog log(folder.path() + QStringLiteral("/Shell/a/r.jsonl"));
  for (int line = 0; line < 4; ++line) testing::runTask(log.append(QStringLiteral("echo %1").arg(line), QStringLiteral("退出码：0\n")));
  testing::runTask(log.append(QStringLiteral("cat <<EOF\nhello\nEOF"), QStringLiteral("退出码：3\nfull output\n")));

  bool expandedSeen = false;
  // Starts closed. The callback records the expanded flag the view reports when it is toggled.
  SectionState state{false, [&](bool expanded) { expandedSeen = expanded; }};
  // The activity text gave the command on one line and a summary only.
  ShellTranscriptView view(std::nullopt, std::nullopt, 4, {entry("cat <<EOF hello EOF", 3, "summary")}, log, state);
  view.show();
  EXPECT_TRUE(view.shownText().isEmpty()) << "nothing is built while closed";
  view.toggle();
  EXPECT_TRUE(expandedSeen);
  // The log is read asynchronously after opening, so the event loop has to spin before the text
  // appears.
  ASSERT_TRUE(spinUntil([&] { return view.shownText().contains(QStringLiteral("full output")); }));
  EXPECT_EQ(view.shownText(), "$ cat <<EOF\nhello\nEOF\nfull output\n");
  EXPECT_FALSE(view.shownText().contains(QStringLiteral("退出码"))) << "the last code stands below the box";
  auto* code = view.findChild<QLabel*>(QStringLiteral("chatShellExitCode"));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->text(), "退出码 3");
  // Copying adds the exit code on its own line after the transcript text, even though the shown
  // text leaves it out.
  view.copy();
  EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral("\n退出码 3")));

  // A stored line whose command is another one is not used.
  ShellTranscriptView other(std::nullopt, std::nullopt, 3, {entry("rm -rf x", 0, "given")}, log, {});
  other.toggle();
  // The predicate is never true, so this just runs the event loop for 200 ms and lets any log read
  // finish before the check.
  spinUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(other.shownText(), "$ rm -rf x\ngiven");
  // Earlier entries show their exit code inside the text; a missing log shows what was given.
  EXPECT_EQ(ShellTranscriptView::transcriptText({entry("a", 1, "x"), entry("b", 0)}, 0, std::nullopt),
            "$ a\nx\n退出码 1\n\n$ b");
}

TEST(WebSearch, HeadersAndChipsFollowTheUsableSources) {
  // With readPages on, the header comes from the coverage values of the usable sources: "full"
  // counts as a read page and "page_metadata" as a summary only.
  const Json full{{"url", "https://a.example/x"}, {"title", "A"}, {"coverage", "full"}};
  const Json summary{{"url", "https://b.example/"}, {"title", "B"}, {"coverage", "page_metadata"}};
  const Json ftp{{"url", "ftp://c.example/"}, {"title", "C"}};
  const Json user{{"url", "https://me:pw@d.example/"}, {"title", "D"}};
  const Json emptyUser{{"url", "https://@d.example/"}, {"title", "D"}};
  // An "@" after the host is part of the page's address.
  const Json atInPath{{"url", "https://e.example/@team/post?by=a@b#@top"}, {"title", "E"}, {"coverage", "full"}};
  struct Case {
    bool readPages;
    Json sources;
    const char* header;
    int chips;
  };
  // An ftp address, user info in the address (even an empty one before "@"), and array items that
  // are not objects are all dropped, which leaves zero chips. Without readPages the header names
  // the query whatever the coverage.
  const std::vector<Case> cases = {
      {false, Json::array({full, summary}), "已搜索网页：天气", 2},
      {true, Json::array({summary, summary}), "仅读到网页摘要", 2},
      {true, Json::array({full, summary}), "已读取网页，部分仅有摘要", 2},
      {true, Json::array({full}), "已读取网页", 1},
      {true, Json::array({ftp, user, emptyUser, 7, "x"}), "未读到网页正文", 0},
      {true, Json::array({atInPath}), "已读取网页", 1},
  };
  for (const Case& c : cases) {
    WebSearchActivityView view(c.readPages, QStringLiteral("天气"), c.sources, nullptr, {true, nullptr});
    EXPECT_EQ(view.headerText(), QString::fromUtf8(c.header));
    EXPECT_EQ(view.chipCount(), c.chips);
  }
  // A missing title, or a title that is only the address with surrounding spaces, falls back to
  // the host name.
  const auto shown = webSources(Json::array({Json{{"url", "https://e.example/p"}},
                                             Json{{"url", "https://f.example/q"}, {"title", " https://f.example/q "}}}));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].shownTitle, "e.example");
  EXPECT_EQ(shown[1].shownTitle, "f.example");
}

TEST(WebSearch, ClosingHidesTheChipsAndAChipOpensItsAddress) {
  QString opened;
  WebSearchActivityView view(false, QStringLiteral("q"),
                             Json::array({Json{{"url", "https://a.example/x"},
                                               {"title", "一个很长很长很长很长很长很长很长很长很长的网页标题"}}}),
                             [&](const QString& address) { opened = address; }, {true, nullptr});
  view.show();
  auto* chips = view.findChild<QWidget*>(QStringLiteral("chatWebSources"));
  ASSERT_TRUE(chips);
  EXPECT_TRUE(chips->isVisible()) << "sources show at first";
  auto* chip = view.findChild<QWidget*>(QStringLiteral("chatWebSource"));
  ASSERT_TRUE(chip);
  // The chip's width is capped, so a long title is elided. The full title stays readable in the
  // tooltip.
  EXPECT_LE(chip->width(), 164);
  EXPECT_EQ(chip->toolTip(), "一个很长很长很长很长很长很长很长很长很长的网页标题");
  view.open(QStringLiteral("https://a.example/x"));
  EXPECT_EQ(opened, "https://a.example/x");
  // toggle hides and then shows the whole source strip, not the single chips.
  view.toggle();
  EXPECT_FALSE(chips->isVisible());
  view.toggle();
  EXPECT_TRUE(chips->isVisible());
}

TEST(WebSearch, AChipsSecondaryClickOffersTheLinkMenuOnlyWithAHandler) {
  const Json sources = Json::array({Json{{"url", "https://a.example/x"}, {"title", "A"}}});
  std::vector<std::pair<QString, UrlLinkAction>> chosen;
  // The last argument is the link handler. Only when it is given does a secondary click build the
  // link menu.
  WebSearchActivityView view(false, QStringLiteral("q"), sources, nullptr, {true, nullptr}, nullptr,
                             [&](const QString& address, UrlLinkAction action) { chosen.emplace_back(address, action); });
  view.show();
  auto* chip = view.findChild<QWidget*>(QStringLiteral("chatWebSource"));
  ASSERT_TRUE(chip);
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), chip->mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(chip, &click);
  auto* menu = chip->findChild<QMenu*>(QStringLiteral("urlLinkMenu"));
  ASSERT_TRUE(menu);
  QStringList rows;
  for (QAction* action : menu->actions()) rows << action->text();
  EXPECT_EQ(rows, QStringList({"在新标签页中打开", "在新窗口中打开", "在默认浏览器中打开", "复制链接", "链接另存为"}));
  EXPECT_GE(menu->minimumWidth(), 170);
  // Index 3 is the copy row. The handler gets the chip's address together with
  // UrlLinkAction::Copy.
  menu->actions().at(3)->trigger();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].first, "https://a.example/x");
  EXPECT_EQ(chosen[0].second, UrlLinkAction::Copy);
  // Closes the menu before the second view is built.
  menu->close();

  WebSearchActivityView plain(false, QStringLiteral("q"), sources, nullptr, {true, nullptr});
  plain.show();
  auto* plainChip = plain.findChild<QWidget*>(QStringLiteral("chatWebSource"));
  QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(5, 5), plainChip->mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(plainChip, &again);
  EXPECT_FALSE(plainChip->findChild<QMenu*>()) << "without a handler there is no menu";
}

TEST(StatusLine, IconsFollowTheWordingAndTheHourglassStopsWithoutAnimations) {
  struct Case {
    const char* status;
    const char* text;
    const char* icon;
  };
  const Case cases[] = {
      {"读取文件 /tmp/a", "正在读取文件", "file"},
      {"  正在回复 · 已输出 3 字 ", "正在回复 · 已输出 3 字", "sparkles"},
      {"正在思考", "正在思考", "hourglass-turning"},
      {"等待确认 · 删除文件", "等待确认 · 删除文件", "shield-check"},
      {"运行终端命令 ls", "正在运行终端命令", "square-terminal"},
      {"等待网络", "等待网络", "hourglass-turning"},
  };
  for (const Case& c : cases) {
    ActivityStatusLine line(TextStyle{});
    line.setStatus(QString::fromUtf8(c.status));
    EXPECT_EQ(line.shownText(), QString::fromUtf8(c.text)) << c.status;
    EXPECT_EQ(line.iconName(), QString::fromUtf8(c.icon)) << c.status;
  }
  Motion still(false);
  ActivityStatusLine line(TextStyle{});
  line.setStatus(QStringLiteral("正在思考"));
  // With animations off, the hourglass icon is the still one instead of the turning one.
  EXPECT_EQ(line.iconName(), "hourglass");
}

TEST(StatusLine, TheGlassRestsThenTurnsOverHalfATurn) {
  // The checks pin a rest up to 0.2, a quarter turn at 0.5 and a half turn held from 0.8 to the
  // end of the cycle.
  EXPECT_EQ(TurningHourglass::turnsAt(0.0), 0.0);
  EXPECT_EQ(TurningHourglass::turnsAt(0.2), 0.0);
  EXPECT_NEAR(TurningHourglass::turnsAt(0.5), 0.25, 1e-9);
  EXPECT_EQ(TurningHourglass::turnsAt(0.8), 0.5);
  EXPECT_EQ(TurningHourglass::turnsAt(0.99), 0.5);
}

TEST(ActivityDots, EachDotPeaksInTurnAndRestsAtAQuarter) {
  struct Case {
    double phase;
    double first, second, third;
  };
  // Dot i peaks a third of a cycle after dot i - 1 and rests at 0.25 while its sine is negative.
  const std::vector<Case> cases = {
      {0.0, 0.25, 0.25, 0.25 + 0.75 * std::sin(2 * M_PI / 3)},
      {0.25, 1.0, 0.25, 0.25},
      {0.25 + 1.0 / 3, 0.25, 1.0, 0.25},
      {0.25 + 2.0 / 3, 0.25, 0.25, 1.0},
      {0.5, 0.25, 0.25 + 0.75 * std::sin(M_PI / 3), 0.25},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ActivityDots::dotOpacity(c.phase, 0), c.first, 1e-9) << c.phase;
    EXPECT_NEAR(ActivityDots::dotOpacity(c.phase, 1), c.second, 1e-9) << c.phase;
    EXPECT_NEAR(ActivityDots::dotOpacity(c.phase, 2), c.third, 1e-9) << c.phase;
  }

  QWidget holder;
  auto* dots = new ReplyActivityDots(&holder);
  EXPECT_EQ(dots->objectName(), "activity-dots");
  // The dots take a fixed 18×3 size and pulse only while they are shown.
  EXPECT_EQ(dots->size(), QSize(18, 3));
  holder.show();
  EXPECT_TRUE(dots->isPulsing());
  const double before = dots->phase();
  // A changed phase shows that a timer is really driving the pulse, not just a flag.
  EXPECT_TRUE(spinUntil([&] { return dots->phase() != before; }));
  dots->hide();
  EXPECT_FALSE(dots->isPulsing()) << "the pulse ends with the dots";
}

TEST(ReplyProgress, CountsWholeSecondsAndSweepsItsStatus) {
  ReplyProgressView progress;
  progress.show();
  QElapsedTimer stopwatch;
  stopwatch.start();
  progress.setProgress(QStringLiteral("正在思考"), stopwatch, false);
  EXPECT_EQ(progress.elapsedText(), "已处理 0s");
  EXPECT_TRUE(progress.isTicking());
  EXPECT_TRUE(progress.isSweeping());
  // Part seconds are dropped, not rounded: this value yields 61s, not 62s.
  EXPECT_EQ(ChatMessageModel::elapsedText(61'900'000), "已处理 61s");
  // No status, no stopwatch and the finished flag: both the tick and the sweep stop.
  progress.setProgress(QString(), std::nullopt, true);
  EXPECT_FALSE(progress.isTicking());
  EXPECT_FALSE(progress.isSweeping()) << "no status, no band";
}

TEST(ActivityPanel, RepeatedReadsCountTheirPathsAndMixedLinesOpenToRecords) {
  // Six reads of three paths: the header counts distinct files and total reads, and each path gets
  // one row with its count, in the order the paths first appear.
  ActivityPanelView reads(parseActivity(QStringLiteral(
      "读取文件 a · 完成\n读取文件 b · 完成\n读取文件 c · 完成\n读取文件 a · 完成\n读取文件 b · 完成\n读取文件 c · 完成")));
  EXPECT_EQ(reads.headerText(), "读取了 3 个文件 · 共 6 次");
  reads.toggle();
  QStringList lines;
  for (auto* label : reads.findChildren<message_parts::ElidedLabel*>(QStringLiteral("chatActivityPath"))) {
    lines << label->text();
  }
  EXPECT_EQ(lines, (QStringList{"a · 2 次", "b · 2 次", "c · 2 次"}));

  // Mixed kinds leave the grouped wording and fall back to one record per line.
  ActivityPanelView mixed(parseActivity(QStringLiteral("读取文件 a · 完成\n创建目录 out\n编辑文件 x · 失败 · 没有权限")));
  EXPECT_EQ(mixed.headerText(), "本机操作记录 · 3 项");
  mixed.toggle();
  const auto records = widgetsOf<ActivityRecordView>(&mixed);
  ASSERT_EQ(records.size(), 3);
  QStringList texts;
  for (auto* text : mixed.findChildren<message_parts::ElidedLabel*>(QStringLiteral("chatActivityRecordText"))) {
    texts << text->text();
  }
  // The failed record's text ends before its reason. The reason moves into the detail label, which
  // is shown on expand.
  EXPECT_EQ(texts, (QStringList{"读取文件 a · 完成", "创建目录 out", "编辑文件 x"}));
  ActivityRecordView* failed = records[2];
  auto* detail = failed->findChild<QLabel*>(QStringLiteral("chatActivityRecordDetail"));
  ASSERT_TRUE(detail);
  failed->toggle();
  EXPECT_TRUE(failed->isExpanded());
  EXPECT_EQ(detail->text(), "没有权限");
  records[0]->toggle();
  EXPECT_FALSE(records[0]->isExpanded()) << "a successful record does not open";

  // The two reads in a row form one group and the directory line forms another.
  EXPECT_EQ(activityGroups(parseActivity(QStringLiteral("读取文件 a · 完成\n读取文件 b · 完成\n创建目录 c"))).size(), 2u);
}

TEST(ChatMessageTrace, FourFinishedStepsFoldIntoOneGroupThatOpens) {
  ChatMessageInputs reply;
  reply.content = QStringLiteral("开始\n\n结束");
  for (int index = 0; index < 4; ++index) {
    // Four finished tool steps, each 1500 ms long, are enough to be folded into one completed
    // group.
    reply.activityEvents.push_back(Json{{"kind", "tool"}, {"id", "s" + std::to_string(index)}, {"label", "读取文件"},
                                        {"path", "f" + std::to_string(index)}, {"state", "done"}, {"offset", 4},
                                        {"duration_ms", 1500}});
  }
  ChatMessage message(reply);
  message.resize(700, 400);
  message.show();
  auto groups = widgetsOf<CompletedToolGroupView>(&message);
  ASSERT_EQ(groups.size(), 1);
  EXPECT_EQ(groups[0]->headerText(), "已完成 4 项操作");
  EXPECT_FALSE(groups[0]->isExpanded());
  // The group builds its rows only when it is opened, so a closed group has no step widgets yet.
  EXPECT_TRUE(groups[0]->findChildren<QWidget*>(QStringLiteral("chatTraceStep")).isEmpty())
      << "a folded group builds its rows only when opened";
  groups[0]->toggle();
  // A refresh with equal steps keeps the group open.
  reply.content += QStringLiteral("。");
  // Only the content changes and the steps stay the same, so the group found again is still open.
  message.setInputs(reply);
  groups = widgetsOf<CompletedToolGroupView>(&message);
  ASSERT_EQ(groups.size(), 1);
  EXPECT_TRUE(groups[0]->isExpanded());
  QStringList statuses;
  for (auto* label : groups[0]->findChildren<QLabel*>(QStringLiteral("chatTraceStepStatus"))) statuses << label->text();
  EXPECT_EQ(statuses.size(), 4);
  // A duration of 1500 ms is shown as 1.5s after the done wording.
  EXPECT_EQ(statuses.value(0), "已完成 · 1.5s");
}

// A stored reply's local steps, read from their log as the chat rows read them.
class LoggedSteps : public SimpleChatMessageDelegate {
 public:
  // A coroutine, so ChatMessage gets the steps asynchronously. This is why the test below spins
  // until the transcript appears.
  QCoro::Task<std::vector<Json>> readToolTraceLog(QString path) override {
    std::vector<Json> steps = co_await ToolTraceLog(path).read();
    co_return steps;
  }
};

TEST(ChatMessageTrace, ACommandShowsItsOutputWhileItRunsAndAStoredReplyKeepsItsTranscript) {
  const Json step{{"kind", "tool"}, {"id", "cmd"}, {"name", "run_terminal_command"}, {"label", "运行终端命令"},
                  {"path", "make"}, {"state", "running"}, {"offset", 0}, {"command_index", 0}};
  ChatMessageInputs reply;
  reply.content = QStringLiteral("开始构建。");
  reply.status = QStringLiteral("正在运行终端命令 · make");
  reply.activityEvents = {step};
  // terminalCommand and terminalOutput carry the live output of the running step into its
  // transcript.
  reply.terminalCommand = QStringLiteral("make");
  reply.terminalOutput = QStringLiteral("[1/2] 编译 a.cpp");
  ChatMessage message(reply);
  message.resize(700, 500);
  message.show();
  auto transcripts = widgetsOf<ShellTranscriptView>(&message);
  ASSERT_EQ(transcripts.size(), 1);
  EXPECT_EQ(transcripts[0]->header(), "正在运行命令");
  // A running command opens its transcript by itself, so the live output is in view.
  EXPECT_TRUE(transcripts[0]->isExpanded()) << "the live output is in view without a click";
  EXPECT_EQ(transcripts[0]->shownText(), "$ make\n[1/2] 编译 a.cpp");
  reply.terminalOutput = QStringLiteral("[1/2] 编译 a.cpp\n[2/2] 编译 b.cpp");
  message.setInputs(reply);
  EXPECT_EQ(transcripts[0]->shownText(), "$ make\n[1/2] 编译 a.cpp\n[2/2] 编译 b.cpp") << "the output streams in";

  // Finished, the same transcript stays as the user left it and shows the whole output.
  Json done = step;
  done["state"] = "done";
  reply.activityEvents = {done};
  reply.status.reset();
  reply.terminalCommand.reset();
  reply.terminalOutput.reset();
  // ShellEntry::finished takes the command and the raw logged text, whose first line gives the
  // exit code.
  reply.shellEntries = {ShellEntry::finished(QStringLiteral("make"), QStringLiteral("退出码：0\n[1/2] 编译 a.cpp\n[2/2] 编译 b.cpp"))};
  message.setInputs(reply);
  // A replaced view leaves with the next turn of the event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  transcripts = widgetsOf<ShellTranscriptView>(&message);
  ASSERT_EQ(transcripts.size(), 1);
  EXPECT_EQ(transcripts[0]->header(), "运行了命令");
  // The user had not closed it, so the finished transcript stays open.
  EXPECT_TRUE(transcripts[0]->isExpanded());

  // The stored reply: its steps and its commands come back from its logs, the transcript folded.
  QTemporaryDir folder;
  const ToolTraceLog steps(folder.path() + QStringLiteral("/r.json.steps"));
  // saveNow and appendNow write at once, unlike append, which returns a task that has to be run.
  steps.saveNow(done);
  const ShellLog shell(folder.path() + QStringLiteral("/r.jsonl"));
  shell.appendNow(QStringLiteral("make"), QStringLiteral("退出码：0\n[2/2] 编译 b.cpp"));
  ChatMessageInputs stored;
  stored.content = reply.content;
  stored.toolTraceLogPath = steps.file();
  stored.shellLog = shell;
  // Declared before reopened, so the delegate outlives the message that holds a pointer to it.
  LoggedSteps delegate;
  ChatMessage reopened(stored, &delegate);
  reopened.resize(700, 500);
  reopened.show();
  // The steps come back from the log asynchronously through the delegate, so the transcript
  // appears only after the event loop runs.
  ASSERT_TRUE(spinUntil([&] { return widgetsOf<ShellTranscriptView>(&reopened).size() == 1; }));
  auto* kept = widgetsOf<ShellTranscriptView>(&reopened).front();
  EXPECT_EQ(kept->header(), "运行了命令");
  // A stored reply shows its transcript closed. Opening it reads the shell log, which is
  // asynchronous too.
  EXPECT_FALSE(kept->isExpanded());
  kept->toggle();
  ASSERT_TRUE(spinUntil([&] { return kept->shownText().contains(QStringLiteral("[2/2] 编译 b.cpp")); }));
}

}  // namespace
}  // namespace halvex
