/*
 * Keeps a destination's task groups in the client's preferences: "group-labels-<destination>" maps
 * group ids to labels in display order (an older "groups-<destination>" list of names is the
 * fallback), "group-folder-" links a group to a folder, "chat-group-<destination>-<conversation>"
 * places a conversation in a group, and "projectDir-<conversation>" holds its project folder. The
 * empty conversation id stands for the draft of the next new conversation. The changing methods
 * mostly run inside the workspace's perform and re-check stillOn after their awaits, dropping the
 * remaining steps once the window unmounts or the destination changes. After membership changes,
 * syncMaterialGroups sends each conversation's group label to the project-materials service,
 * recording what was sent in "material-group-" preferences so each label is sent once.
 */
#include "app/session/task_groups.h"

#include <QRegularExpression>
#include <QtGlobal>
#include <QStringList>
#include <algorithm>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/core/platform/paths.h"
#include "app/session/draft_editing.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

std::string utf8Of(const QString& text) { return text.toStdString(); }

QString textOf(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// A folder's last non-empty segment, either separator counting, as a group label.
QString folderLabel(const QString& folder) {
  // e.g. "C:\work\app\" splits into "C:", "work" and "app" and gives "app"; a folder made only of
  // separators gives the folder text itself.
  const QStringList parts = folder.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
  return parts.isEmpty() ? folder : parts.back();
}

bool isConversationId(const QString& id) {
  // Exactly 36 hex digits and hyphens; the draft's empty id does not match, so the material sync
  // skips it.
  static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F-]{36}$"));
  return pattern.match(id).hasMatch();
}

}  // namespace

TaskGroups::TaskGroups(WorkspaceState& state, QObject* parent) : QObject(parent), state_(&state) {}

// Used after awaits: work goes on only while the workspace exists, is mounted and still shows the
// same destination.
bool TaskGroups::stillOn(const QString& destination) const {
  return state_ && state_->isMounted() && state_->destination == destination;
}

std::optional<QString> TaskGroups::storedText(const QString& name) const {
  const auto stored = state_->api()->preference(name);
  if (stored && stored->is_string()) return textOf(*stored);
  return std::nullopt;
}

QString TaskGroups::chatGroupKey(const QString& destination, const QString& conversationId) const {
  return QStringLiteral("chat-group-") + destination + QLatin1Char('-') + conversationId;
}

QString TaskGroups::groupsKey() const { return QStringLiteral("group-labels-") + state_->destination; }

std::vector<TaskGroups::Group> TaskGroups::groups() const {
  std::vector<Group> result;
  const auto labels = state_->api()->preference(groupsKey());
  if (labels && labels->is_object()) {
    // The object's entry order is the group order (the preferences keep it as stored).
    for (const auto& [id, label] : labels->items()) {
      // Labels that are not strings are skipped rather than shown.
      if (label.is_string()) result.push_back({QString::fromStdString(id), textOf(label)});
    }
    return result;
  }
  // Read only when the labels object is missing or not an object; there each name is both id and
  // label, e.g. ["Work"] gives id "Work" and label "Work".
  const auto older = state_->api()->preference(QStringLiteral("groups-") + state_->destination);
  if (older && older->is_array()) {
    for (const Json& name : *older) {
      if (name.is_string()) result.push_back({textOf(name), textOf(name)});
    }
  }
  return result;
}

std::vector<QString> TaskGroups::groupNames() const {
  std::vector<QString> names;
  for (const Group& group : groups()) names.push_back(group.label);
  return names;
}

std::optional<QString> TaskGroups::groupId(const QString& label) const {
  for (const Group& group : groups()) {
    if (group.label == label) return group.id;
  }
  return std::nullopt;
}

std::optional<QString> TaskGroups::labelOf(const QString& id) const {
  for (const Group& group : groups()) {
    if (group.id == id) return group.label;
  }
  return std::nullopt;
}

std::optional<QString> TaskGroups::groupFolder(const std::optional<QString>& label) const {
  if (!label) return std::nullopt;
  const auto id = groupId(*label);
  if (!id) return std::nullopt;
  return storedText(QStringLiteral("group-folder-") + state_->destination + QLatin1Char('-') + *id);
}

