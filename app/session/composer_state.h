#pragma once

// ComposerState: what the composer holds — its text, attachments, referenced skill and expert,
// the open "/" query — for the visible conversation, and what it keeps for the others while the
// user is away from them (in memory, and as stored drafts). The composer view reports typing
// and asks for changes through its methods, and repaints on `changed`; switching conversations,
// sending and deleting go through it too, so that the rules for when a draft is stored, comes
// back or is dropped live in one place.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/api/json.h"
#include "app/core/media/draft_file.h"
#include "app/session/composer_drafts.h"
#include "app/session/draft_editing.h"

namespace halvex {

class ApiClient;

class ComposerState : public QObject {
  Q_OBJECT

 public:
  // VISIBLE_CONVERSATION answers the conversation the composer edits (empty: the new one);
  // ACCOUNT_ID and ON_WRITE_FAILED are handed to the drafts.
  ComposerState(ApiClient& api, std::function<QString()> accountId, std::function<QString()> visibleConversation,
                std::function<void(const QString& key)> onWriteFailed = {}, QObject* parent = nullptr);

  // ---- what the composer shows ----
  const QString& text() const { return text_; }
  const DraftFiles& files() const { return files_; }
  const std::optional<Json>& referencedSkill() const { return skill_; }
  // The expert chosen in CONVERSATION_ID, none without one.
  std::optional<Json> expert(const QString& conversationId) const;
  std::optional<Json> visibleExpert() const { return expert(visibleConversation_()); }
  // The text held for CONVERSATION_ID while another one is shown, none when nothing is held.
  std::optional<QString> heldText(const QString& conversationId) const;
  // The caret and selection the composer takes with a text the workspace put there (a switch or
  // a loaded draft); taken once by the composer view, none when the user's own caret stays.
  std::optional<DraftSelection> takeLoadedSelection() { return std::exchange(loadedSelection_, std::nullopt); }
  std::optional<int> slashStart() const { return slashStart_; }
  std::optional<QString> slashQuery() const { return slashQuery_; }

  // The workspace's own changes; each repaints the composer.
  void setText(const QString& text);
  void setFiles(DraftFiles files);
  void setReferencedSkill(std::optional<Json> skill);
  void setExpert(const QString& conversationId, std::optional<Json> expert);
  // The skill or the expert taken off the visible conversation's draft, which is stored.
  void removeReferencedSkill();
  void removeVisibleExpert();
  // A skill disabled or removed: every conversation's reference to SKILL_ID goes.
  void dropSkill(const QString& skillId);

  // The open "/" query; answers whether it moved to another start (the skill list then loads).
  bool openSlash(int start, const QString& query);
  void closeSlash();

  // The user typed TEXT into the composer: it is held, and stored as the visible conversation's
  // draft unless it only echoes a text the workspace loaded. No repaint: the composer shows it.
  void textEdited(const QString& text);
  // The last text the composer reported, loaded or typed.
  const QString& lastReportedText() const { return lastReported_; }
  // While a draft is being loaded into the composer, the text it reports is not stored back.
  bool isLoadingDraft() const { return loadingDraft_ > 0; }
  class DraftLoad {
   public:
    explicit DraftLoad(ComposerState& composer) : composer_(&composer) { ++composer_->loadingDraft_; }
    ~DraftLoad() {
      if (composer_) --composer_->loadingDraft_;
    }
    DraftLoad(const DraftLoad&) = delete;
    DraftLoad& operator=(const DraftLoad&) = delete;

   private:
    QPointer<ComposerState> composer_;
  };
  [[nodiscard]] DraftLoad loadDraft() { return DraftLoad(*this); }

  // ---- switching and drafts ----
  // The drafts of this window's account, one per conversation (the new one under the empty id).
  ComposerDrafts& drafts() { return drafts_; }
  // Whether the installed skill SKILL_ID is enabled: a stored draft's skill comes back only then.
  void setSkillEnabled(std::function<bool(const QString& skillId)> enabled) { skillEnabled_ = std::move(enabled); }
  // Puts CONVERSATION_ID's draft into the composer: what is held in memory for it, else its
  // stored draft (text, enabled skill, expert), the caret at the end. HISTORY is its newest page,
  // possibly empty: a draft whose sent text has its answer there is reduced to its expert.
  void loadConversation(const QString& conversationId, const std::vector<Json>& history);
  // What the composer holds for LEAVING stays in memory; it then shows what it holds for (or the
  // stored draft of) ENTERING, with the "/" query closed. HISTORY is ENTERING's newest page,
  // possibly empty: a draft whose sent text has its answer there is reduced to its expert.
  void switchConversation(const QString& leaving, const QString& entering, const std::vector<Json>& history);
  // The draft of the composer as it stands (text, skill, expert), none when it is empty.
  std::optional<Json> snapshot() const;
  // Stores the visible conversation's draft from the composer; called after every real change.
  void save();

  // ---- the turn's side ----
  // A message of CONVERSATION_ID left the composer: it is emptied.
  void clearAfterSend(const QString& conversationId);
  // A message that could not be sent comes back: before what the composer holds when VISIBLE,
  // else into CONVERSATION_ID's held text and stored draft. Its files come back only to an empty
  // attachment list: both together could pass the limits, and the newer choice wins.
  void returnUnsent(const QString& conversationId, const QString& text, DraftFiles files, bool visible);
  // The new conversation was created as CREATED_ID while shown: its skill and expert move there.
  void adoptNewConversation(const QString& createdId);

  // ---- forgetting ----
  // The new conversation's composer starts empty, its stored draft removed.
  void clearNewConversation();
  // A deleted conversation's held text, files, skill, expert and stored draft.
  void forgetConversation(const QString& conversationId);
  // Sign-out: everything held in memory (CLEAR_SHOWN: the shown text too).
  void forgetAll(bool clearShown);

  // ---- the composer's text field, as the edit menu reaches it ----
  ComposerDraft* draftField() const { return draftField_.data(); }
  void setDraftField(ComposerDraft* field) { draftField_ = field; }
  // Lets go of FIELD when it is still the one held.
  void releaseDraftField(ComposerDraft* field);

 signals:
  void changed();

 private:
  std::function<QString()> visibleConversation_;
  QString text_;
  DraftFiles files_ = noDraftFiles();
  std::optional<Json> skill_;
  std::optional<int> slashStart_;
  std::optional<QString> slashQuery_;
  QString lastReported_;
  int loadingDraft_ = 0;
  std::optional<DraftSelection> loadedSelection_;
  std::function<bool(const QString&)> skillEnabled_;
  // What is held for the conversations not shown (and the experts of all).
  std::map<QString, ComposerValue> heldTexts_;
  std::map<QString, DraftFiles> heldFiles_;  // memory only
  std::map<QString, Json> heldSkills_;
  std::map<QString, Json> experts_;
  QPointer<ComposerDraft> draftField_;
  ComposerDrafts drafts_;
};

}  // namespace halvex
