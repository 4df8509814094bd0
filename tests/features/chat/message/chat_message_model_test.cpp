/*
 * Checks the message model's static functions, which need no widgets and turn a reply's raw data
 * into what a message shows. Activity text is parsed into steps, finished commands and the running
 * one become shell entries, and service steps merged with local ones are placed with those entries
 * at offsets in the content as trace items. Those items are then folded or joined into the parts
 * that are drawn. Other tests cover the progress rows and panels derived from status, content and
 * platform, the meta line's visibility, the menu rows and the short texts. Each test feeds plain
 * inputs and compares the output field by field.
 */
#include "app/features/chat/message/chat_message_model.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// A tool step placed at OFFSET in the content, with STEP numbering it for mergeSteps; the label is
// a fixed title.
Json toolStep(const char* id, int offset, int step = 0) {
  return Json{{"kind", "tool"}, {"id", id}, {"offset", offset}, {"step", step}, {"label", "读取文件"}};
}

std::vector<QString> keysOf(const std::vector<TraceItem>& items) {
  std::vector<QString> keys;
  for (const TraceItem& item : items) keys.push_back(item.key);
  return keys;
}

// Sixty characters, so every offset the first tests use lies inside the content and none is
// clamped.
const QString kContent = QString(60, QLatin1Char('a'));

// The finished entry has no step placing it and comes first at offset 0; the tool steps follow
// sorted by offset, 10 before 40, though given in the other order.
TEST(TraceItems, SortByOffsetAndKeepCreationOrderForTies) {
  const std::vector<ShellEntry> finished = {{"ls", "a b", 0, false, false}};
  auto items = ChatMessageModel::traceItems({toolStep("s40", 40), toolStep("s10", 10)}, finished, kContent, {});
  EXPECT_EQ(keysOf(items), (std::vector<QString>{"command-0", "s10", "s40"}));
  EXPECT_EQ(items[0].offset, 0);
  EXPECT_EQ(items[0].kind, TraceItemKind::CommandRow);

  // Two steps at offset 5 keep the order they were given in, and the order field records it.
  auto ties = ChatMessageModel::traceItems({toolStep("first", 5), toolStep("second", 5)}, {}, kContent, {});
  EXPECT_EQ(keysOf(ties), (std::vector<QString>{"first", "second"}));
  EXPECT_LT(ties[0].order, ties[1].order);
}

// "你好😀" is 4 UTF-16 units, two of them the emoji's surrogate pair: -3 clamps up to 0, 500 down to
// 4, and the running entry goes last at the content's end, also 4, after the step already there.
TEST(TraceItems, RunningEntryGoesToTheEndAndOffsetsAreClamped) {
  const std::vector<ShellEntry> running = {{"make", "...", std::nullopt, true, false}};
  auto items = ChatMessageModel::traceItems({toolStep("late", 500), toolStep("early", -3)}, running,
                                            QStringLiteral("你好😀"), {});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(keysOf(items), (std::vector<QString>{"early", "late", "command-0"}));
  EXPECT_EQ(items[0].offset, 0);
  EXPECT_EQ(items[1].offset, 4) << "UTF-16 length of the content";
  EXPECT_EQ(items[2].offset, 4);
}

// Four of eleven steps survive: the one without an offset is dropped; the tool step with
// command_index 0 becomes entry 0's transcript at 1, so the command step for entry 0 is dropped;
// index 7 names no entry; entry 1 is placed at 3 and its second step dropped; the empty query is
// dropped and only one of the two searches for a query becomes an item; compaction stays and the
// unknown kind is dropped.
TEST(TraceItems, StepsThatNameNothingAreNotShown) {
  const std::vector<ShellEntry> entries = {{"a", "", 0, false, false}, {"b", "", 0, false, false}};
  std::vector<Json> steps = {
      Json{{"kind", "tool"}, {"id", "no-offset"}},
      Json{{"kind", "tool"}, {"id", "t"}, {"offset", 1}, {"command_index", 0}},
      Json{{"kind", "command"}, {"index", 0}, {"offset", 2}},   // claimed by the tool step
      Json{{"kind", "command"}, {"index", 7}, {"offset", 2}},   // no such entry
      Json{{"kind", "command"}, {"index", 1}, {"offset", 3}},
      Json{{"kind", "command"}, {"index", 1}, {"offset", 4}},   // already placed
      Json{{"kind", "search"}, {"query", ""}, {"sources", Json::array()}, {"offset", 5}},
      Json{{"kind", "search"}, {"query", "天气"}, {"offset", 5}},
      Json{{"kind", "search"}, {"query", "天气"}, {"sources", Json::array()}, {"offset", 6}},
      Json{{"kind", "context_compaction"}, {"offset", 7}},
      Json{{"kind", "mystery"}, {"offset", 8}},
  };
  auto items = ChatMessageModel::traceItems(steps, entries, kContent, {});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].kind, TraceItemKind::ShellTranscript);
  EXPECT_EQ(items[0].shellIndex, 0);
  EXPECT_EQ(items[1].kind, TraceItemKind::CommandRow);
  EXPECT_EQ(items[1].shellIndex, 1);
  EXPECT_EQ(items[2].kind, TraceItemKind::WebSearch);
  // Two items precede the search, so it is numbered 2, not by its position among the steps.
  EXPECT_EQ(items[2].key, "search-2") << "numbered by the items made before it";
  EXPECT_EQ(items[3].kind, TraceItemKind::ContextCompaction);
}

