#pragma once

// The turn engine of one workspace window: sends the user's messages as turns, keeps at most one
// active turn per conversation with the messages queued behind it, reads each turn's reply
// stream, forwards queued messages into a running stream once it accepts them, repaints the
// visible reply and stops it on request. Turns of different conversations run side by side.

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/api_client.h"
#include "app/core/api/json.h"
#include "app/session/chat_turn.h"
#include "app/session/installed_skills.h"
#include "app/session/media_watches.h"
#include "app/session/workspace_state.h"

namespace halvex {

class ApiFailure;
class DesktopActions;
class WorkspaceScreenState;

// Reads the user's Douyin Laike reports in a headless browser with the user's own login (the
// platform connectors provide it). Failures come back as report texts, never as exceptions;
// STILL_WANTED tells a long read to stop early.
class LaikeConnector {
 public:
  virtual ~LaikeConnector() = default;
  virtual QCoro::Task<QString> readLaikeChatReport(QString accountId, std::vector<QString> periods,
                                                   std::function<bool()> stillWanted, Json report,
                                                   std::optional<QString> menu) = 0;
  virtual QCoro::Task<QString> discoverLaikeReports(QString accountId, std::function<bool()> stillWanted,
                                                    std::optional<QString> menu) = 0;
};

// What the stream body takes besides the turn.
struct StreamBodyContext {
  bool laikeEnabled = false;
  bool mcpEnabled = true;
  bool localSkillsEnabled = true;
  std::vector<QString> localConnectors;
  Json localSkills = Json::array();
  std::vector<QString> disabledOfficialSkills;
};

class TurnEngine : public QObject, public WorkspaceTurns {
  Q_OBJECT

 public:
  // The engine of the window with STATE (which must have an api client) and SCREEN; both must
  // outlive it. It sets itself as the state's turns.
  TurnEngine(WorkspaceState& state, const WorkspaceScreenState& screen, QObject* parent = nullptr);
  ~TurnEngine() override;

  // Where sends take their turn keys (tests use a predictable source). By default a request key:
  // 24 bytes of the system's secure random source as 48 lowercase hexadecimal digits.
  void setTurnKeySource(std::function<QString()> source) { turnKeySource_ = std::move(source); }
  // Without a connector (none exists on this platform yet) the service is never offered Laike
  // reads. CONNECTOR must outlive the engine.
  void setLaikeConnector(LaikeConnector* connector) { laike_ = connector; }
  // Without it a final message's desktop action is left undone. ACTIONS must outlive the engine.
  void setDesktopActions(DesktopActions* actions) { desktopActions_ = actions; }
  // The installed skills; SKILLS must outlive the engine. Without them (the skills
  // settings do not exist yet) sends say so and offer nothing local.
  void setInstalledSkills(const InstalledSkills* skills) { skills_ = skills; }
  static constexpr std::chrono::milliseconds kLaikePollPeriod{4000};
  // A task sent to another device is checked every 3 s, for at most 30 minutes.
  static constexpr std::chrono::milliseconds kRemoteWatchPeriod{3000};
  static constexpr int kRemoteWatchChecks = 600;
  // How the engine waits out a period (tests and benchmarks move a clock of their own).
  using Delay = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
  void setDelay(Delay delay) { delay_ = std::move(delay); }

  const std::vector<TurnHandle>& activeTurns() const { return activeTurns_; }
  // The first active turn of the visible conversation.
  TurnHandle pending() const;
  // Waits until TURN may act on this computer: its conversation is the visible one and the chat
  // is shown (a stopped run goes on at once, to end). False when the turn must stop instead.
  QCoro::Task<bool> waitForChat(TurnHandle turn);
  // Lets the visible conversation's waiting turn look again (the conversation or section changed).
  void wakeVisibleTurn() override;
  bool streaming() const;
  bool canStop() const;
  bool taskRunning(const QString& conversationId) const;
  // The workspace state the engine serves.
  WorkspaceState& state() const { return state_; }

  struct SendOptions {
    std::optional<QString> clarification;
    bool retry = false;
    std::optional<QString> spoken;
  };
  // Never raises for ordinary input; the turn carries every failure of its delivery.
  QCoro::Task<> sendMessage(SendOptions options);
  QCoro::Task<> sendMessage() { return sendMessage(SendOptions{}); }
  QCoro::Task<> deliverMessage(TurnHandle turn);
  void deliverNext(const TurnHandle& finished);
  void forwardStreamInput(const TurnHandle& running, const TurnHandle& input);

  void refreshVisibleTurn(const TurnHandle& turn, bool coalesce = false);
  // The composer's media model card: completes the open choice with a model (or none).
  void chooseMediaModel(const TurnHandle& turn, std::optional<QString> modelId);
  void stopReply();
  // Ends every turn: at sign-out and when the window closes.
  void cancelTurns() override;
  // The video and music jobs of replies, watched to their end.
  void stopMediaWaits() override { media_.stopMediaWaits(); }
  void restoreMediaWatches() override { media_.restore(); }
  MediaWatches& mediaWatches() { return media_; }
  bool isVisibleStreaming() const override { return streaming(); }
  // A turn still being delivered into the new conversation keeps running as "creating-" + key.
  void detachNewConversationTurn() override;
  // The history rows with the newer rows of the service merged in.
  QCoro::Task<std::vector<Json>> newMessages(QString conversationId);
  // The service's current state of one message, or none.
  QCoro::Task<std::optional<Json>> messageUpdate(QString conversationId, QString messageId);
  // Waits for the end of a task this window sent to another device and announces it.
  QCoro::Task<> watchRemoteDesktopTask(QString conversationId, QString messageId);

