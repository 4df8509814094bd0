#pragma once

// Everything a ChatMessage is given by its row: values, prepared cards and the callbacks of the
// reply actions. An absent callback hides or disables its control. The message itself calls no
// service and owns no turn.

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/media/draft_file.h"
#include "app/core/theme/text_style.h"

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
  bool operator==(const ChatAttachment& other) const = default;
};

// The actions of a file link's and a web link's context menu, in menu order.
enum class FileLinkAction { Open, OpenWith, SaveAs, CopyPath, CopyContent, Reveal };
enum class UrlLinkAction { NewTab, NewWindow, External, Copy, SaveAs };

// One terminal command of a reply: finished (with its output and exit code) or running now.
struct ShellEntry {
  QString command;
  QString result;
  std::optional<qint64> exitCode;
  bool running = false;
  bool failed = false;
  bool operator==(const ShellEntry& other) const = default;
};

// The reply's shell log file; the transcript view that reads it is built elsewhere, the message
// only hands it on.
class ShellLog;

// The reply's local tool-step log: its file path (a changed path reloads the local steps) and
// the read of its steps (ToolStep maps in the log's order; a missing or unreadable log gives none).
struct ToolTraceLogSource {
  QString path;
  std::function<QCoro::Task<std::vector<Json>>()> read;
};

struct ChatMessageInputs {
  std::function<void()> onSaveMaterial;
  std::vector<ChatAttachment> attachments;
  std::optional<int> uploadPercent;  // present: the pending user message's files are uploading
  std::function<void()> onCancelUpload;
  std::function<void(const ChatAttachment&)> onDownloadFile;
  std::function<void(const ChatAttachment&)> onOpenSentFile;
  std::function<QCoro::Task<QByteArray>(QString id)> loadAttachment;
  std::function<QCoro::Task<QByteArray>(QString id, QString mimeType)> loadVideoAttachment;
  std::function<QCoro::Task<QByteArray>(QString id)> attachmentPreview;
  std::function<void(QString table)> onAddTable;
  bool isUser = false;
  std::optional<QString> status;  // present: the reply is in progress
  std::optional<QString> terminalOutput;
  std::optional<QString> terminalCommand;
  std::shared_ptr<const ShellLog> shellLog;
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
  std::function<void(const Json& step)> onOpenToolDiff;
  std::optional<ToolTraceLogSource> toolTraceLog;
  // Prepared by the row and placed below the body; the message takes them as children.
  QPointer<QWidget> fileChangesCard;
  QPointer<QWidget> generatedMedia;
  QPointer<QWidget> failure;
  QString content;
  TextStyle chatStyle;
  std::optional<QDateTime> createdAt;
  std::optional<QColor> paneColor;  // absent when the pane shows a backdrop
  std::function<void()> onBranch;
  std::function<void()> onFeedback;
  std::optional<QString> requestId;
  std::function<QCoro::Task<>(QString target, FileLinkAction action)> onFileLink;
  std::function<void(QString url, UrlLinkAction action)> onUrlAction;
  std::function<void(QString text)> onSearchSelection;
  std::function<void(QString text)> onQuoteSelection;
  std::function<void(QString text)> onAskSelection;
  std::function<void(QString text, QPoint globalPosition, bool overflow)> onDropSelection;
};

}  // namespace halvex