// child's parent is parent and grandchild's is child, so parent and child each get a toggle and
// lonely none. Collapsing parent hides child alone; grandchild stays though its own parent is
// hidden.
TEST(TraceItems, CollapsingHidesOnlyDirectChildren) {
  std::vector<Json> steps = {toolStep("parent", 1), toolStep("child", 2), toolStep("grandchild", 3),
                             toolStep("lonely", 4)};
  steps[1]["parent"] = "parent";
  steps[2]["parent"] = "child";
  auto open = ChatMessageModel::traceItems(steps, {}, kContent, {});
  ASSERT_EQ(open.size(), 4u);
  EXPECT_TRUE(open[0].hasToggle);
  EXPECT_TRUE(open[1].hasToggle);
  EXPECT_FALSE(open[3].hasToggle);

  auto collapsed = ChatMessageModel::traceItems(steps, {}, kContent, {QStringLiteral("parent")});
  EXPECT_EQ(keysOf(collapsed), (std::vector<QString>{"parent", "grandchild", "lonely"}));
  EXPECT_TRUE(collapsed[0].collapsed);
}

// The local step with step 1 replaces the service's tool event with step 1, while the search with
// step 1 stays; the remaining service steps keep their order and the local step comes after them.
TEST(MergeSteps, LocalStepReplacesTheServiceToolEventOfTheSameStep) {
  std::vector<Json> service = {toolStep("remote-1", 1, 1), toolStep("remote-2", 2, 2),
                               Json{{"kind", "search"}, {"step", 1}}};
  std::vector<Json> local = {toolStep("local-1", 1, 1)};
  auto merged = ChatMessageModel::mergeSteps(service, local);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0]["id"], "remote-2");
  EXPECT_EQ(merged[1]["kind"], "search") << "only tool events are replaced";
  EXPECT_EQ(merged[2]["id"], "local-1");
  EXPECT_EQ(ChatMessageModel::mergeSteps(service, {}), service);
}

// The second line uses an ASCII colon and trailing text: both colon forms are read, the text after
// the code becomes the output, and exit code 2 marks it failed. The running command is taken from
// the status after its title, paired with the terminal output and placed after the finished lines.
TEST(ShellEntries, FromActivityLinesAndTheRunningCommand) {
  ChatMessageInputs inputs;
  inputs.status = QStringLiteral("正在运行终端命令 · npm test · 第 2 步");
  inputs.terminalOutput = QStringLiteral("PASS");
  const auto lines = parseActivity(QStringLiteral("运行终端命令 ls · 退出码：0\n运行终端命令 cat x · 退出码: 2 没有文件"));
  auto entries = ChatMessageModel::shellEntries(inputs, lines);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (ShellEntry{"ls", "", 0, false, false}));
  EXPECT_EQ(entries[1], (ShellEntry{"cat x", "没有文件", 2, false, true}));
  EXPECT_EQ(entries[2], (ShellEntry{"npm test · 第 2 步", "PASS", std::nullopt, true, false}));

  // terminalCommand replaces the command read from the status, so the running entry reads make.
  inputs.terminalCommand = QStringLiteral("make");
  inputs.shellEntries = {{"given", "out", 0, false, false}};
  entries = ChatMessageModel::shellEntries(inputs, lines);
  ASSERT_EQ(entries.size(), 2u) << "given entries replace the activity lines";
  EXPECT_EQ(entries[1].command, "make");
}

