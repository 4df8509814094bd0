#pragma once

// WorkspaceState: the state of one workspace window, the one place where everything the window
// knows and does between two repaints is held. The turn engine, the workspace's own operations
// and the window read and write it. It starts the window's work (restore, the signed-in loads,
// the periodic timers), keeps the session, the model choices and the conversation list, and
// stops everything when the window closes. Screens observe it through `changed`.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/api_client.h"
#include "app/core/api/json.h"
#include "app/core/async/shared_task.h"
#include "app/core/async/still_current.h"
#include "app/core/media/draft_file.h"
#include "app/session/composer_state.h"
#include "app/session/menu_controller.h"
#include "app/session/model_choices.h"
#include "app/session/workspace_navigation.h"
#include "app/session/turn_inputs.h"
#include "app/session/workspace_section.h"
#include "app/core/async/workspace_timers.h"
#include "app/session/write_chain.h"

namespace halvex {

class ClientUpdates;
class ComposerDraft;
class ConversationHistory;
class ConversationList;
class SkillInstallations;
class TaskGroups;
class WorkspaceHost;
struct CompletionNotice;

// What the workspace needs of the turn engine; the engine sets itself with setTurns().
class WorkspaceTurns {
 public:
  virtual ~WorkspaceTurns() = default;
  // Ends every turn in flight without touching state a newer sign-in owns.
  virtual void cancelTurns() = 0;
  virtual void stopMediaWaits() = 0;
  // Starts again the media-job watches that the signed-in account left open.
  virtual void restoreMediaWatches() = 0;
  // The visible conversation's reply is streaming (counts as busy).
  virtual bool isVisibleStreaming() const = 0;
  // A turn being delivered in the new conversation moves to "creating-" and its turn key.
  virtual void detachNewConversationTurn() = 0;
  // The visible conversation or the section changed: its turn waiting to be shown looks again.
  virtual void wakeVisibleTurn() = 0;
};

// The periodic work of a signed-in window that the remote-device side carries out. Each is
// optional: without it the tick does nothing.
struct DeviceWork {
  std::function<QCoro::Task<>()> syncPermissions;
  std::function<QCoro::Task<>()> sendHeartbeat;
  std::function<QCoro::Task<>()> pollAction;
};

// The window's operations that open screens; the workspace window provides them.
struct WorkspaceScreens {
  // Shows the sign-in; true after a successful sign-in stored the token.
  std::function<QCoro::Task<bool>()> showLogin;
  // A toast over the window.
  std::function<void(const QString& message)> showNotice;
};

struct ModelCatalogChoice {
  std::vector<Json> models;
  QString selected;
};

class WorkspaceState : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kProfilePeriod{15000};
  static constexpr std::chrono::milliseconds kPermissionsPeriod{3000};
  static constexpr std::chrono::milliseconds kHeartbeatPeriod{15000};
  static constexpr std::chrono::milliseconds kRemotePollPeriod{3000};
  static constexpr std::chrono::milliseconds kUpdatePeriod{600000};
  static constexpr std::chrono::milliseconds kMaterialPeriod{45000};
  static constexpr int kDefaultChatFontSize = 15;

  // UPDATES may be null (no update check runs); HOST may be null (no host calls are made).
  WorkspaceState(ApiClient* api, QString initialConversation, ClientUpdates* updates = nullptr,
                 WorkspaceHost* host = nullptr, TimerFactory timers = eventLoopTimers(), QObject* parent = nullptr);
  ~WorkspaceState() override;

  ApiClient* api() const { return api_; }
  void setScreens(WorkspaceScreens screens) { screens_ = std::move(screens); }
  void setTurns(WorkspaceTurns* turns) { turns_ = turns; }
  WorkspaceTurns* turns() const { return turns_; }
  void setDeviceWork(DeviceWork work) { deviceWork_ = std::move(work); }
  // The automatic update check (run by the update timer when the window has the update object).
  void setUpdateCheck(std::function<QCoro::Task<>()> check) { updateCheck_ = std::move(check); }

