/*
 * Turns a reply's activity text, JSON steps and shell entries into the display model of one chat
 * message, without widgets. Activity lines are parsed into ActivityStep values, with a terminal
 * command's result allowed to arrive on a later line. Service steps are merged with local ones,
 * and the merged steps become shell entries and trace items placed at offsets into the reply text.
 * Those items are then folded into parts. derive runs these stages in order, each consuming the
 * previous one's output, and then sets the progress, body, meta and menu flags; the remaining
 * methods format short labels.
 */
#include "app/features/chat/message/chat_message_model.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>

#include "app/core/api/json_members.h"
#include "app/core/theme/halvex_style.h"
#include "app/features/attachments/chat_attachments.h"

namespace halvex {

namespace {

// Splits a step's title and argument from its result, and a status from its command text.
const QString kSeparator = QStringLiteral(" · ");
// Steps with this title are treated apart: their argument is the command, their exit code is
// parsed, and a result may come on a later line.
const QString kTerminalTitle = QStringLiteral("运行终端命令");

// The fixed names with which activity lines begin; the first that matches wins, so
// "查找微信窗口" must stand before "查找窗口".
const std::array<QString, 31>& toolTitles() {
  // Built once on first use and shared by every later lookup.
  static const std::array<QString, 31> titles = {
      QStringLiteral("打开网页"),     QStringLiteral("读取网页"),     QStringLiteral("点击网页元素"),
      QStringLiteral("填写网页输入框"), QStringLiteral("滚动网页"),   QStringLiteral("拖动网页元素"),
      QStringLiteral("切换桌面操作"), QStringLiteral("运行终端命令"), QStringLiteral("查找微信窗口"),
      QStringLiteral("查找窗口"),     QStringLiteral("读取窗口控件"), QStringLiteral("操作窗口控件"),
      QStringLiteral("填写控件"),     QStringLiteral("列出目录"),     QStringLiteral("读取文件"),
      QStringLiteral("搜索代码"),     QStringLiteral("批量编辑文件"), QStringLiteral("创建目录"),
      QStringLiteral("创建文件"),     QStringLiteral("编辑文件"),     QStringLiteral("截取主屏幕"),
      QStringLiteral("启动应用"),     QStringLiteral("读取系统音量"), QStringLiteral("设置系统音量"),
      QStringLiteral("查看应用画面并发送给当前模型"), QStringLiteral("点击应用画面"),
      QStringLiteral("输入文字"),     QStringLiteral("按键"),         QStringLiteral("滚动应用画面"),
      QStringLiteral("创建项目"),     QStringLiteral("MCP 工具"),
  };
  return titles;
}

// A prefix match only: a title that appears later in the line does not count.
std::optional<QString> titleOf(const QString& line) {
  for (const QString& title : toolTitles()) {
    if (line.startsWith(title)) return title;
  }
  return std::nullopt;
}

const QRegularExpression& exitPattern() {
  // Unanchored, so it finds the code anywhere in the result; it accepts an ASCII or full-width
  // colon and a minus sign, e.g. "退出码：1 no such file" captures "1".
  static const QRegularExpression pattern(QStringLiteral("退出码[:：]\\s*(-?[0-9]+)"));
  return pattern;
}

const QRegularExpression& exitStart() {
  // Anchored: it only tests whether the text right after a separator opens with an exit code.
  static const QRegularExpression pattern(QStringLiteral("^退出码[:：]"));
  return pattern;
}

// The first " · " that introduces a recognised result; LOOSE also accepts "失败" without its own
// separator (continuation lines of a terminal command).
qsizetype recognisedSplit(const QString& line, bool loose) {
  // Tries each separator from the left, so separators inside the argument stay in the head; e.g.
  // "读取文件 a · b.txt · 失败 · 无权限" splits before "失败".
  qsizetype at = line.indexOf(kSeparator);
  while (at >= 0) {
    const QString after = line.mid(at + kSeparator.size());
    if (exitStart().match(after).hasMatch() || after.startsWith(QStringLiteral("已取消")) ||
        after.startsWith(loose ? QStringLiteral("失败") : QStringLiteral("失败 · "))) {
      return at;
    }
    // Searching from at + 1 moves past the separator just tested.
    at = line.indexOf(kSeparator, at + 1);
  }
  return -1;
}

// An exit number that does not fit 64 bits counts as no exit code; the step still renders.
std::optional<qint64> exitNumber(const QRegularExpressionMatch& match) {
  bool ok = false;
  // toLongLong reports failure on overflow, so "99999999999999999999" yields no code.
  const qint64 number = match.captured(1).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return number;
}

// Builds a fresh step that keeps only the title and command; e.g. "退出码: 2 error" gives failed,
// summary "执行失败 · 退出码 2" and detail "error", while "退出码: 0" gives "执行成功" with no detail.
ActivityStep withCommandResult(const ActivityStep& step, const QString& result) {
  ActivityStep next;
  next.title = step.title;
  next.command = step.command;
  const QRegularExpressionMatch match = exitPattern().match(result);
  const std::optional<qint64> number = match.hasMatch() ? exitNumber(match) : std::nullopt;
  if (!number) {
    // Without a parsable code the whole result is the summary, and only a leading "失败" marks
    // failure.
    next.summary = result;
    next.failed = result.startsWith(QStringLiteral("失败"));
    return next;
  }
  next.exitCode = number;
  next.failed = *number != 0;
  if (next.failed) {
    next.summary = QStringLiteral("执行失败 · 退出码 ") + QString::number(*number);
    next.detail = result.mid(match.capturedEnd()).trimmed();
  } else {
    next.summary = QStringLiteral("执行成功");
  }
  return next;
}

// HADSPLIT tells the caller whether the line carried a result; a terminal line without one waits
// for a continuation line.
ActivityStep parseStepLine(const QString& line, const QString& title, bool& hadSplit) {
  qsizetype split = recognisedSplit(line, false);
  // Without a recognised result the last separator is used, so "打开网页 x · y · 完成" keeps "x · y" in
  // the head.
  if (split < 0) split = line.lastIndexOf(kSeparator);
  hadSplit = split >= 0;
  const QString head = hadSplit ? line.left(split) : line;
  const QString tail = hadSplit ? line.mid(split + kSeparator.size()).trimmed() : QString();

  ActivityStep step;
  step.title = title;
  // Text between the title and the result, such as a path or argument.
  QString rest = head.mid(title.size()).trimmed();
  const bool terminal = title == kTerminalTitle;
  // The whole argument is the command, and rest is cleared so it never becomes a summary part or a
  // path.
  if (terminal) {
    step.command = rest;
    rest.clear();
  }
  QRegularExpressionMatch exit;
  std::optional<qint64> number;
  if (terminal) {
    exit = exitPattern().match(tail);
    if (exit.hasMatch()) number = exitNumber(exit);
  }
  // A parsed exit code decides failure; otherwise the tail's "失败" prefix does.
  step.failed = number ? *number != 0 : tail.startsWith(QStringLiteral("失败"));
  if (terminal) {
    if (number) {
      step.summary = step.failed ? QStringLiteral("执行失败 · 退出码 ") + exit.captured(1) : QStringLiteral("执行成功");
    } else {
      // A terminal line with no result reads "已执行".
      step.summary = tail.isEmpty() ? QStringLiteral("已执行") : tail;
    }
  } else {
    QStringList parts;
    if (!rest.isEmpty()) parts << rest;
    if (!tail.isEmpty()) parts << tail;
    // E.g. "读取文件 a.txt · 120 行" gives summary "a.txt · 120 行".
    step.summary = parts.join(kSeparator);
  }
  step.exitCode = number;
  const bool readsPath = title == QStringLiteral("读取文件") || title == QStringLiteral("列出目录");
  // Only a successful, uncancelled read with a result records a path; a directory listing with no
  // argument counts as ".".
  if (readsPath && !step.failed && !tail.isEmpty() && !tail.contains(QStringLiteral("取消"))) {
    if (!rest.isEmpty()) {
      step.path = rest;
    } else if (title == QStringLiteral("列出目录")) {
      step.path = QStringLiteral(".");
    }
  }
  // The detail is the output after the exit code of a failed command, or the text after the five
  // code units of "失败 · ".
  if (number && step.failed) {
    step.detail = tail.mid(exit.capturedEnd()).trimmed();
  } else if (tail.startsWith(QStringLiteral("失败 · "))) {
    step.detail = tail.mid(5);
  }
  return step;
}

// A step without a "kind" text matches no kind.
bool kindIs(const Json& step, const char* kind) {
  const std::optional<QString> value = jsonText(step, "kind");
  return value && *value == QLatin1String(kind);
}

// Two "step" values name the same step when both are present and equal as JSON.
bool sameStepNumber(const Json& a, const Json& b) {
  // Non-objects and steps without a "step" member never match, so they are never replaced.
  if (!a.is_object() || !b.is_object()) return false;
  auto left = a.find("step");
  auto right = b.find("step");
  return left != a.end() && right != b.end() && *left == *right;
}

}  // namespace

// PENDING holds the index of the last terminal step that had no result; the next untitled line
// with a recognised split fills it once, and any titled line clears it. Other untitled lines are
// dropped.
std::vector<ActivityStep> parseActivity(const QString& activity) {
  std::vector<ActivityStep> steps;
  std::optional<size_t> pending;
  for (const QString& line : activity.split(QLatin1Char('\n'))) {
    const std::optional<QString> title = titleOf(line);
    if (title) {
      bool hadSplit = false;
      steps.push_back(parseStepLine(line, *title, hadSplit));
      if (*title == kTerminalTitle && !hadSplit) {
        pending = steps.size() - 1;
      } else {
        pending.reset();
      }
      continue;
    }
    if (!pending) continue;
    // Loose mode also takes a bare "失败" after the separator, as continuation lines carry.
    const qsizetype split = recognisedSplit(line, true);
    if (split < 0) continue;
    steps[*pending] = withCommandResult(steps[*pending], line.mid(split + kSeparator.size()));
    pending.reset();
  }
  return steps;
}

// Text already phrased as progress or waiting is returned trimmed; a line opening with a tool
// title becomes "正在" and that title, e.g. "读取文件 a.txt" → "正在读取文件".
QString currentActivityTitle(const QString& status) {
  const QString trimmed = status.trimmed();
  for (const char* start : {"正在", "已完成", "等待", "模型正在"}) {
    if (trimmed.startsWith(QString::fromUtf8(start))) return trimmed;
  }
  if (const std::optional<QString> title = titleOf(trimmed)) return QStringLiteral("正在") + *title;
  return trimmed;
}

std::optional<QString> statusIconName(const QString& shownStatus) {
  // Only the text before the first separator decides, so a command or path cannot pick the icon.
  const QString key = shownStatus.section(kSeparator, 0, 0);
  const auto has = [&](const char* text) { return key.contains(QString::fromUtf8(text)); };
  const auto begins = [&](const char* text) { return key.startsWith(QString::fromUtf8(text)); };
  // The first match wins, so "编辑文件" gets square-pen before the broader "文件" test, and "等待确认" gets
  // the shield before other waiting text gets none.
  if (begins("等待确认") || begins("等待授权")) return QStringLiteral("shield-check");
  if (has("终端命令")) return QStringLiteral("square-terminal");
  if (has("搜索") || has("查找")) return QStringLiteral("search");
  if (has("目录") || has("创建项目")) return QStringLiteral("folder-open");
  if (has("编辑文件") || has("创建文件")) return QStringLiteral("square-pen");
  if (has("文件") || begins("正在读取 ")) return QStringLiteral("file");
  if (has("网页")) return QStringLiteral("browser-inbox");
  if (has("图片") || has("截图")) return QStringLiteral("image");
  if (has("音乐")) return QStringLiteral("audio");
  if (has("视频")) return QStringLiteral("video");
  if (has("技能") || has("工具")) return QStringLiteral("toolbox");
  if (begins("等待") || key == QStringLiteral("正在思考")) return std::nullopt;
  // Any other status, e.g. "正在生成", falls back to sparkles.
  return QStringLiteral("sparkles");
}

// The grouped header needs more than one step, each with a path and the first step's title; in
// every other case PATHS is cleared.
QString activityPanelHeader(const std::vector<ActivityStep>& steps, std::vector<std::pair<QString, int>>* paths) {
  const int count = static_cast<int>(steps.size());
  // One group: every step reads a path under the first step's title.
  bool oneGroup = count > 1 && steps.front().path;
  // The front step is checked too, so a first step without a path also fails the group.
  for (const ActivityStep& step : steps) {
    if (!step.path || step.title != steps.front().title) oneGroup = false;
  }
  if (!oneGroup) {
    if (paths) paths->clear();
    return QStringLiteral("本机操作记录 · %1 项").arg(count);
  }
  std::vector<std::pair<QString, int>> counted;
  for (const ActivityStep& step : steps) {
    // A linear search keeps paths in first-seen order; e.g. reads of a, b, a give [(a,2),(b,1)].
    auto found = std::find_if(counted.begin(), counted.end(), [&](const auto& entry) { return entry.first == *step.path; });
    if (found == counted.end()) {
      counted.emplace_back(*step.path, 1);
    } else {
      ++found->second;
    }
  }
  const int distinct = static_cast<int>(counted.size());
  QString header = steps.front().title == QStringLiteral("列出目录") ? QStringLiteral("查看了 %1 个目录").arg(distinct)
                                                                      : QStringLiteral("读取了 %1 个文件").arg(distinct);
  // The total is added only when some path repeats: "读取了 2 个文件 · 共 3 次".
  if (distinct != count) header += QStringLiteral(" · 共 %1 次").arg(count);
  if (paths) *paths = std::move(counted);
  return header;
}

std::vector<Json> ChatMessageModel::mergeSteps(const std::vector<Json>& serviceSteps,
                                               const std::vector<Json>& localSteps) {
  // With no local steps the service list is returned unchanged.
  if (localSteps.empty()) return serviceSteps;
  std::vector<Json> merged;
  for (const Json& step : serviceSteps) {
    // Only "tool" service steps whose step number a local step shares are dropped; other kinds
    // stay even when numbered.
    const bool replaced = kindIs(step, "tool") && std::any_of(localSteps.begin(), localSteps.end(), [&](const Json& local) {
                            return sameStepNumber(step, local);
                          });
    if (!replaced) merged.push_back(step);
  }
  // Local steps all follow the service steps rather than taking the replaced steps' places.
  merged.insert(merged.end(), localSteps.begin(), localSteps.end());
  return merged;
}

std::vector<ShellEntry> ChatMessageModel::shellEntries(const ChatMessageInputs& inputs,
                                                       const std::vector<ActivityStep>& activityLines,
                                                       const std::vector<ShellEntry>& loggedCommands) {
  // The run's own entries win, then the logged commands, and only then entries rebuilt from
  // terminal activity lines.
  std::vector<ShellEntry> entries = inputs.shellEntries;
  if (entries.empty()) entries = loggedCommands;
  if (entries.empty()) {
    for (const ActivityStep& line : activityLines) {
      if (line.title != kTerminalTitle) continue;
      ShellEntry entry;
      entry.command = line.command;
      // The summary stands in when there is neither detail nor exit code; a command that exited
      // with 0 therefore gets an empty result.
      entry.result = line.detail.isEmpty() && !line.exitCode ? line.summary : line.detail;
      entry.exitCode = line.exitCode;
      entry.failed = line.failed;
      entries.push_back(entry);
    }
  }
  // The running command is appended after whichever source was used.
  if (inputs.terminalOutput) {
    ShellEntry running;
    if (inputs.terminalCommand) {
      running.command = *inputs.terminalCommand;
    } else if (inputs.status) {
      // E.g. status "正在运行终端命令 · npm test" gives command "npm test"; a status without a separator
      // gives an empty command.
      QStringList parts = inputs.status->split(kSeparator);
      parts.removeFirst();
      running.command = parts.join(kSeparator);
    }
    running.result = *inputs.terminalOutput;
    running.running = true;
    entries.push_back(running);
  }
  return entries;
}

std::vector<TraceItem> ChatMessageModel::traceItems(const std::vector<Json>& steps,
                                                    const std::vector<ShellEntry>& entries, const QString& content,
                                                    const std::set<QString>& collapsedSteps) {
  // The first pass gathers command indexes owned by tool steps, so their "command" events add no
  // second row, and ids named as parents, so those steps get a toggle.
  std::set<qint64> toolCommandIndexes;
  std::set<QString> parents;
  for (const Json& step : steps) {
    if (kindIs(step, "tool")) {
      if (auto index = jsonInteger(step, "command_index")) toolCommandIndexes.insert(*index);
    }
    if (auto parent = jsonText(step, "parent")) parents.insert(*parent);
  }

  std::vector<TraceItem> items;
  // PLACED keeps each shell entry to at most one item; indexesEntry also rejects indexes outside
  // the entry list.
  std::vector<bool> placed(entries.size(), false);
  const auto indexesEntry = [&](qint64 index) {
    return index >= 0 && index < static_cast<qint64>(entries.size()) && !placed[static_cast<size_t>(index)];
  };
  const qint64 length = content.size();

  for (const Json& step : steps) {
    const std::optional<qint64> offset = jsonInteger(step, "offset");
    // Steps without an offset produce no item at all.
    if (!offset) continue;
    TraceItem item;
    // E.g. offset 500 in 120-unit content becomes 120, and -3 becomes 0.
    item.offset = static_cast<int>(std::clamp<qint64>(*offset, 0, length));
    // Taken from items.size(), so skipped steps leave no gap in the tie-break order.
    item.order = static_cast<int>(items.size());
    item.step = step;
    if (kindIs(step, "tool")) {
      const std::optional<QString> parent = jsonText(step, "parent");
      // Children of a collapsed step are left out.
      if (parent && collapsedSteps.count(*parent)) continue;
      const QString id = jsonText(step, "id").value_or(QString());
      item.key = id;
      const std::optional<qint64> commandIndex = jsonInteger(step, "command_index");
      // A second tool step naming an already placed entry falls back to a plain tool step.
      if (commandIndex && indexesEntry(*commandIndex)) {
        item.kind = TraceItemKind::ShellTranscript;
        item.shellIndex = static_cast<int>(*commandIndex);
        placed[static_cast<size_t>(*commandIndex)] = true;
      } else {
        item.kind = TraceItemKind::ToolStep;
        item.collapsed = collapsedSteps.count(id) > 0;
        item.hasToggle = !id.isEmpty() && parents.count(id) > 0;
      }
    } else if (kindIs(step, "command")) {
      const std::optional<qint64> index = jsonInteger(step, "index");
      if (!index || toolCommandIndexes.count(*index) || !indexesEntry(*index)) continue;
      item.kind = TraceItemKind::CommandRow;
      item.shellIndex = static_cast<int>(*index);
      item.key = QStringLiteral("command-%1").arg(*index);
      // Command rows carry only their entry index, not the step.
      item.step = Json();
      placed[static_cast<size_t>(*index)] = true;
    } else if (kindIs(step, "context_compaction")) {
      item.kind = TraceItemKind::ContextCompaction;
    } else if (kindIs(step, "search")) {
      const std::optional<QString> query = jsonText(step, "query");
      auto sources = step.find("sources");
      // A search without a non-empty query or a sources array is skipped.
      if (!query || query->isEmpty() || sources == step.end() || !sources->is_array()) continue;
      item.kind = TraceItemKind::WebSearch;
      item.key = QStringLiteral("search-%1").arg(items.size());
    } else {
      continue;
    }
    items.push_back(std::move(item));
  }

  for (size_t index = 0; index < entries.size(); ++index) {
    if (placed[index]) continue;
    TraceItem item;
    item.kind = TraceItemKind::CommandRow;
    // Entries no step placed go to the start, except the running one, which goes to the end of the
    // text.
    item.offset = entries[index].running ? static_cast<int>(length) : 0;
    item.order = static_cast<int>(items.size());
    item.shellIndex = static_cast<int>(index);
    item.key = QStringLiteral("command-%1").arg(index);
    items.push_back(std::move(item));
  }

  // Offset order first; equal offsets keep creation order.
  std::stable_sort(items.begin(), items.end(), [](const TraceItem& a, const TraceItem& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
  });
  return items;
}

bool canGroupTraceStep(const TraceItem& item) {
  if (item.kind != TraceItemKind::ToolStep || item.hasToggle || !item.step.is_object()) return false;
  // Steps that report added content never fold.
  if (item.step.contains("added")) return false;
  const std::optional<QString> state = jsonText(item.step, "state");
  return state && (*state == QLatin1String("done") || *state == QLatin1String("returned"));
}

namespace {

// An absent member equals an absent member.
bool sameMember(const Json& a, const Json& b, const char* name) {
  auto left = a.find(name);
  auto right = b.find(name);
  // A member present on one side and absent on the other counts as different.
  if (left == a.end() || right == b.end()) return (left == a.end()) == (right == b.end());
  return *left == *right;
}

bool isTranscript(const TraceItem& item) {
  return item.kind == TraceItemKind::ShellTranscript || item.kind == TraceItemKind::CommandRow;
}

bool onlyWhiteSpace(const QString& content, int from, int to) {
  // Items reach here sorted with clamped offsets, so FROM is never past TO and both stay within
  // CONTENT.
  for (int index = from; index < to; ++index) {
    if (!content.at(index).isSpace()) return false;
  }
  return true;
}

}  // namespace

std::vector<TracePart> ChatMessageModel::traceParts(const std::vector<TraceItem>& items, const QString& content,
                                                    bool hasToolSteps) {
  // Runs shorter than this stay as single items.
  constexpr size_t kFoldedRun = 4;
  std::vector<TracePart> parts;
  for (size_t index = 0; index < items.size();) {
    const TraceItem& first = items[index];
    TracePart part;
    part.key = first.key;
    part.items.push_back(first);
    size_t next = index + 1;
    if (canGroupTraceStep(first)) {
      // The run grows while each next step can fold, shares parent and worker with the first, and
      // only white space separates it from the previous item.
      while (next < items.size() && canGroupTraceStep(items[next]) && sameMember(items[next].step, first.step, "parent") &&
             sameMember(items[next].step, first.step, "worker") &&
             onlyWhiteSpace(content, items[next - 1].offset, items[next].offset)) {
        ++next;
      }
      if (next - index >= kFoldedRun) {
        part.kind = TracePartKind::CompletedGroup;
        part.key = QStringLiteral("completed:") + first.key;
        part.items.assign(items.begin() + static_cast<qsizetype>(index), items.begin() + static_cast<qsizetype>(next));
      } else {
        // A short run is undone: only the first item is emitted, and the others are examined again
        // as run starts.
        next = index + 1;
      }
    } else if (isTranscript(first) && !hasToolSteps) {
      // Transcripts join only at one offset and with consecutive entry indexes; entries 2, 3, 4
      // join, but 2 then 4 stop.
      while (next < items.size() && isTranscript(items[next]) && items[next].offset == first.offset &&
             items[next].shellIndex == first.shellIndex + static_cast<int>(part.items.size())) {
        part.items.push_back(items[next]);
        ++next;
      }
      // A lone transcript stays Single.
      if (part.items.size() > 1) part.kind = TracePartKind::JoinedShell;
    }
    parts.push_back(std::move(part));
    index = next;
  }
  return parts;
}

ChatMessageDerived ChatMessageModel::derive(const ChatMessageInputs& inputs, const std::vector<Json>& localSteps,
                                            const std::set<QString>& collapsedSteps, TargetPlatform platform,
                                            const std::vector<ShellEntry>& loggedCommands) {
  ChatMessageDerived derived;
  derived.touch = HalvexStyle::isTouchPlatform(platform);
  derived.windows = platform == TargetPlatform::Windows;
  if (!inputs.isUser) {
    if (std::optional<SkillResult> result = SkillResult::fromReply(inputs.content)) {
      derived.skillResultParsed = true;
      if (!inputs.skillName) derived.skillName = result->skill;
      if (result->profile || result->text) derived.skillResult = std::move(result);
    }
  }
  if (inputs.skillName) derived.skillName = inputs.skillName;
  // Activity lines are parsed only for replies with no live status.
  if (!inputs.isUser && !inputs.status) derived.activityLines = parseActivity(inputs.activity);
  // The service's steps are read in place: a long trace is not copied on every refresh.
  std::vector<Json> merged;
  // The merged copy is built only when there are local steps; otherwise STEPS refers to the
  // inputs' vector.
  if (!localSteps.empty()) merged = mergeSteps(inputs.activityEvents, localSteps);
  const std::vector<Json>& steps = localSteps.empty() ? inputs.activityEvents : merged;
  for (const Json& step : steps) {
    if (!kindIs(step, "tool")) continue;
    derived.hasToolSteps = true;
    const std::optional<QString> state = jsonText(step, "state");
    const std::optional<QString> label = jsonText(step, "label");
    // A running tool whose label the status repeats after "正在" already shows progress, so the
    // separate progress row is dropped below.
    if (state && *state == QLatin1String("running") && inputs.status && label &&
        inputs.status->startsWith(QStringLiteral("正在") + *label)) {
      derived.runningToolShown = true;
    }
  }
  // The activity panel is used only without tool steps, and terminal lines are left out because
  // they show as shell entries.
  if (!derived.hasToolSteps) {
    for (const ActivityStep& line : derived.activityLines) {
      if (line.title != kTerminalTitle) derived.activityPanelLines.push_back(line);
    }
  }
  // Order matters: trace items index into the shell entries, and parts group the trace items.
  derived.shellEntries = shellEntries(inputs, derived.activityLines, loggedCommands);
  derived.traceItems = traceItems(steps, derived.shellEntries, inputs.content, collapsedSteps);
  derived.traceParts = traceParts(derived.traceItems, inputs.content, derived.hasToolSteps);

  const bool reply = !inputs.isUser;
  const bool progressShown = reply && inputs.status && !inputs.terminalOutput && !derived.runningToolShown;
  // Progress leads on empty content, or on non-Windows with no project running; otherwise it
  // trails, with a stopwatch only when no project runs.
  derived.leadingProgress =
      progressShown && (inputs.content.isEmpty() || (!derived.windows && !inputs.projectRunning));
  derived.trailingProgress = progressShown && !inputs.content.isEmpty() && (derived.windows || inputs.projectRunning);
  derived.trailingStopwatch = derived.trailingProgress && !inputs.projectRunning;
  // While the skill reply streams, its raw prefix is hidden behind the receiving row.
  derived.receivingSkillResult = reply && inputs.status && !derived.skillResult &&
                                 inputs.content.startsWith(QStringLiteral("技能接口返回："));
  derived.showBody = derived.receivingSkillResult || !inputs.content.isEmpty() || !derived.traceItems.empty();
  derived.showMetaLine = !inputs.status;
  derived.hasCopyButton = !inputs.content.isEmpty();
  const bool canBranch = inputs.can(ChatMessageAction::Branch);
  const bool canFeedback = inputs.can(ChatMessageAction::Feedback);
  derived.hasMenuButton = reply && (canBranch || canFeedback || inputs.can(ChatMessageAction::SaveMaterial));
  // Replies without content still get an action row when they can branch or take feedback.
  derived.hasActionRow = inputs.isUser || !inputs.content.isEmpty() || canBranch || canFeedback;
  return derived;
}

ChatMetaVisibility ChatMessageModel::metaVisibility(bool isUser, bool touch, bool hovered, bool latestReply,
                                                bool menuOpen) {
  // Touch shows both parts always, since there is no hover.
  if (touch) return {true, true};
  ChatMetaVisibility visibility;
  visibility.details = hovered;
  // Off touch, a reply keeps its actions while it is the latest one or its menu is open.
  visibility.actionRow = hovered || (!isUser && (latestReply || menuOpen));
  return visibility;
}

QString ChatMessageModel::copyText(const ChatMessageInputs& inputs) {
  // A diagnosis report is copied as readable text, not as the skill's JSON.
  if (!inputs.isUser) {
    if (const auto result = SkillResult::fromReply(inputs.content)) {
      // Replies without a diagnosis report, skill JSON included, copy their raw content.
      if (const auto report = result->diagnosis()) return report->copyText();
    }
  }
  return inputs.content;
}

std::vector<ChatMenuEntry> ChatMessageModel::menuEntries(const ChatMessageInputs& inputs) {
  std::vector<ChatMenuEntry> entries;
  // Copy, feedback and request-id rows are always listed and disabled when unavailable; save and
  // branch rows appear only when allowed.
  entries.push_back({ChatMenuRow::CopyMessage, QStringLiteral("复制消息"), !inputs.content.isEmpty()});
  if (inputs.can(ChatMessageAction::SaveMaterial)) {
    entries.push_back({ChatMenuRow::SaveMaterial, QStringLiteral("存为素材"), true});
  }
  entries.push_back({ChatMenuRow::Feedback, QStringLiteral("提交反馈"), inputs.can(ChatMessageAction::Feedback)});
  entries.push_back(
      {ChatMenuRow::CopyRequestId, QStringLiteral("复制请求ID"), inputs.requestId && !inputs.requestId->isEmpty()});
  if (inputs.can(ChatMessageAction::Branch)) entries.push_back({ChatMenuRow::Branch, QStringLiteral("分支到新聊天"), true});
  return entries;
}

QString ChatMessageModel::timeText(const QDateTime& createdAt) {
  if (!createdAt.isValid()) return QString();
  // Shown in the local time zone.
  return createdAt.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString ChatMessageModel::creditsText(const QString& charged) {
  return QStringLiteral("共消耗 ") + charged + QStringLiteral(" 算力");
}

QString ChatMessageModel::generationModelText(const QString& name) {
  return QStringLiteral("本内容由 ") + name + QStringLiteral(" 模型生成");
}

QString ChatMessageModel::cancelledText(qint64 seconds) {
  return QStringLiteral("已取消 ") + QString::number(seconds) + QStringLiteral("s");
}

QString ChatMessageModel::uploadText(int fileCount, int percent) {
  const QString progress = QStringLiteral("上传中 ") + QString::number(percent) + QStringLiteral("%");
  // With fewer than two files only the percentage shows; (3, 40) gives "3 个文件 · 上传中 40%".
  if (fileCount < 2) return progress;
  return QString::number(fileCount) + QStringLiteral(" 个文件 · ") + progress;
}

QString ChatMessageModel::elapsedText(qint64 elapsedMicroseconds) {
  // Integer division truncates, so 1999999 µs reads "已处理 1s".
  return QStringLiteral("已处理 ") + QString::number(elapsedMicroseconds / 1000000) + QStringLiteral("s");
}

}  // namespace halvex

namespace halvex {

QString ChatMessageModel::uploadIconName(const std::vector<ChatAttachment>& attachments) {
  // Only the first attachment decides the icon, and video is tested before image.
  if (attachments.empty()) return QStringLiteral("file");
  const ChatAttachment& first = attachments.front();
  if (chatVideoType(first.name, first.mediaType)) return QStringLiteral("video");
  if (isChatImage(first.name, first.mediaType)) return QStringLiteral("image");
  return QStringLiteral("file");
}

}  // namespace halvex