// Ten lines give six steps: the line still in progress and the two without a known title are
// dropped, even the one carrying an exit code, and the untitled result line completes make with
// exit code 0. A listing with no target gets path "."; a failed read keeps its detail but gets no
// path; a cancellation is not a failure.
TEST(ParseActivity, LinesOfTheToolTitles) {
  auto steps = parseActivity(QStringLiteral(
      "读取文件 src/a.cpp · 已读取 20 行\n"
      "列出目录 · 3 项\n"
      "读取文件 b.txt · 失败 · 没有权限\n"
      "创建目录 out\n"
      "正在读取文件 x\n"
      "运行终端命令 echo hi · 用户已取消\n"
      "运行终端命令 make\n"
      "随便一行\n"
      "  · 退出码：0\n"
      "不相干 · 退出码：1"));
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0].path, QStringLiteral("src/a.cpp"));
  EXPECT_EQ(steps[0].summary, "src/a.cpp · 已读取 20 行");
  EXPECT_EQ(steps[1].path, QStringLiteral("."));
  EXPECT_TRUE(steps[2].failed);
  EXPECT_EQ(steps[2].summary, "b.txt · 失败 · 没有权限");
  EXPECT_EQ(steps[2].detail, "没有权限");
  EXPECT_FALSE(steps[2].path);
  EXPECT_EQ(steps[3].summary, "out");
  EXPECT_EQ(steps[4].summary, "用户已取消");
  EXPECT_FALSE(steps[4].failed);
  EXPECT_EQ(steps[5].command, "make");
  EXPECT_EQ(steps[5].summary, "执行成功");
  EXPECT_EQ(steps[5].exitCode, 0);
}

// With a status and no content the progress row leads. Once content arrives, Windows moves it to a
// trailing row with a stopwatch while Linux keeps it leading. A running tool event shows its own
// row, so no trailing progress. Without a status, read lines go to the panel, terminal lines to
// the shell entries, and the meta line shows.
TEST(DerivedValues, ProgressRowsFollowStatusContentAndPlatform) {
  ChatMessageInputs reply;
  reply.status = QStringLiteral("正在思考");
  auto derived = ChatMessageModel::derive(reply, {}, {}, TargetPlatform::Windows);
  EXPECT_TRUE(derived.leadingProgress);
  EXPECT_FALSE(derived.trailingProgress);
  EXPECT_FALSE(derived.showMetaLine);

  reply.content = QStringLiteral("第一段");
  derived = ChatMessageModel::derive(reply, {}, {}, TargetPlatform::Windows);
  EXPECT_FALSE(derived.leadingProgress);
  EXPECT_TRUE(derived.trailingProgress);
  EXPECT_TRUE(derived.trailingStopwatch);
  derived = ChatMessageModel::derive(reply, {}, {}, TargetPlatform::Linux);
  EXPECT_TRUE(derived.leadingProgress);
  EXPECT_FALSE(derived.trailingProgress);

  reply.status = QStringLiteral("正在读取文件 a.txt");
  reply.activityEvents = {Json{{"kind", "tool"}, {"id", "1"}, {"state", "running"}, {"label", "读取文件"}}};
  derived = ChatMessageModel::derive(reply, {}, {}, TargetPlatform::Windows);
  EXPECT_TRUE(derived.runningToolShown);
  EXPECT_FALSE(derived.trailingProgress) << "the running tool row shows the progress instead";

  reply.status.reset();
  reply.activity = QStringLiteral("读取文件 a · 完成\n运行终端命令 ls · 退出码：0");
  reply.activityEvents.clear();
  derived = ChatMessageModel::derive(reply, {}, {}, TargetPlatform::Windows);
  ASSERT_EQ(derived.activityPanelLines.size(), 1u) << "terminal commands go to the shell entries";
  EXPECT_EQ(derived.shellEntries.size(), 1u);
  EXPECT_TRUE(derived.showMetaLine);
}

// Each row reads isUser, touch, hovered, latest, menuOpen, then the expected actionRow and
// details. For a reply, being latest or having its menu open shows only the action row; in these
// cases details show only with hover or touch.
TEST(MetaVisibility, HoverLatestAndMenuRules) {
  struct Case {
    bool isUser, touch, hovered, latest, menuOpen;
    bool actionRow, details;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, false, false, false},  // an older reply, not hovered
      {false, false, false, true, false, true, false},    // the latest reply shows its buttons
      {false, false, false, false, true, true, false},    // so does a reply with its menu open
      {false, false, true, false, false, true, true},
      {true, false, false, false, false, false, false},   // a user message waits for hover
      {true, false, true, false, false, true, true},
      {true, true, false, false, false, true, true},      // touch shows everything
  };
  for (const Case& item : cases) {
    auto visibility = ChatMessageModel::metaVisibility(item.isUser, item.touch, item.hovered, item.latest, item.menuOpen);
    EXPECT_EQ(visibility.actionRow, item.actionRow);
    EXPECT_EQ(visibility.details, item.details);
  }
}