std::optional<QString> TaskGroups::storedGroupId(const QString& conversationId) const {
  return storedText(chatGroupKey(state_->destination, conversationId));
}

std::optional<QString> TaskGroups::draftGroup() const {
  // The in-memory choice wins over the stored draft group, and either counts only while a group
  // with that id still has a label.
  const auto chosen = state_->draftGroupChoice ? state_->draftGroupChoice : storedGroupId(QString());
  if (chosen && labelOf(*chosen)) return chosen;
  return std::nullopt;
}

std::optional<QString> TaskGroups::taskGroupName(const QString& conversationId) const {
  const auto id = storedGroupId(conversationId);
  return id ? labelOf(*id) : std::nullopt;
}

std::optional<QString> TaskGroups::projectRootFor(const QString& conversationId) const {
  // An entry in projectFolders, even an empty one, decides before preferences are read; an empty
  // string means no folder.
  const auto held = state_->projectFolders.find(conversationId);
  if (held != state_->projectFolders.end()) {
    if (held->second.isEmpty()) return std::nullopt;
    return held->second;
  }
  if (!conversationId.isEmpty()) {
    if (auto stored = storedText(QStringLiteral("projectDir-") + conversationId)) return stored;
  }
  // Without a folder of its own, a conversation takes its group's folder; the draft goes through
  // draftGroup.
  const auto id = conversationId.isEmpty() ? draftGroup() : storedGroupId(conversationId);
  if (!id) return std::nullopt;
  return groupFolder(labelOf(*id));
}

QString TaskGroups::groupForFolder(const QString& folder) const {
  const auto all = groups();
  for (const Group& group : all) {
    const auto linked = groupFolder(group.label);
    // A group already linked to the same folder is reused, compared with paths::samePath rather
    // than as text.
    if (linked && paths::samePath(*linked, folder)) return group.label;
  }
  const QString base = folderLabel(folder);
  const auto taken = [&](const QString& label) {
    return std::any_of(all.begin(), all.end(), [&](const Group& group) { return group.label == label; });
  };
  if (!taken(base)) return base;
  // e.g. with "app" and "app (2)" taken, the loop tries "app (2)" and then returns "app (3)".
  for (int number = 2;; ++number) {
    const QString candidate = base + QStringLiteral(" (%1)").arg(number);
    if (!taken(candidate)) return candidate;
  }
}

QCoro::Task<> TaskGroups::storeLabels(const std::vector<Group>& groups, const QString& destination) {
  Json labels = Json::object();
  // The whole set is written at once, so a group missing from the list passed in is dropped from
  // the stored labels.
  for (const Group& group : groups) labels[utf8Of(group.id)] = utf8Of(group.label);
  auto write = state_->api()->setPreference(QStringLiteral("group-labels-") + destination, std::move(labels));
  co_await std::move(write);
}

QCoro::Task<QString> TaskGroups::ensureGroup(QString label, std::optional<QString> folder, QString destination) {
  // An existing label returns its id without writing any folder, even when one was given.
  if (auto existing = groupId(label)) co_return *existing;
  QPointer<TaskGroups> self(this);
  // A fresh key becomes the group id, so a rename later changes only the label.
  const QString id = ApiClient::newRequestKey();
  if (folder) {
    auto write = state_->api()->setPreference(QStringLiteral("group-folder-") + destination + QLatin1Char('-') + id,
                                              utf8Of(*folder));
    co_await std::move(write);
  }
  // The folder link is written first; when the window has moved on, the id still comes back but no
  // label is stored for it.
  if (self && self->stillOn(destination)) {
    auto all = self->groups();
    all.push_back({id, label});
    auto store = self->storeLabels(all, destination);
    co_await std::move(store);
    if (self) emit self->changed();
  }
  co_return id;
}

void TaskGroups::nameDialogMissing() {
  // The name dialog comes with the composer's group panel; until a window installs it, creating
  // and renaming say so instead of ending silently.
  qWarning("TaskGroups: no name dialog is installed; the group was not created or renamed");
  state_->showNotice(QStringLiteral("分组名称输入暂不可用"));
}

void TaskGroups::revealGroup(const QString& label) {
  // The counter grows on every call, so revealing the same label twice still gives a new value.
  reveal_ = Reveal{label, reveal_.counter + 1};
}