  // ---- life ----
  // Called once, when the workspace is first shown.
  void start();
  // Called once, when the window closes. Signs nobody out and sends nothing.
  void dispose();
  bool isMounted() const { return mounted_; }
  // The application was resumed.
  void onResumed();
  void newConversation();

  // ---- session and user operations ----
  QCoro::Task<> perform(std::function<QCoro::Task<>()> action);
  QCoro::Task<> refresh(bool revealLatest = true);
  void startProfileRefresh();
  // Uploads the delivered materials and keeps the service's project of each conversation in step
  // with its task group: now, and every 45 s from then on while a token is held (a sign-out does
  // not stop it).
  void startMaterialSync();
  QCoro::Task<> refreshProfile();
  QCoro::Task<> refreshAnnouncementBadge();
  QCoro::Task<bool> ensureAuthenticated();
  QCoro::Task<> logout();
  // Stores a chat font size the user chose (on the service when signed in, else as the
  // preference "fontSize") and then shows it; fails without changing the shown size.
  QCoro::Task<> storeChatFontSize(int size);
  QCoro::Task<> expireSession(const ApiFailure& failure);
  // How a background load shows its failure: a rejected sign-in ends the session, a service
  // failure shows its own sentence, anything else (OTHER_FAILURE) shows FALLBACK.
  QCoro::Task<> surfaceFailure(std::optional<ApiFailure> apiFailure, bool otherFailure, QString fallback);
  QCoro::Task<> clearSession();
  // The start-up operation, inside perform; completes when start-up has ended.
  QCoro::Task<> startupDone() const;

  bool busy() const;
  // A toast over the window (nothing without the window's screens).
  void showNotice(const QString& message);
  // Tells the user once that work ended, through the host as the settings say (nothing
  // without a host).
  void notifyCompleted(const CompletionNotice& notice);

  // ---- the device work of this computer (each skipped while its previous run is busy) ----
  QCoro::Task<> syncDesktopPermissions();
  QCoro::Task<> sendDesktopHeartbeat();
  QCoro::Task<> pollDesktopAction();

  // ---- navigation ----
  // The section, generation mode, announcements and visit history of this window.
  WorkspaceNavigation& navigation() const { return navigation_; }

  // ---- model, context and effort choices ----
  ModelChoices& models() const { return *models_; }
  // Loads the catalogue again; the selected model stays when the catalogue still has it.
  QCoro::Task<ModelCatalogChoice> reloadModelCatalog();

  // ---- conversations and history ----
  // The recent list and the visible conversation's history paging; owned by the state.
  ConversationList& conversations() const { return *conversations_; }
  ConversationHistory& history() const { return *history_; }
  // The task groups and project folders, and the installed skills of this window's account.
  TaskGroups& groups() const { return *groups_; }
  SkillInstallations& skills() const { return *skills_; }
  // The newest page of CONVERSATION_ID (at most 50 rows).
  QCoro::Task<std::vector<Json>> historyPage(QString conversationId);
  // Installs ROWS as the visible history and resets its paging.
  void installHistory(std::vector<Json> rows);
  void recordVisit();

  // ---- composer ----
  // What the composer holds, with the drafts of this window's account.
  ComposerState& composer() const { return *composer_; }
  // Makes CONVERSATION_ID the visible conversation as far as the composer, the remembered model
  // and the draft are concerned: what the composer holds for the conversation being left stays
  // in memory, and the composer shows what it holds (or the stored draft of) the one opened.
  // HISTORY is its newest page just loaded, possibly empty.
  void switchDraft(const QString& conversationId, const std::vector<Json>& history);

