#pragma once

// Everything a ChatMessage is given by its row, as data. The message itself calls no service and
// owns no turn; what it offers to do it asks of its delegate.

#include <QByteArray>
#include <QFlags>
#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/core/media/draft_file.h"
#include "app/core/theme/text_style.h"
#include "app/features/trace/shell_log.h"

namespace halvex {

// One attachment of a message: a service record {name, media_type, id} or a local file
// {name, bytes} of a pending or stopped turn.
struct ChatAttachment {
  QString name;
  std::optional<QString> mediaType;
  std::optional<QString> id;
  std::optional<QByteArray> bytes;

  // From a service attachment map; members of the wrong type are left absent.
  static ChatAttachment fromJson(const Json& map);
  static ChatAttachment fromDraftFile(const DraftFile& file);
  // Bytes shared with the other side compare by their address first: a pending turn's files
  // are handed over again on every refresh.
  bool operator==(const ChatAttachment& other) const;
};

// The actions of a file link's and a web link's context menu, in menu order.
enum class FileLinkAction { Open, OpenWith, SaveAs, CopyPath, CopyContent, Reveal };
enum class UrlLinkAction { NewTab, NewWindow, External, Copy, SaveAs };

// The actions a message can offer. Which ones it does is part of its data (the row decides by
// the message and the workspace's state); the delegate carries them out.
enum class ChatMessageAction {
  SaveMaterial = 1 << 0,
  CancelUpload = 1 << 1,
  DownloadFile = 1 << 2,
  OpenSentFile = 1 << 3,
  LoadAttachment = 1 << 4,
  AddTable = 1 << 5,
  OpenToolDiff = 1 << 6,
  Branch = 1 << 7,
  Feedback = 1 << 8,
  FileLink = 1 << 9,
  UrlAction = 1 << 10,
  SearchSelection = 1 << 11,
  QuoteSelection = 1 << 12,
  AskSelection = 1 << 13,
  DropSelection = 1 << 14,
};
Q_DECLARE_FLAGS(ChatMessageActions, ChatMessageAction)
Q_DECLARE_OPERATORS_FOR_FLAGS(ChatMessageActions)

// What a ChatMessage shows, as plain values: two equal inputs show the same message, so a row
// given the same inputs again changes nothing. What the message can do is in ACTIONS; doing it
// goes through the ChatMessageDelegate the list hands to every message.
struct ChatMessageInputs {
  // The message's id (a history message, or the reply of the pending turn once it has one).
  std::optional<QString> messageId;
  ChatMessageActions actions;
  std::vector<ChatAttachment> attachments;
  std::optional<int> uploadPercent;  // present: the pending user message's files are uploading
  bool isUser = false;
  std::optional<QString> status;  // present: the reply is in progress
  std::optional<QString> terminalOutput;
  std::optional<QString> terminalCommand;
  std::optional<ShellLog> shellLog;  // the reply's full command output, when it keeps one
  std::vector<ShellEntry> shellEntries;
  bool projectRunning = false;
  bool isLatestReply = false;
  bool copyShortcut = true;  // the shortcut "复制" is not disabled
  std::optional<QElapsedTimer> stopwatch;
  std::optional<QString> modelName;
  std::optional<QString> charged;
  std::optional<QString> generationModelName;
  std::optional<qint64> cancelledSeconds;
  std::optional<QString> expertName;
  std::optional<QString> expertAvatar;
  std::optional<QString> skillName;
  std::optional<QString> logoUrl;
  QString baseUrl;
  QString activity;
  std::vector<Json> activityEvents;  // ToolStep maps from the service
  // The reply's local tool-step log; a changed path reloads its steps through the delegate.
  std::optional<QString> toolTraceLogPath;
  QString content;
  TextStyle chatStyle;
  std::optional<QDateTime> createdAt;
  std::optional<QColor> paneColor;  // absent when the pane shows a backdrop
  std::optional<QString> requestId;

  bool can(ChatMessageAction action) const { return actions.testFlag(action); }
  bool operator==(const ChatMessageInputs& other) const = default;
};

// The parts a row prepares itself and places below the body; the message takes them as children
// while it shows them and gives them back to the row when it builds anew.
struct ChatMessageCards {
  QPointer<QWidget> fileChanges;
  QPointer<QWidget> generatedMedia;
  QPointer<QWidget> failure;
  bool operator==(const ChatMessageCards& other) const = default;
};

}  // namespace halvex