QCoro::Task<> TaskGroups::selectGroup(std::optional<QString> label, bool create, std::optional<QString> folder,
                                      std::optional<QString> taskId) {
  QPointer<TaskGroups> self(this);
  QPointer<WorkspaceState> state = state_;
  // Target, destination and folder are fixed before perform, so a later change of the visible
  // conversation does not redirect this run.
  const QString target = taskId.value_or(state->visibleConversation);
  const QString destination = state->destination;
  // A folder passed in wins over the folder linked to the chosen group.
  const std::optional<QString> effective = folder ? folder : groupFolder(label);
  auto run = state->perform([self, state, label, create, folder, taskId, target, destination,
                             effective]() -> QCoro::Task<> {
    const auto gone = [&] { return !self || !self->stillOn(destination); };
    std::optional<QString> id = label ? self->groupId(*label) : std::nullopt;
    if (create && label) {
      auto ensured = self->ensureGroup(*label, folder, destination);
      id = co_await std::move(ensured);
      if (gone()) co_return;
    }
    // Moving a conversation between groups always takes back its full local access.
    auto access = self->saveLocalAccess(target, false);
    co_await std::move(access);
    if (gone()) co_return;
    ApiClient& api = *state->api();
    if (!target.isEmpty()) {
      const QString dirKey = QStringLiteral("projectDir-") + target;
      // Written only when it differs; having no folder writes null.
      if (self->storedText(dirKey) != effective) {
        auto write = api.setPreference(dirKey, effective ? Json(utf8Of(*effective)) : Json(nullptr));
        co_await std::move(write);
        if (gone()) co_return;
      }
    }
    // The draft (empty target) keeps a group id only when a folder comes with it; otherwise its
    // group entry is cleared.
    const bool storeId = id && (!target.isEmpty() || effective);
    auto write = api.setPreference(self->chatGroupKey(destination, target), storeId ? Json(utf8Of(*id)) : Json(nullptr));
    co_await std::move(write);
    if (gone()) co_return;
    if (!target.isEmpty()) startDetached(self->syncMaterialGroups(), QStringLiteral("project material groups"));
    // Only for the visible conversation, not a named task, and only when a folder is set or the
    // group is being cleared.
    if (!target.isEmpty() && !taskId && (effective || !label)) {
      // A group with a folder chosen for the visible conversation is the new conversation's too.
      const bool withFolder = effective && id;
      auto draft = api.setPreference(self->chatGroupKey(destination, QString()),
                                     withFolder ? Json(utf8Of(*id)) : Json(nullptr));
      co_await std::move(draft);
      if (gone()) co_return;
      // The draft's cached folder and in-memory choice are dropped so they follow the stored draft
      // entry.
      state->projectFolders.erase(QString());
      state->draftGroupChoice.reset();
    }
    // The in-memory state below changes only while the same conversation is still visible, unless
    // a task id was named.
    if (gone() || (!taskId && state->visibleConversation != target)) co_return;
    // For the draft, a group with no folder is held only in memory, since its stored entry was
    // written as null.
    if (target.isEmpty()) state->draftGroupChoice = effective ? std::nullopt : id;
    if (label) self->revealGroup(*label);
    if (effective) {
      state->projectFolders[target] = *effective;
    } else {
      state->projectFolders.erase(target);
    }
    emit self->changed();
  });
  co_await std::move(run);
}

QCoro::Task<> TaskGroups::createGroup(std::optional<QString> taskId) {
  QPointer<TaskGroups> self(this);
  const QString target = taskId.value_or(state_->visibleConversation);
  const QString destination = state_->destination;
  if (!prompts.askName) {
    nameDialogMissing();
    co_return;
  }
  auto asked = prompts.askName(QStringLiteral("新建分组"), QStringLiteral("输入分组名称"), kMaxLabelLength, QString(),
                               groupNames(), offerFolders);
  const auto answer = co_await std::move(asked);
  // A cancelled dialog ends here, as does a move to another destination, or to another
  // conversation when no task id was given, while the dialog was open.
  if (!answer || !self || !self->stillOn(destination)) co_return;
  if (!taskId && self->state_->visibleConversation != target) co_return;
  const QString name = answer->name.trimmed();
  // Refuses names that are blank after trimming or longer than kMaxLabelLength as
  // userPerceivedLength counts them.
  if (name.isEmpty() || userPerceivedLength(name) > kMaxLabelLength) co_return;
  auto select = self->selectGroup(name, true, answer->folder, taskId);
  co_await std::move(select);
}

