#pragma once

// What the turn engine needs from the workspace state of its window. The workspace state
// implements it; tests implement it with a small fake.

#include <QString>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/session/chat_turn.h"

namespace halvex {

class ComposerDrafts;

// The values a composer send takes from the workspace.
struct ComposerInput {
  QString text;                         // the composer text as typed
  DraftFiles files;                     // the visible conversation's attachments
  std::optional<Json> referencedSkill;  // {id, name, description, execution, ...}
  MediaChoice mediaChoice;              // the visible conversation's media choice
  std::optional<Json> expert;           // the visible conversation's expert {id, profile}
  QString selectedModel;
  std::optional<QString> effort;        // the remembered effort of the selected model
  qint64 contextPreference = 300000;    // the window chosen for the visible conversation
  qint64 modelContextLimit = 300000;    // the selected model's limit
  bool rightPaneOpen = false;           // the right pane (sidebar browser) is open
};

// The conversation the service has just created for a turn's first message.
struct CreatedConversation {
  QString id;
  QString title;
  QString createdAt;           // UTC, ISO 8601
  bool wasVisible = false;     // the turn was the visible conversation's turn
  QString modelId;             // remembered for the new conversation
  std::optional<qint64> contextPreference;
  std::optional<QString> projectRoot;
};

class TurnWorkspace {
 public:
  virtual ~TurnWorkspace() = default;

  virtual bool isShown() const = 0;
  virtual QString visibleConversation() const = 0;
  virtual QString accountId() const = 0;

  virtual ComposerInput composerInput() const = 0;
  // Takes the visible conversation's agent options out, so that they go with one turn only.
  virtual std::optional<Json> takeAgentOptions(const QString& conversationId) = 0;
  virtual bool isSkillEnabled(const QString& skillId) const = 0;
  virtual std::optional<QString> projectRootFor(const QString& conversationId) const = 0;
  // The draft of the composer as it stands (text, skill, expert), none when it is empty.
  virtual std::optional<Json> composerSnapshot() const = 0;
  // After a composer send: the composer is cleared without storing a draft, its attachments,
  // referenced skill, skill query and the conversation's media choice are dropped.
  virtual void clearComposerAfterSend(const QString& conversationId) = 0;
  // Puts a dismissed turn's text and files back: into the composer when VISIBLE, else into the
  // conversation's held composer value (with a draft of that text, `request` none).
  virtual void returnToComposer(const QString& conversationId, const QString& text, DraftFiles files,
                                bool visible) = 0;
  virtual void saveComposer() = 0;
  virtual ComposerDrafts& drafts() = 0;

  // The conversation was removed from the unread set and the error line cleared by a send.
  virtual void turnSent(const QString& conversationId) = 0;
  // Moves the new conversation's per-conversation state (context window, model, project folder,
  // expert, referenced skill, held composer values) to CREATED.id; when it was visible, makes it
  // the visible conversation and records the visit; puts it first in the recent list.
  virtual void conversationCreated(const CreatedConversation& created) = 0;
  virtual void recentTaskUpdated(const QString& conversationId, const QString& updatedAt) = 0;
  // Conversations whose title is still the automatic one: the next delivery sets it from its
  // message. FORGET removes the mark; RETITLE sets the title of the recent list's entries.
  virtual bool hasProvisionalTitle(const QString& conversationId) const = 0;
  virtual void forgetProvisionalTitle(const QString& conversationId) = 0;
  virtual void retitleRecentTask(const QString& conversationId, const QString& title) = 0;

  // The composer may take the focus back after a send in CONVERSATION_ID (the window is shown,
  // the conversation is still the visible one, no other operation holds the window).
  virtual bool composerMayTakeFocus(const QString& conversationId) const = 0;
  // Gives the composer the focus (TAKE) or takes it away.
  virtual void focusComposer(bool take) = 0;

  // The service no longer accepts the sign-in: sign out with its notice.
  virtual void expireSession(const QString& message) = 0;
  virtual void showNotice(const QString& text) = 0;

  // Repaints the workspace and scrolls to the latest message (FORCE: even when scrolled away).
  virtual void repaint() = 0;
  virtual void scrollToLatest(bool force) = 0;

  // History rows of the visible conversation.
  virtual const Json& messages() const = 0;
  virtual void setMessages(Json rows) = 0;
  // One page of history rows after AFTER (the newest page without it), at most 50.
  virtual QCoro::Task<Json> historyPage(QString conversationId, std::optional<QString> after) = 0;

  // After a reply that ended with `done`: mark completed, announce, refresh the profile.
  virtual void turnCompleted(const QString& conversationId, const QString& text, bool namedMedia) = 0;
  // The Laike report read for MESSAGE_ID, shown with that message in place of its content.
  virtual void storeLaikeReport(const QString& messageId, const QString& text) = 0;
  // A final message named generated media jobs to watch.
  virtual void watchMediaJobs(const QString& conversationId, const std::vector<QString>& jobIds, bool video) = 0;

  // Routing descriptions of the local skills, the MCP server names, the disabled official skills.
  virtual Json localSkills() const = 0;
  virtual std::vector<QString> localConnectors() const = 0;
  virtual std::vector<QString> disabledOfficialSkills() const = 0;
};

}  // namespace halvex
