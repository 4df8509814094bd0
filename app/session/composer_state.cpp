/*
 * Holds the composer's state for the visible conversation: text, files, skill and the open slash
 * query. Maps keep the text, files and skills of hidden conversations, plus the experts of all
 * conversations. A switch parks the leaving conversation's state in those maps. It then loads the
 * entering one from memory first and from its stored draft second, reducing a draft whose sent
 * request already has an assistant answer. Edits, removals and returned unsent messages write
 * drafts through ComposerDrafts. Most changes emit changed so the view repaints. textEdited relies
 * on the DraftLoad counter to avoid storing back a text that was only loaded.
 */
#include "app/session/composer_state.h"

#include "app/core/api/json_members.h"

namespace halvex {

namespace {

// Whether HISTORY holds the assistant's answer to the turn REQUEST_ID.
bool answered(const std::vector<Json>& history, const std::string& requestId) {
  // A linear scan: any object row with role "assistant" and a string request_id equal to the
  // request counts, wherever it sits in the page.
  for (const Json& row : history) {
    if (!row.is_object()) continue;
    const auto role = row.find("role");
    const auto request = row.find("request_id");
    if (role != row.end() && *role == "assistant" && request != row.end() && request->is_string() &&
        request->get<std::string>() == requestId) {
      return true;
    }
  }
  return false;
}

// An unsent text goes before what was typed since, so neither is lost.
QString returnedText(const QString& text, const QString& previous) {
  // For example, text "hi" with previous "draft" gives "hi\ndraft", and with empty previous gives
  // "hi".
  return previous.isEmpty() ? text : text + QLatin1Char('\n') + previous;
}

}  // namespace

ComposerState::ComposerState(ApiClient& api, std::function<QString()> accountId,
                             std::function<QString()> visibleConversation,
                             std::function<void(const QString& key)> onWriteFailed, QObject* parent)
    : QObject(parent),
      visibleConversation_(std::move(visibleConversation)),
      drafts_(api, std::move(accountId), std::move(onWriteFailed)) {}

std::optional<Json> ComposerState::expert(const QString& conversationId) const {
  const auto found = experts_.find(conversationId);
  if (found == experts_.end()) return std::nullopt;
  return found->second;
}

std::optional<QString> ComposerState::heldText(const QString& conversationId) const {
  const auto found = heldTexts_.find(conversationId);
  if (found == heldTexts_.end()) return std::nullopt;
  return found->second.text;
}

void ComposerState::setText(const QString& text) {
  // An unchanged text causes no repaint.
  if (text == text_) return;
  text_ = text;
  emit changed();
}

void ComposerState::setFiles(DraftFiles files) {
  // A null list is replaced by the empty default, so an absent list compares like no files.
  if (!files) files = noDraftFiles();
  if (files == files_) return;
  files_ = std::move(files);
  emit changed();
}

void ComposerState::setReferencedSkill(std::optional<Json> skill) {
  // Unlike setText and setFiles, this repaints even when the skill is unchanged, and stores no
  // draft.
  skill_ = std::move(skill);
  emit changed();
}

// The expert is changed in memory only; the stored draft follows at the next save.
void ComposerState::setExpert(const QString& conversationId, std::optional<Json> expert) {
  if (expert) {
    experts_[conversationId] = std::move(*expert);
  } else {
    experts_.erase(conversationId);
  }
  emit changed();
}

void ComposerState::removeReferencedSkill() {
  skill_.reset();
  // The visible conversation's held copy goes too, so switching away and back does not restore the
  // removed skill.
  heldSkills_.erase(visibleConversation_());
  save();
  emit changed();
}

void ComposerState::dropSkill(const QString& skillId) {
  const auto named = [&](const Json& skill) { return jsonTextOrEmpty(skill, "id") == skillId; };
  // Held references go from every conversation. The visible draft is saved only when the shown
  // skill matched, because only then does it change.
  std::erase_if(heldSkills_, [&](const auto& entry) { return named(entry.second); });
  if (skill_ && named(*skill_)) {
    skill_.reset();
    save();
  }
  emit changed();
}

void ComposerState::removeVisibleExpert() {
  experts_.erase(visibleConversation_());
  save();
  emit changed();
}

bool ComposerState::openSlash(int start, const QString& query) {
  // Returns false when nothing changed. A new query at the same start repaints but still returns
  // false.
  if (slashStart_ == start && slashQuery_ == query) return false;
  const bool moved = slashStart_ != start;
  slashStart_ = start;
  slashQuery_ = query;
  emit changed();
  return moved;
}

void ComposerState::closeSlash() {
  // When both are already empty there is nothing to repaint.
  if (!slashStart_ && !slashQuery_) return;
  slashStart_.reset();
  slashQuery_.reset();
  emit changed();
}

void ComposerState::textEdited(const QString& text) {
  // text_ always follows the field. lastReported_ filters repeats, and while a DraftLoad is alive
  // the text is recorded but not saved.
  text_ = text;
  if (text == lastReported_) return;
  lastReported_ = text;
  if (!isLoadingDraft()) save();
}

void ComposerState::switchConversation(const QString& leaving, const QString& entering,
                                       const std::vector<Json>& history) {
  // The caret goes with the text: the field's own when it still shows this text.
  ComposerValue left{text_, DraftSelection::collapsed(static_cast<int>(text_.size()))};
  // The field's caret is used only while the field still shows the same text; otherwise the caret
  // sits collapsed at the end.
  if (draftField_) {
    const ComposerValue shown = draftField_->value();
    if (shown.text == text_) left.selection = shown.selection;
  }
  // The new conversation is parked under the empty id like any other.
  heldTexts_[leaving] = withUsableSelection(std::move(left));
  if (skill_) {
    heldSkills_[leaving] = *skill_;
  } else {
    heldSkills_.erase(leaving);
  }
  // Files are kept in memory only and never reach a stored draft.
  heldFiles_[leaving] = files_;

  const auto files = heldFiles_.find(entering);
  // The entering conversation's files come only from memory, else the empty default.
  files_ = files != heldFiles_.end() && files->second ? files->second : noDraftFiles();
  loadConversation(entering, history);
}

void ComposerState::loadConversation(const QString& entering, const std::vector<Json>& history) {
  std::optional<Json> draft;
  // The stored draft is read even when text is held, so the answered-request check below still
  // runs.
  if (const DraftValue stored = drafts_.readDraft(entering); stored && stored->is_object()) draft = *stored;
  // The sent text has its answer: only the expert stays with the conversation.
  if (draft) {
    const auto request = draft->find("request");
    // Example: the draft {text:"hi", request:"r1", expert:E} with an assistant row whose
    // request_id is "r1" becomes {text:"", expert:E} and is stored. Without an expert, the stored
    // draft is removed.
    if (request != draft->end() && request->is_string() && answered(history, request->get<std::string>())) {
      const auto expert = draft->find("expert");
      if (expert != draft->end()) {
        draft = Json{{"text", ""}, {"expert", *expert}};
      } else {
        draft.reset();
      }
      drafts_.storeDraft(entering, draft);
    }
  }

  const auto held = heldTexts_.find(entering);
  // The stored skill and expert apply only when nothing is held in memory, since held state
  // already has the user's later choices.
  if (held == heldTexts_.end() && draft) {
    const auto skill = draft->find("skill");
    // The skill comes back only when a skillEnabled_ callback is set and approves its id.
    if (skill != draft->end() && skill->is_object() && skillEnabled_ &&
        skillEnabled_(jsonTextOrEmpty(*skill, "id"))) {
      heldSkills_[entering] = *skill;
    }
    const auto expert = draft->find("expert");
    if (expert != draft->end() && expert->is_object()) {
      const auto id = expert->find("id");
      const auto profile = expert->find("profile");
      // An expert is restored only with a string id and an object profile.
      if (id != expert->end() && id->is_string() && profile != expert->end() && profile->is_object()) {
        experts_[entering] = *expert;
      }
    }
  }

  const auto skill = heldSkills_.find(entering);
  // The skill is read after the draft may have restored one into heldSkills_.
  skill_ = skill != heldSkills_.end() ? std::optional<Json>(skill->second) : std::nullopt;
  // The composer shows this text without storing it back as a draft (it marks its own load).
  ComposerValue value = held != heldTexts_.end() ? held->second
                                                 : ComposerValue{draft ? jsonTextOrEmpty(*draft, "text") : QString(), {}};
  value = withUsableSelection(std::move(value));
  text_ = value.text;
  // The view takes this selection once through takeLoadedSelection.
  loadedSelection_ = value.selection;
  slashStart_.reset();
  slashQuery_.reset();
  emit changed();
}

std::optional<Json> ComposerState::snapshot() const {
  const auto expert = experts_.find(visibleConversation_());
  // A null expert counts as none.
  const bool hasExpert = expert != experts_.end() && !expert->second.is_null();
  // An empty composer yields none, which storeDraft turns into removing the stored draft.
  if (text_.isEmpty() && !skill_ && !hasExpert) return std::nullopt;
  Json snapshot{{"text", text_.toStdString()}};
  if (skill_) snapshot["skill"] = *skill_;
  if (hasExpert) snapshot["expert"] = expert->second;
  return snapshot;
}

// The target is the conversation visible at the time of the call.
void ComposerState::save() { drafts_.storeDraft(visibleConversation_(), snapshot()); }

// No draft is stored here, and the expert and any held text for the conversation stay.
void ComposerState::clearAfterSend(const QString& conversationId) {
  text_.clear();
  skill_.reset();
  heldSkills_.erase(conversationId);
  files_ = noDraftFiles();
  slashStart_.reset();
  slashQuery_.reset();
  emit changed();
}

void ComposerState::returnUnsent(const QString& conversationId, const QString& text, DraftFiles files, bool visible) {
  if (visible) {
    text_ = returnedText(text, text_);
    // Returned files fill only an empty list, never merging with newer attachments.
    if (files && !files->empty() && (!files_ || files_->empty())) files_ = std::move(files);
  } else {
    ComposerValue& held = heldTexts_[conversationId];
    // The held caret is reset, since the combined text differs from what was parked.
    held = ComposerValue{returnedText(text, held.text), {}};
    DraftFiles& heldFiles = heldFiles_[conversationId];
    if (files && !files->empty() && (!heldFiles || heldFiles->empty())) heldFiles = std::move(files);
    // The stored draft carries only the text; any skill or expert held for that conversation is
    // not written with it.
    drafts_.storeDraft(conversationId, Json{{"text", held.text.toStdString()}});
  }
  emit changed();
}

void ComposerState::adoptNewConversation(const QString& createdId) {
  const QString newId;  // the new conversation's entries are held under the empty id
  const auto expert = experts_.find(newId);
  if (expert != experts_.end()) {
    // The expert and skill move to the created id so a later switch back restores them. Held text
    // under the empty id is dropped, and no draft is stored and no repaint is emitted.
    experts_[createdId] = std::move(expert->second);
    experts_.erase(newId);
  }
  if (skill_) heldSkills_[createdId] = *skill_;
  heldSkills_.erase(newId);
  heldTexts_.erase(newId);
}

void ComposerState::clearNewConversation() {
  const QString newId;
  files_ = noDraftFiles();
  heldFiles_.erase(newId);
  skill_.reset();
  heldSkills_.erase(newId);
  experts_.erase(newId);
  heldTexts_.erase(newId);
  text_.clear();
  // An empty optional removes the new conversation's stored draft.
  drafts_.storeDraft(newId, std::optional<Json>());
  emit changed();
}

void ComposerState::forgetConversation(const QString& conversationId) {
  heldTexts_.erase(conversationId);
  heldFiles_.erase(conversationId);
  heldSkills_.erase(conversationId);
  experts_.erase(conversationId);
  // No repaint: the deleted conversation is not the one shown by this call.
  drafts_.storeDraft(conversationId, std::optional<Json>());
}

void ComposerState::forgetAll(bool clearShown) {
  // Memory is cleared whatever clearShown says; stored drafts are left untouched.
  if (clearShown) text_.clear();
  heldTexts_.clear();
  heldFiles_.clear();
  files_ = noDraftFiles();
  heldSkills_.clear();
  experts_.clear();
  skill_.reset();
  emit changed();
}

void ComposerState::releaseDraftField(ComposerDraft* field) {
  // An older field releasing late cannot drop a newer field already installed.
  if (draftField_ == field) draftField_ = nullptr;
}

}  // namespace halvex