QCoro::Task<> TaskGroups::manageGroup(QString label, bool remove) {
  QPointer<TaskGroups> self(this);
  const QString destination = state_->destination;
  const auto id = groupId(label);
  if (!id) co_return;
  std::optional<QString> renamed;
  if (remove) {
    // Without a confirmation dialog a removal does nothing.
    if (!prompts.confirmDeletion) co_return;
    auto asked = prompts.confirmDeletion(
        QStringLiteral("删除分组"),
        QStringLiteral("删除“") + label + QStringLiteral("”？组内对话将回到最近任务，关联的本地文件将保留。"));
    if (!co_await std::move(asked)) co_return;
  } else {
    if (!prompts.askName) {
      nameDialogMissing();
      co_return;
    }
    std::vector<QString> others;
    // The group's own label is left out of the taken names, so the dialog does not reject it as a
    // duplicate.
    for (const QString& name : groupNames()) {
      if (name != label) others.push_back(name);
    }
    auto asked = prompts.askName(QStringLiteral("重命名分组"), QStringLiteral("输入分组名称"), kMaxLabelLength, label,
                                 others, false);
    const auto answer = co_await std::move(asked);
    if (!answer) co_return;
    renamed = answer->name.trimmed();
    // An unchanged name ends here with no write.
    if (renamed->isEmpty() || *renamed == label || userPerceivedLength(*renamed) > kMaxLabelLength) co_return;
  }
  // Checked after the dialog, since the group may have been renamed or removed meanwhile.
  if (!self || !self->stillOn(destination) || self->labelOf(*id) != label) co_return;
  auto all = self->groups();
  if (remove) {
    std::erase_if(all, [&](const Group& group) { return group.id == *id; });
  } else {
    if (self->groupId(*renamed)) co_return;  // another group has that label already
    for (Group& group : all) {
      if (group.id == *id) group.label = *renamed;
    }
  }
  QPointer<WorkspaceState> state = state_;
  auto run = state->perform([self, state, all, id, remove, destination]() -> QCoro::Task<> {
    if (remove) {
      // With an empty conversation id this is the prefix shared by every conversation's group key
      // in the destination.
      const QString prefix = self->chatGroupKey(destination, QString());
      const auto snapshot = state->api()->preferences();
      for (const auto& [name, value] : *snapshot) {
        // Each conversation of the removed group loses full local access and its cached folder;
        // its chat-group entry stays, but its id no longer has a label, so taskGroupName finds
        // none.
        if (!name.startsWith(prefix) || !value.is_string() || textOf(value) != *id) continue;
        const QString conversationId = name.mid(prefix.size());
        auto access = self->saveLocalAccess(conversationId, false);
        co_await std::move(access);
        if (!self || !self->stillOn(destination)) co_return;
        state->projectFolders.erase(conversationId);
      }
    }
    auto store = self->storeLabels(all, state->destination);
    co_await std::move(store);
    if (!self) co_return;
    // Started without waiting, so the labels already sent for conversations follow the rename or
    // removal.
    startDetached(self->syncMaterialGroups(), QStringLiteral("project material groups"));
    emit self->changed();
  });
  co_await std::move(run);
}

QCoro::Task<> TaskGroups::groupProjectTask(QString conversationId, QString folder) {
  // A conversation already in a group stays where it is.
  if (taskGroupName(conversationId)) co_return;
  QPointer<TaskGroups> self(this);
  const QString destination = state_->destination;
  const QString label = groupForFolder(folder);
  auto ensured = ensureGroup(label, folder, destination);
  const QString id = co_await std::move(ensured);
  // Checked again because the conversation may have been grouped while the group was being
  // ensured.
  if (!self || !self->stillOn(destination) || self->taskGroupName(conversationId)) co_return;
  auto write = self->state_->api()->setPreference(self->chatGroupKey(destination, conversationId), utf8Of(id));
  co_await std::move(write);
  if (!self) co_return;
  startDetached(self->syncMaterialGroups(), QStringLiteral("project material groups"));
  if (!self->stillOn(destination)) co_return;
  self->revealGroup(label);
  emit self->changed();
}