// A message with nothing set still lists three rows, each disabled. With content, the three action
// flags and a request ID, two more rows appear in a fixed order and all five are enabled.
TEST(MenuEntries, RowsPerMessageKind) {
  ChatMessageInputs bare;
  auto entries = ChatMessageModel::menuEntries(bare);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (ChatMenuEntry{ChatMenuRow::CopyMessage, "复制消息", false}));
  EXPECT_EQ(entries[1], (ChatMenuEntry{ChatMenuRow::Feedback, "提交反馈", false}));
  EXPECT_EQ(entries[2], (ChatMenuEntry{ChatMenuRow::CopyRequestId, "复制请求ID", false}));

  ChatMessageInputs full;
  full.content = QStringLiteral("回复");
  full.actions = ChatMessageAction::SaveMaterial | ChatMessageAction::Feedback | ChatMessageAction::Branch;
  full.requestId = QStringLiteral("req-1");
  entries = ChatMessageModel::menuEntries(full);
  std::vector<QString> labels;
  for (const auto& entry : entries) {
    labels.push_back(entry.label);
    EXPECT_TRUE(entry.enabled);
  }
  EXPECT_EQ(labels, (std::vector<QString>{"复制消息", "存为素材", "提交反馈", "复制请求ID", "分支到新聊天"}));

  full.requestId = QString();
  // An empty request ID disables the fourth row, copy request ID.
  EXPECT_FALSE(ChatMessageModel::menuEntries(full)[3].enabled) << "an empty request id is no request id";
}

