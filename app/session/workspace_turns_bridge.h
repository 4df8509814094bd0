#pragma once

// WorkspaceTurnsBridge: the turn engine's view of a real workspace window. It answers the
// engine from the WorkspaceState where the state holds the value (visible conversation, account,
// history, per-conversation maps, session, the composer drafts), owns the window's TurnEngine,
// and sets the engine as the state's turns.
//
// Some values belong to parts of the window that do not exist yet (the composer's attachments
// and media choice, the installed skills and connectors, the media job watcher). Those are
// answered here as empty, each marked where it is answered, so the composer and the skills can
// fill them in without touching the engine.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/session/composer_drafts.h"
#include "app/session/turn_engine.h"
#include "app/session/turn_workspace.h"

namespace halvex {

class WorkspaceScreenState;
class WorkspaceState;

class WorkspaceTurnsBridge : public TurnWorkspace {
 public:
  // STATE and SCREEN (the window's panes) must outlive the bridge and STATE have an api client;
  // REPAINT_TIMER as for TurnEngine.
  WorkspaceTurnsBridge(WorkspaceState& state, const WorkspaceScreenState& screen,
                       std::unique_ptr<FrameTimer> repaintTimer = {});
  ~WorkspaceTurnsBridge() override;
  WorkspaceTurnsBridge(const WorkspaceTurnsBridge&) = delete;
  WorkspaceTurnsBridge& operator=(const WorkspaceTurnsBridge&) = delete;

  TurnEngine& engine() { return *engine_; }
  const TurnEngine& engine() const { return *engine_; }

  bool isShown() const override;
  QString visibleConversation() const override;
  QString accountId() const override;

  ComposerInput composerInput() const override;
  std::optional<Json> takeAgentOptions(const QString& conversationId) override;
  bool isSkillEnabled(const QString& skillId) const override;
  std::optional<QString> projectRootFor(const QString& conversationId) const override;
  std::optional<Json> composerSnapshot() const override;
  void clearComposerAfterSend(const QString& conversationId) override;
  void returnToComposer(const QString& conversationId, const QString& text, DraftFiles files, bool visible) override;
  void saveComposer() override;
  ComposerDrafts& drafts() override { return state_.drafts(); }

  void turnSent(const QString& conversationId) override;
  void conversationCreated(const CreatedConversation& created) override;
  void recentTaskUpdated(const QString& conversationId, const QString& updatedAt) override;
  bool hasProvisionalTitle(const QString& conversationId) const override;
  void forgetProvisionalTitle(const QString& conversationId) override;
  void retitleRecentTask(const QString& conversationId, const QString& title) override;
  bool composerMayTakeFocus(const QString& conversationId) const override;
  void focusComposer(bool take) override;

  void expireSession(const QString& message) override;
  void showNotice(const QString& text) override;

  void repaint() override;
  void scrollToLatest(bool force) override;

  const Json& messages() const override;
  void setMessages(Json rows) override;
  QCoro::Task<Json> historyPage(QString conversationId, std::optional<QString> after) override;

  void turnCompleted(const QString& conversationId, const QString& text, bool namedMedia) override;
  void storeLaikeReport(const QString& messageId, const QString& text) override;
  void watchMediaJobs(const QString& conversationId, const std::vector<QString>& jobIds, bool video) override;

  Json localSkills() const override;
  std::vector<QString> localConnectors() const override;
  std::vector<QString> disabledOfficialSkills() const override;

 private:
  WorkspaceState& state_;
  const WorkspaceScreenState& screen_;
  std::unique_ptr<TurnEngine> engine_;
  // The state keeps its history as a list of rows; the engine reads it as one JSON array.
  mutable Json rows_ = Json::array();
};

}  // namespace halvex