  // ---- the error line, the busy flags the composer sets, the history list's jump ----
  // The line above the composer: the last failure, empty when none is shown.
  const QString& errorLine() const { return errorLine_; }
  void setErrorLine(const QString& line) { errorLine_ = line; }
  void clearErrorLine() { errorLine_.clear(); }
  // Files are being read into the composer.
  bool isReadingFiles() const { return readingFiles_; }
  void setReadingFiles(bool reading) { readingFiles_ = reading; }
  // A prompt is on its way to image generation.
  bool isImageSending() const { return imageSending_; }
  void setImageSending(bool sending) { imageSending_ = sending; }
  // The shown history list's jump to its newest message, set by the list while it is shown;
  // false without a list that has extents.
  void setHistoryJump(std::function<bool()> jump) { historyJump_ = std::move(jump); }
  bool jumpHistoryToEnd() const { return historyJump_ && historyJump_(); }

  // ---- what a turn takes from the state and gives back (no repaint of their own) ----
  // The visible conversation's composer as a send takes it.
  ComposerInput composerInput() const;
  // Takes CONVERSATION_ID's agent options out, so that they go with one turn only.
  std::optional<Json> takeAgentOptions(const QString& conversationId);
  std::optional<QString> projectRootFor(const QString& conversationId) const;
  // After a composer send: the composer is cleared without storing a draft, its attachments,
  // referenced skill and skill query are dropped.
  void clearComposerAfterSend(const QString& conversationId);
  // Puts a dismissed turn's text and files back: into the composer when VISIBLE, else into the
  // conversation's held composer value (with a draft of that text, `request` none).
  void returnToComposer(const QString& conversationId, const QString& text, DraftFiles files, bool visible);
  // A send in CONVERSATION_ID reads it and clears the error line.
  void turnSent(const QString& conversationId);
  // Moves the new conversation's per-conversation state (context window, model, project folder,
  // expert, referenced skill, held composer values) to CREATED.id; when it was visible, makes it
  // the visible conversation and records the visit; puts it first in the recent list.
  void conversationCreated(const CreatedConversation& created);
  // CONVERSATION_ID was created for a message the service then refused for the sign-in, before
  // answering it: it is removed from the service and the list once this account signs in again.
  void abandonConversation(const QString& conversationId);
  // The Laike report read for MESSAGE_ID, shown with that message in place of its content.
  void storeLaikeReport(const QString& messageId, const QString& text);

  // ---- fields (read by the screens and the turn engine) ----
  // session
  QString destination;
  QString userId;
  Json personalization = Json::object();
  QString nickname;
  std::optional<QString> avatarVersion;
  QString planName = QStringLiteral("未开通");
  QString creditBalance = QStringLiteral("—");
  QString channel = QStringLiteral("sms");
  bool voiceAllowed = false;
  int chatFontSize = kDefaultChatFontSize;
  // announcements
  bool unreadAnnouncements = false;
  int announcementChecks = 0;
  QString visibleConversation;
  // per conversation (maps keyed by conversation id belong to the signed-in account)
  bool newTaskFullAccess = false;
  std::set<QString> fullAccessConversations;
  // Conversations whose access for this computer the service reports as enabled (a grant made
  // from another device); filled by the desktop permission sync, emptied on sign-out.
  std::set<QString> remoteDesktopAccess;
  std::map<QString, QString> projectFolders;
  std::map<QString, Json> agentOptions;
  std::map<QString, MediaChoice> mediaChoices;  // chosen in the touch layouts' media picker; one send takes it
  std::optional<QString> draftGroupChoice;
  // The composer's two drop-downs; opening one closes the other.
  MenuController* groupMenu;
  MenuController* permissionMenu;
  // The marketplace opened from the composer starts afresh on each count, on its experts view
  // when asked.
  int marketOpenCount = 0;
  bool marketExpertsTab = false;
  // chat view
  std::map<QString, QString> reportTexts;        // message id → report text read locally
  std::set<QString> skillDecisionsPending;        // message ids whose skill-use answer is being sent
  // composer: the seams other areas fill (each empty until its owner sets it; the composer then
  // says the action is not available)
  WorkspaceHost* host() const { return host_; }
  std::function<void()> loadOfficialSkills;
  // Hands PROMPT with its attachments (at most one image) to image generation; true on success.
  std::function<QCoro::Task<bool>(QString prompt, DraftFiles attachments)> generateImage;
  // The project materials library; the chosen files, or none.
  std::function<QCoro::Task<std::optional<DraftFiles>>(int remainingFiles, qint64 remainingBytes)>
      chooseProjectMaterials;
  // One run of the material uploader for the signed-in account (startMaterialSync runs it).
  std::function<QCoro::Task<>()> drainMaterials;
  // busy flags
  bool performing = true;
  bool starting = true;
  bool loginOpen = false;
  bool profileRefreshing = false;
  bool heartbeatRunning = false;
  bool remotePollRunning = false;
  bool recentSyncing = false;
  bool autoUpdateRunning = false;
  bool updateBusy = false;

