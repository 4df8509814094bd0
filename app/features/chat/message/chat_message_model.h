#pragma once

// The values a chat message derives from its inputs at every build, without widgets: the merged
// step list, the shell entries, the trace items placed in the reply text, which progress rows
// and meta parts show, the copy text and the rows of the message menu.

#include <QDateTime>
#include <QString>
#include <optional>
#include <set>
#include <vector>

#include "app/core/api/json.h"
#include "app/core/theme/app_theme.h"
#include "app/features/chat/message/chat_message_inputs.h"
#include "app/features/chat/message/skill_result.h"

namespace halvex {

// One parsed line of a reply's activity text.
struct ActivityStep {
  QString title;
  QString summary;
  bool failed = false;
  std::optional<QString> path;
  QString command;
  QString detail;
  std::optional<qint64> exitCode;
  bool operator==(const ActivityStep& other) const = default;
};

// The activity text's steps, in line order.
std::vector<ActivityStep> parseActivity(const QString& activity);

// The text shown for a status: "正在" and the tool title for a line that begins with one.
QString currentActivityTitle(const QString& status);
// The icon of the status line; none for waiting and thinking (the hourglass shows instead).
std::optional<QString> statusIconName(const QString& shownStatus);

// The header of the activity panel: counted paths ("读取了 3 个文件 · 共 6 次") for one run of
// file reads, else "本机操作记录 · n 项"; PATHS receives each distinct path with its count.
QString activityPanelHeader(const std::vector<ActivityStep>& steps,
                            std::vector<std::pair<QString, int>>* paths = nullptr);

enum class TraceItemKind {
  ToolStep,           // one tool step row
  ShellTranscript,    // a tool step that ran a terminal command: its one shell entry
  CommandRow,         // a shell entry of its own
  ContextCompaction,  // "上下文已自动压缩"
  WebSearch,          // a search step with its sources
};

// One part of the working trace placed at a position of the reply text.
struct TraceItem {
  TraceItemKind kind = TraceItemKind::ToolStep;
  int offset = 0;  // UTF-16 code units into the content, clamped to it
  int order = 0;   // creation number; breaks ties of equal offsets
  QString key;     // the step id, "command-<index>" or "search-<n>"
  Json step;       // the ToolStep map (none for command rows)
  int shellIndex = -1;  // shell transcripts and command rows: the entry's index
  bool collapsed = false;  // tool steps: their child steps are hidden
  bool hasToggle = false;  // tool steps: some step names this one as its parent
  bool operator==(const TraceItem& other) const = default;
};

// What the reply body shows for one or more trace items: one item as it is, a run of four or more
// finished steps folded under "已完成 N 项操作", or command transcripts at one place joined into one.
enum class TracePartKind { Single, CompletedGroup, JoinedShell };

struct TracePart {
  TracePartKind kind = TracePartKind::Single;
  std::vector<TraceItem> items;
  QString key;  // the first item's key; ("completed", first id) for a group
  bool operator==(const TracePart& other) const = default;
};

// A tool-step row that may fold: no toggle, no file changes, finished as "done" or "returned".
bool canGroupTraceStep(const TraceItem& item);

enum class ChatMenuRow { CopyMessage, SaveMaterial, Feedback, CopyRequestId, Branch };

struct ChatMenuEntry {
  ChatMenuRow row;
  QString label;
  bool enabled = true;
  bool operator==(const ChatMenuEntry& other) const = default;
};

// What shows of the meta line in the present state. Hidden parts keep their place.
struct ChatMetaVisibility {
  bool actionRow = false;  // the copy and menu buttons (and a user message's time)
  bool details = false;    // credits, model, generation model, a reply's time
};

struct ChatMessageDerived {
  bool touch = false;
  bool windows = false;
  std::optional<QString> skillName;
  bool skillResultParsed = false;
  // A reply's skill result that the body shows instead of the raw content (profile, diagnosis
  // report or text); none when the result has nothing of these.
  std::optional<SkillResult> skillResult;
  std::vector<ActivityStep> activityLines;
  bool hasToolSteps = false;
  bool runningToolShown = false;
  std::vector<ActivityStep> activityPanelLines;
  std::vector<ShellEntry> shellEntries;
  std::vector<TraceItem> traceItems;
  std::vector<TracePart> traceParts;
  bool leadingProgress = false;
  bool trailingProgress = false;
  bool trailingStopwatch = false;
  bool receivingSkillResult = false;  // "正在接收技能结果…" stands in for the body
  bool showBody = false;
  bool showMetaLine = false;
  bool hasActionRow = false;
  bool hasCopyButton = false;
  bool hasMenuButton = false;
};

class ChatMessageModel {
 public:
  ChatMessageModel() = delete;

  // LOGGED_COMMANDS: the entries of a stored reply's shell log, read with its local steps.
  static ChatMessageDerived derive(const ChatMessageInputs& inputs, const std::vector<Json>& localSteps,
                                   const std::set<QString>& collapsedSteps, TargetPlatform platform,
                                   const std::vector<ShellEntry>& loggedCommands = {});

  // The service's steps without the "tool" events a local step replaces, then the local steps.
  static std::vector<Json> mergeSteps(const std::vector<Json>& serviceSteps, const std::vector<Json>& localSteps);
  // The run's own entries; else the commands the reply's shell log kept (its steps name them by
  // their line), else those the activity lines summarise; then the running command.
  static std::vector<ShellEntry> shellEntries(const ChatMessageInputs& inputs,
                                              const std::vector<ActivityStep>& activityLines,
                                              const std::vector<ShellEntry>& loggedCommands = {});
  static std::vector<TraceItem> traceItems(const std::vector<Json>& steps, const std::vector<ShellEntry>& entries,
                                           const QString& content, const std::set<QString>& collapsedSteps);

  // ITEMS (sorted) as the parts of the body: runs of groupable steps of one parent and worker with
  // only white space of CONTENT between them fold when they are four or more; without tool
  // steps, transcripts at one offset whose entries follow each other join.
  static std::vector<TracePart> traceParts(const std::vector<TraceItem>& items, const QString& content,
                                           bool hasToolSteps);

  static ChatMetaVisibility metaVisibility(bool isUser, bool touch, bool hovered, bool latestReply, bool menuOpen);
  static QString copyText(const ChatMessageInputs& inputs);
  static std::vector<ChatMenuEntry> menuEntries(const ChatMessageInputs& inputs);

  // Local "HH:mm"; empty for an invalid time.
  static QString timeText(const QDateTime& createdAt);
  static QString creditsText(const QString& charged);
  static QString generationModelText(const QString& name);
  static QString cancelledText(qint64 seconds);
  static QString uploadText(int fileCount, int percent);
  static QString uploadIconName(const std::vector<ChatAttachment>& attachments);
  // "已处理 <s>s" from the stopwatch's elapsed time.
  static QString elapsedText(qint64 elapsedMicroseconds);
};

}  // namespace halvex
