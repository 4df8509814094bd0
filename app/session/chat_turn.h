#pragma once

// ChatTurn: one user message on its way to the service and the reply that comes back for it,
// with the inputs the user queued behind it and the handle that stops it.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/core/async/cancel_token.h"
#include "app/core/async/one_shot_signal.h"
#include "app/core/media/draft_file.h"
#include "app/session/composer_drafts.h"
#include "app/session/write_chain.h"

namespace halvex {

using MediaChoice = std::map<QString, QString>;

// The media model the user picks for a turn, or none when the question was dismissed.
using ModelChoiceWait = OneShotValue<std::optional<QString>>;

class TurnRun;
struct ChatTurn;
using TurnHandle = std::shared_ptr<ChatTurn>;

struct ChatTurnOptions {
  std::optional<qint64> contextPreference;
  std::optional<qint64> contextTokens;
  std::optional<QString> effort;  // "low", "high" or "xhigh"
  std::optional<Json> expert;     // {id, profile}
  std::optional<QString> officialSkillDescription;
  std::optional<QString> officialSkillId;
  std::optional<QString> officialSkillName;
  std::optional<QString> targetDeviceId;
};

struct ChatTurn {
  ChatTurn(QString conversationId, QString turnKey, QString content, DraftFiles attachments, QString modelId,
           ChatTurnOptions options = {});
  ChatTurn(const ChatTurn&) = delete;
  ChatTurn& operator=(const ChatTurn&) = delete;

  DraftValue draft;
  QString conversationId;
  const QString turnKey;
  QString modelId;
  QString content;
  bool incorporated = false;
  bool acceptsStreamInputs = false;
  std::unique_ptr<WriteChain> steeringChain = std::make_unique<WriteChain>();
  std::optional<QString> effort;
  std::optional<qint64> contextPreference;
  std::optional<qint64> contextTokens;
  std::optional<QString> targetDeviceId;
  std::optional<QString> officialSkillId;
  std::optional<QString> officialSkillName;
  std::optional<QString> officialSkillDescription;
  std::optional<Json> expert;
  std::optional<Json> agentOptions;
  DraftFiles attachments;
  CancelToken cancelToken;
  QDateTime createdAt = QDateTime::currentDateTime();
  QString reply;
  QElapsedTimer elapsed;
  std::optional<QString> status;
  std::optional<QString> failure;
  bool retryWithNewKey = false;
  std::optional<QString> failureCode;
  std::optional<Json> finalMessage;
  bool generating = true;
  std::optional<int> uploadPercent;
  bool handlingDesktop = false;
  bool remote = false;
  bool sidebarBrowser = false;
  std::optional<QString> messageId;
  std::optional<QString> projectRoot;
  // The project run of this turn's desktop action, once claimed.
  std::shared_ptr<TurnRun> run;
  std::vector<QString> workLog;
  std::vector<Json> activity;
  std::vector<TurnHandle> queued;
  std::shared_ptr<ModelChoiceWait> modelChoice;
  // Present while the turn waits for the user to look at its conversation before it acts on
  // this computer; released when the visible conversation or the section changes.
  std::shared_ptr<OneShotSignal> visibleWait;
  QString mediaLabel = QStringLiteral("图片");
  MediaChoice mediaSettings;
  MediaChoice mediaChoice;
  std::vector<QString> imageRatios;
  std::vector<QString> mediaCounts{QStringLiteral("1")};
  std::vector<Json> imageOptions;
  std::optional<QString> selectedModelId;

  QString expertId() const;
  // Whether this queued input may be taken into OTHER's running stream.
  bool matchesTask(const ChatTurn& other) const;
  // The content with the incorporated queued inputs, one per line.
  QString taskInstructions() const;
};

}  // namespace halvex