TEST(MetaTexts, AsTheMessageShowsThem) {
  EXPECT_EQ(ChatMessageModel::creditsText("3"), "共消耗 3 算力");
  EXPECT_EQ(ChatMessageModel::generationModelText("X"), "本内容由 X 模型生成");
  EXPECT_EQ(ChatMessageModel::cancelledText(12), "已取消 12s");
  EXPECT_EQ(ChatMessageModel::uploadText(3, 40), "3 个文件 · 上传中 40%");
  // With a single file the count is left out.
  EXPECT_EQ(ChatMessageModel::uploadText(1, 40), "上传中 40%");
  // The fraction is dropped rather than rounded: 61,900,000 gives 61s.
  EXPECT_EQ(ChatMessageModel::elapsedText(61'900'000), "已处理 61s");
  const QDateTime local(QDate(2026, 3, 4), QTime(9, 5, 59));
  // A local 09:05:59 passed in as UTC comes back in local time to the minute; an invalid time
  // gives an empty string.
  EXPECT_EQ(ChatMessageModel::timeText(local.toUTC()), "09:05");
  EXPECT_EQ(ChatMessageModel::timeText(QDateTime()), "");
  EXPECT_EQ(ChatMessageModel::uploadIconName({{"clip.mov"}}), "video");
  // One video gives video, but a mix containing an image gives image; a PDF falls back to file.
  EXPECT_EQ(ChatMessageModel::uploadIconName({{"a.png"}, {"b.mov"}}), "image");
  EXPECT_EQ(ChatMessageModel::uploadIconName({{"a.pdf"}}), "file");
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// Each case holds the input text, the expected step count, then the last step's summary, failed
// flag, path, exit code and detail.
TEST(ParseActivity, EdgeCasesOfTargetsResultsAndPendingCommands) {
  struct Case {
    const char* text;
    size_t count;
    const char* summary;  // of the last step
    bool failed;
    std::optional<QString> path;
    std::optional<qint64> exitCode;
    const char* detail;
  };
  // An empty text and a lone in-progress line give no step. A read with no target is summarized by
  // its result alone; a cancelled read keeps its target in the summary but has no path. A nonzero
  // exit with trailing text fails, gets a rewritten summary and has the text trimmed into the
  // detail. A failure result on a continuation line fails the command and becomes its summary.
  const Case cases[] = {
      {"", 0, "", false, std::nullopt, std::nullopt, ""},
      {"正在读取文件 a · 完成", 0, "", false, std::nullopt, std::nullopt, ""},
      {"读取文件 · 完成", 1, "完成", false, std::nullopt, std::nullopt, ""},
      {"读取文件 a.txt · 已取消", 1, "a.txt · 已取消", false, std::nullopt, std::nullopt, ""},
      {"运行终端命令 make · 退出码:1  编译失败 ", 1, "执行失败 · 退出码 1", true, std::nullopt, 1, "编译失败"},
      {"运行终端命令 ls · 退出码：0", 1, "执行成功", false, std::nullopt, 0, ""},
      // An exit number past 64 bits is no exit code; the line still renders.
      {"运行终端命令 x · 退出码：99999999999999999999", 1, "退出码：99999999999999999999", false, std::nullopt,
       std::nullopt, ""},
      // A multi-line command: the first result line completes it, later untitled lines are skipped.
      {"运行终端命令 cat <<EOF\nhello\n · 退出码：0\n · 退出码：3", 1, "执行成功", false, std::nullopt, 0, ""},
      {"运行终端命令 sleep 1\n · 失败找不到", 1, "失败找不到", true, std::nullopt, std::nullopt, ""},
      // A titled line in between ends the wait.
      {"运行终端命令 a\n创建目录 b\n · 退出码：0", 2, "b", false, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto steps = parseActivity(QString::fromUtf8(c.text));
    ASSERT_EQ(steps.size(), c.count) << c.text;
    if (steps.empty()) continue;
    const ActivityStep& last = steps.back();
    EXPECT_EQ(last.summary, QString::fromUtf8(c.summary)) << c.text;
    EXPECT_EQ(last.failed, c.failed) << c.text;
    EXPECT_EQ(last.path, c.path) << c.text;
    EXPECT_EQ(last.exitCode, c.exitCode) << c.text;
    EXPECT_EQ(last.detail, QString::fromUtf8(c.detail)) << c.text;
  }
  // Only the first line of a multi-line command is kept as the command.
  EXPECT_EQ(parseActivity(QStringLiteral("运行终端命令 cat <<EOF\nhello\n · 退出码：0"))[0].command, "cat <<EOF");
}

// A finished tool item at OFFSET; EXTRA's fields are written over the default step JSON, so a case
// can change state, parent or worker, or add change counts.
TraceItem stepItem(const std::string& id, int offset, Json extra = Json::object()) {
  TraceItem item;
  item.kind = TraceItemKind::ToolStep;
  item.offset = offset;
  item.key = QString::fromStdString(id);
  item.step = Json{{"kind", "tool"}, {"id", id}, {"state", "done"}, {"offset", offset}};
  for (auto& [key, value] : extra.items()) item.step[key] = value;
  return item;
}

// Reduces parts to each part's kind and item count, the shape the cases compare.
std::vector<std::pair<TracePartKind, size_t>> shapeOf(const std::vector<TracePart>& parts) {
  std::vector<std::pair<TracePartKind, size_t>> shape;
  for (const TracePart& part : parts) shape.emplace_back(part.kind, part.items.size());
  return shape;
}

// Four or more finished steps in a row with no visible text between them fold into one completed
// group; anything that differs or breaks the run leaves shorter runs, whose steps stay single.
TEST(TraceParts, RunsOfFourFinishedStepsFold) {
  using K = TracePartKind;
  // "ab" sits at 0 to 1, "cd" at 4 to 5, spaces fill 6 to 45 and "visible" starts at 46, so steps
  // from 6 up sit in whitespace, while a step at 50 follows visible text and one at 6 after steps
  // at 0 to 2 has "c" between them.
  const QString content = QStringLiteral("ab  cd") + QString(40, QLatin1Char(' ')) + QStringLiteral("visible");
  const auto run = [](int count, int offset) {
    std::vector<TraceItem> items;
    for (int index = 0; index < count; ++index) items.push_back(stepItem("s" + std::to_string(index), offset + index));
    return items;
  };
  struct Case {
    const char* name;
    std::vector<TraceItem> items;
    std::vector<std::pair<K, size_t>> shape;
  };
  // An edit step with change counts in the middle splits the five into two runs of two, each too
  // short to fold.
  std::vector<TraceItem> breaker = run(5, 6);
  breaker[2] = stepItem("edit", 8, {{"added", 1}, {"deleted", 0}});
  // A running step at index 1 leaves one step before and three after, neither run reaching four.
  std::vector<TraceItem> running = run(5, 6);
  running[1].step["state"] = "running";
  // Returned counts as finished, so four steps ending on a returned one still fold.
  std::vector<TraceItem> returned = run(4, 6);
  returned[3].step["state"] = "returned";
  // The fifth step, from another worker, cannot join the first four.
  std::vector<TraceItem> worker = run(5, 6);
  worker[4].step["worker"] = 2;
  // A null parent is not the same as no parent, so the first step stands apart and only three
  // remain.
  std::vector<TraceItem> parent = run(4, 6);
  parent[0].step["parent"] = nullptr;
  // A step with a toggle stands alone, and the four after it still fold; a failed first step does
  // the same.
  std::vector<TraceItem> toggle = run(5, 6);
  toggle[0].hasToggle = true;
  std::vector<TraceItem> failed = run(5, 6);
  failed[0].step["state"] = "failed";
  const std::vector<Case> cases = {
      {"four fold", run(4, 6), {{K::CompletedGroup, 4}}},
      {"three do not", run(3, 6), {{K::Single, 1}, {K::Single, 1}, {K::Single, 1}}},
      {"a fifth step after visible text stands apart", [&] {
         auto items = run(4, 6);
         items.push_back(stepItem("after-text", 50));
         return items;
       }(),
       {{K::CompletedGroup, 4}, {K::Single, 1}}},
      {"text between visible", [&] {
         std::vector<TraceItem> items = {stepItem("a", 0), stepItem("b", 1), stepItem("c", 2), stepItem("d", 6)};
         return items;
       }(),
       {{K::Single, 1}, {K::Single, 1}, {K::Single, 1}, {K::Single, 1}}},
      {"changes break", breaker, {{K::Single, 1}, {K::Single, 1}, {K::Single, 1}, {K::Single, 1}, {K::Single, 1}}},
      {"running breaks", running, {{K::Single, 1}, {K::Single, 1}, {K::Single, 1}, {K::Single, 1}, {K::Single, 1}}},
      {"returned folds", returned, {{K::CompletedGroup, 4}}},
      {"other worker", worker, {{K::CompletedGroup, 4}, {K::Single, 1}}},
      {"null parent differs from none", parent, {{K::Single, 1}, {K::Single, 1}, {K::Single, 1}, {K::Single, 1}}},
      {"toggle breaks", toggle, {{K::Single, 1}, {K::CompletedGroup, 4}}},
      {"failed breaks", failed, {{K::Single, 1}, {K::CompletedGroup, 4}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shapeOf(ChatMessageModel::traceParts(c.items, content, true)), c.shape) << c.name;
  }
  // A group's key is completed: followed by its first step's ID.
  const auto parts = ChatMessageModel::traceParts(run(4, 6), content, true);
  EXPECT_EQ(parts[0].key, QStringLiteral("completed:s0"));
}

// Two commands at offset 5 with consecutive shell indexes join into one transcript when the third
// argument is false and stay single when it is true. In the last case 0 and 1 at 5 join, 2 moves
// to 6 and starts anew, and 4 at 6 does not follow 2, so each of those is single.
TEST(TraceParts, TranscriptsAtOnePlaceJoinOnlyWithoutToolSteps) {
  // A command row for shell entry INDEX at OFFSET, keyed like the command rows traceItems makes.
  const auto command = [](int index, int offset) {
    TraceItem item;
    item.kind = TraceItemKind::CommandRow;
    item.offset = offset;
    item.shellIndex = index;
    item.key = QStringLiteral("command-%1").arg(index);
    return item;
  };
  const QString content(20, QLatin1Char('x'));
  using K = TracePartKind;
  EXPECT_EQ(shapeOf(ChatMessageModel::traceParts({command(2, 5), command(3, 5)}, content, false)),
            (std::vector<std::pair<K, size_t>>{{K::JoinedShell, 2}}));
  EXPECT_EQ(shapeOf(ChatMessageModel::traceParts({command(2, 5), command(3, 5)}, content, true)),
            (std::vector<std::pair<K, size_t>>{{K::Single, 1}, {K::Single, 1}}));
  // Another place, or an entry out of sequence, starts a transcript of its own.
  EXPECT_EQ(shapeOf(ChatMessageModel::traceParts({command(0, 5), command(1, 5), command(2, 6), command(4, 6)},
                                                 content, false)),
            (std::vector<std::pair<K, size_t>>{{K::JoinedShell, 2}, {K::Single, 1}, {K::Single, 1}}));
}

}  // namespace
}  // namespace halvex