// Writes to the destination passed in, without checking stillOn, so the membership is stored even
// after the window moves on.
QCoro::Task<> TaskGroups::joinCreatedConversation(QString conversationId, QString groupId, QString destination) {
  QPointer<TaskGroups> self(this);
  auto write = state_->api()->setPreference(chatGroupKey(destination, conversationId), utf8Of(groupId));
  co_await std::move(write);
  if (!self) co_return;
  startDetached(self->syncMaterialGroups(), QStringLiteral("project material groups"));
  emit self->changed();
}

QCoro::Task<> TaskGroups::syncMaterialGroups() {
  ApiClient& api = *state_->api();
  const QString account = state_->userId;
  const QString token = api.token();
  // A run already in progress makes this call return at once; changes it misses wait for the next
  // call.
  if (syncing_ || account.isEmpty() || token.isEmpty()) co_return;
  syncing_ = true;
  QPointer<TaskGroups> self(this);
  QPointer<ApiClient> client(&api);
  const QString prefix = chatGroupKey(state_->destination, QString());
  const auto all = groups();
  const auto snapshot = api.preferences();
  // The loop goes on only while this object and the client exist and the token is the one captured
  // at the start.
  const auto tokenSame = [&] { return self && client && client->token() == token; };
  std::exception_ptr failure;
  try {
    for (const auto& [name, value] : *snapshot) {
      if (!tokenSame()) break;
      if (!name.startsWith(prefix)) continue;
      const QString conversationId = name.mid(prefix.size());
      if (!isConversationId(conversationId)) continue;
      std::optional<QString> label;
      if (value.is_string()) {
        const auto found = std::find_if(all.begin(), all.end(), [&](const Group& group) { return group.id == textOf(value); });
        if (found != all.end()) label = found->label;
      }
      // A conversation whose group id has no label is sent as having no project and recorded as an
      // empty string.
      const QString wanted = label.value_or(QString());
      const QString materialKey = QStringLiteral("material-group-") + account + QLatin1Char('-') + conversationId;
      const auto sent = client->preference(materialKey);
      // Skipped when this label was already sent.
      if (sent && sent->is_string() && textOf(*sent) == wanted) continue;
      // Never sent and not in any group: there is nothing to clear.
      if (!label && !sent) continue;
      RequestOptions options;
      options.method = QStringLiteral("PUT");
      // e.g. a conversation in "Work" sends {"project":"Work"}, and one that left its group sends
      // {"project":null}.
      options.data = Json{{"project", label ? Json(utf8Of(*label)) : Json(nullptr)}};
      auto put = client->request(QStringLiteral("/api/v1/project-materials/tasks/") + conversationId, std::move(options));
      co_await std::move(put);
      if (!tokenSame()) break;
      auto write = client->setPreference(materialKey, utf8Of(wanted));
      co_await std::move(write);
    }
  } catch (const ApiFailure&) {
    // Tried again on the next run.
  } catch (...) {
    failure = std::current_exception();
  }
  // The flag is cleared before any non-API failure is rethrown, so a later call can run.
  if (self) self->syncing_ = false;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> TaskGroups::saveLocalAccess(QString conversationId, bool enabled) {
  // The draft has no conversation on the server yet, so its access is kept only in memory.
  if (conversationId.isEmpty()) {
    state_->newTaskFullAccess = enabled;
    co_return;
  }
  QPointer<WorkspaceState> state = state_;
  // The local set changes only after the server write returns; a failure is thrown from the await
  // and the set stays as it was.
  auto write = state_->api()->setChatAccess(state_->userId, conversationId, enabled);
  co_await std::move(write);
  if (!state) co_return;
  if (enabled) {
    state->fullAccessConversations.insert(conversationId);
  } else {
    state->fullAccessConversations.erase(conversationId);
  }
}

void TaskGroups::forget() {
  // A default Reveal clears the label and resets the counter.
  reveal_ = Reveal{};
  emit changed();
}

}  // namespace halvex