  // Which periodic timers are held (for the window and tests).
  bool hasProfileTimer() const { return profileTimer_ != nullptr; }
  bool hasPermissionsTimer() const { return permissionsTimer_ != nullptr; }
  bool hasHeartbeatTimer() const { return heartbeatTimer_ != nullptr; }
  bool hasRemotePollTimer() const { return remotePollTimer_ != nullptr; }
  bool hasUpdateTimer() const { return updateTimer_ != nullptr; }
  bool hasMaterialTimer() const { return materialTimer_ != nullptr; }

 signals:
  // A state change: the window repaints from the fields.
  void changed();
  // The latest message should be revealed (at once when FORCE).
  void scrollToLatestRequested(bool force);
  void chatFontSizeChanged(int size);
  // The composer should take the focus (TAKE) or give it up; the composer of the window listens.
  void composerFocusRequested(bool take);

 private:
  QCoro::Task<> startupOperation();
  void applyProfile(const Json& profile);
  void applyVoiceAvailability(const Json& profile);
  void setChatFontSize(int size);
  int storedFontSize() const;
  StillCurrent stillShown() const { return StillCurrent(this, {&mountGeneration_}); }
  StillCurrent stillSameAccount() const { return StillCurrent(this, {&mountGeneration_, &tokenGeneration_}); }
  std::optional<QString> storedText(const QString& name) const;
  // Removes the conversations this account abandoned (see abandonConversation).
  void dropAbandonedConversations();

  ApiClient* api_;
  QString initialConversation_;
  ClientUpdates* updates_;
  WorkspaceHost* host_;
  TimerFactory timers_;
  WorkspaceScreens screens_;
  WorkspaceTurns* turns_ = nullptr;
  ConversationList* conversations_;
  ConversationHistory* history_;
  ComposerState* composer_;
  ModelChoices* models_;
  TaskGroups* groups_;
  SkillInstallations* skills_;
  mutable WorkspaceNavigation navigation_;
  QString errorLine_;
  bool readingFiles_ = false;
  bool imageSending_ = false;
  std::function<bool()> historyJump_;
  DeviceWork deviceWork_;
  std::function<QCoro::Task<>()> updateCheck_;

  bool mounted_ = true;
  bool started_ = false;
  int runningOperations_ = 0;
  Generation mountGeneration_;
  Generation tokenGeneration_;
  SharedTask<void> startup_;
  SharedTask<void> permissionsSync_;
  // (account id, conversation id) of the conversations abandoned while signing out.
  std::vector<std::pair<QString, QString>> abandonedConversations_;

  std::unique_ptr<WorkspaceTimer> updateTimer_;
  std::unique_ptr<WorkspaceTimer> profileTimer_;
  std::unique_ptr<WorkspaceTimer> heartbeatTimer_;
  std::unique_ptr<WorkspaceTimer> remotePollTimer_;
  std::unique_ptr<WorkspaceTimer> permissionsTimer_;
  std::unique_ptr<WorkspaceTimer> materialTimer_;

};

// The service's list as maps: every element must be an object (else ResponseFormatError).
std::vector<Json> rows(const Json& data);

}  // namespace halvex