  // A turn that runs a task of another device joins and leaves the active turns here; leaving
  // repaints nothing of its own.
  void addActiveTurn(const TurnHandle& turn);
  void removeActiveTurn(const TurnHandle& turn) { removeActive(turn); }
  // Replaces the shown history row with MESSAGE's id, if there is one; answers whether it did.
  bool replaceHistoryRow(const Json& message);

  // The wire form of a turn's stream request.
  static Json streamBody(const ChatTurn& turn, const StreamBodyContext& context);
  static QString streamPath(const ChatTurn& turn, const std::optional<QString>& chosenModel);

 signals:
  // The active turns, a queue, a turn that is not shown, or what a turn left in the state (the
  // history, the recent list, the composer) changed. The state operations the engine calls make
  // no repaint of their own: this signal (or visibleTurnChanged) tells the window once.
  void changed();
  // The visible conversation's turn changed what it shows. A change is announced by this, by
  // `changed` or by `visibleReplyGrew`, never by two of them.
  void visibleTurnChanged();
  // Only the visible reply's text grew (a delta): one per delta, many a frame while a reply
  // streams; the view that paints it waits for its next frame.
  void visibleReplyGrew();

 private:
  struct Delivery;
  struct LaikeReads;
  bool laikeEnabled(const ChatTurn& turn) const;
  bool laikeActive(const ChatTurn& turn, const LaikeReads& reads) const;
  static QCoro::Task<> handleLaikeRead(QPointer<TurnEngine> engine, TurnHandle turn, std::shared_ptr<LaikeReads> reads,
                                       Json event);
  static QCoro::Task<> pollLaike(QPointer<TurnEngine> engine, TurnHandle turn, std::shared_ptr<LaikeReads> reads);
  void repaintIfCurrent(const TurnHandle& turn, bool coalesce = false);
  bool isActive(const TurnHandle& turn) const;
  bool isCurrent(const TurnHandle& turn) const;
  void removeActive(const TurnHandle& turn);
  StreamBodyContext bodyContext(const ChatTurn& turn) const;
  bool handleEvent(const TurnHandle& turn, const Json& event, Delivery& delivery);
  void handleFinalMessage(const TurnHandle& turn, const Json& message, Delivery& delivery);
  void settleDraft(const TurnHandle& turn);

  // The steps of a delivery; each answers whether the delivery goes on.
  bool stopped(const ChatTurn& turn) const;
  QCoro::Task<bool> createConversation(TurnHandle turn);
  QCoro::Task<bool> retitleFromMessage(TurnHandle turn);
  void startLaikeReads(const TurnHandle& turn, Delivery& delivery);
  QCoro::Task<bool> streamReply(TurnHandle turn, Delivery& delivery);
  // The chosen model, none when the choice was dismissed or the turn stopped.
  QCoro::Task<std::optional<QString>> askMediaModel(TurnHandle turn);
  QCoro::Task<bool> readFinalLaikeReport(TurnHandle turn, Delivery& delivery);
  QCoro::Task<bool> runDesktopAction(TurnHandle turn, const Delivery& delivery);
  QCoro::Task<> finishReply(TurnHandle turn, const Delivery& delivery);
  // Keeps the bytes of the files TURN sent under the ids the reloaded ROWS gave them, so that its
  // message and previews show them without downloading them again.
  void rememberSentFiles(const ChatTurn& turn, const std::vector<Json>& rows);
  void recordFailure(const TurnHandle& turn, const ApiFailure& failure);
  void abandonUnanswered(const Delivery& delivery);
  void endDelivery(const TurnHandle& turn, Delivery& delivery);
  static QCoro::Task<> steer(QPointer<TurnEngine> engine, TurnHandle running, TurnHandle input);

  bool isShown() const { return state_.isMounted(); }
  bool composerMayTakeFocus(const QString& conversationId) const;
  bool skillsMissing() const;
  void expireSession(const QString& message);
  void turnCompleted(const QString& conversationId, const QString& text);
  void watchMediaJobs(const QString& conversationId, const std::vector<QString>& jobIds, bool video);

  ApiClient& api_;
  WorkspaceState& state_;
  const WorkspaceScreenState& screen_;
  const InstalledSkills* skills_ = nullptr;
  std::vector<TurnHandle> activeTurns_;
  std::function<QString()> turnKeySource_ = &ApiClient::newRequestKey;
  LaikeConnector* laike_ = nullptr;
  DesktopActions* desktopActions_ = nullptr;
  mutable bool skillsMissingSaid_ = false;
  MediaWatches media_;
  Delay delay_;
};

// The title of a new conversation from its first message (cut to 60 code points).
QString initialTaskTitle(const QString& text, const std::optional<QString>& skillName = std::nullopt);
// The settings a media generation starts from, read from the message text.
MediaChoice initialMediaSettings(const QString& mediaLabel, const QString& text, const std::vector<QString>& ratios,
                                 const Json& defaults);

}  // namespace halvex
