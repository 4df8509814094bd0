// The model half of WorkspaceState: the default model, the model and context window remembered
// per conversation, the effort per model, and the write chain that stores them in order.

#include <QDebug>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// A missing or non-string id reads as empty, and hasId never matches an empty id.
QString idOf(const Json& entry) {
  auto found = entry.find("id");
  if (found == entry.end() || !found->is_string()) return {};
  return QString::fromStdString(found->get<std::string>());
}

bool hasId(const std::vector<Json>& catalog, const QString& id) {
  if (id.isEmpty()) return false;
  for (const Json& entry : catalog) {
    if (idOf(entry) == id) return true;
  }
  return false;
}

}  // namespace

// A model that was chosen but not yet stored wins over the stored preference, so the default
// already reads the new choice while its write waits in the chain.
QString WorkspaceState::currentDefault() const {
  if (pendingDefaultModel) return *pendingDefaultModel;
  return storedText(QStringLiteral("defaultModel")).value_or(QString());
}

// The result falls back in this order: the wanted id if the catalogue has it, then the first entry
// flagged platform_default, then the first entry whose provider_mode is not "mock", then the first
// entry, each only when its id is a string. For example, catalogue [x (mock), y] with no flag and
// an unknown wanted id gives y. An empty catalogue gives an empty id.
QString WorkspaceState::defaultModel() const {
  const QString wanted = currentDefault();
  if (hasId(modelCatalog, wanted)) return wanted;
  for (const Json& entry : modelCatalog) {
    auto flag = entry.find("platform_default");
    if (flag != entry.end() && flag->is_boolean() && flag->get<bool>() && entry.contains("id") && entry["id"].is_string()) {
      return idOf(entry);
    }
  }
  for (const Json& entry : modelCatalog) {
    if (jsonTextOrEmpty(entry, "provider_mode") != QStringLiteral("mock") && entry.contains("id") && entry["id"].is_string()) {
      return idOf(entry);
    }
  }
  if (!modelCatalog.empty() && modelCatalog.front().contains("id") && modelCatalog.front()["id"].is_string()) {
    return idOf(modelCatalog.front());
  }
  return {};
}

// Keys are per user and per conversation, so the same conversation id under another user keeps its
// own model. An empty conversation id still gives a key, ending in the colon.
QString WorkspaceState::taskModelKey(const QString& conversationId) const {
  return QStringLiteral("task-model-") + userId + QLatin1Char(':') + conversationId;
}

QString WorkspaceState::contextKey(const QString& conversationId) const {
  return QStringLiteral("task-context-") + userId + QLatin1Char(':') + conversationId;
}

void WorkspaceState::restoreTaskModel(const QString& conversationId, const std::vector<Json>& history) {
  std::optional<QString> remembered;
  const bool readRemembered = !conversationId.isEmpty() || drafts_.readDraft(conversationId) != nullptr;
  if (readRemembered) {
    const QString key = taskModelKey(conversationId);
    auto held = taskModels.find(key);
    remembered = held != taskModels.end() ? std::optional<QString>(held->second) : storedText(key);
  }
  QString chosen;
  // A remembered model that the catalogue no longer has leaves chosen empty but remembered set.
  // The history is then not searched and the default is used: remembered "old" with no catalogue
  // entry gives defaultModel().
  if (remembered && hasId(modelCatalog, *remembered)) chosen = *remembered;
  if (chosen.isEmpty() && !remembered) {
    // The newest assistant message that names exactly one catalogue model decides.
    for (auto message = history.rbegin(); message != history.rend() && chosen.isEmpty(); ++message) {
      if (jsonTextOrEmpty(*message, "role") != QStringLiteral("assistant")) continue;
      const QString name = jsonTextOrEmpty(*message, "model_name");
      std::vector<QString> matches;
      for (const Json& entry : modelCatalog) {
        const QString id = idOf(entry);
        // A message matches by id or by display name. When two entries share that display name,
        // there are two matches, and the loop moves on to an older message.
        if (!id.isEmpty() && !name.isEmpty() && (id == name || jsonTextOrEmpty(entry, "display_name") == name)) matches.push_back(id);
      }
      if (matches.size() == 1) chosen = matches.front();
    }
  }
  selectedModel = chosen.isEmpty() ? defaultModel() : chosen;
  // The chosen model is written back so the conversation finds it next time; the empty
  // conversation is not remembered here.
  if (!conversationId.isEmpty()) rememberTaskModel(conversationId, selectedModel);
}

void WorkspaceState::rememberTaskModel(const QString& conversationId, const QString& modelId) {
  if (userId.isEmpty() || modelId.isEmpty()) return;
  const QString key = taskModelKey(conversationId);
  auto held = taskModels.find(key);
  const std::optional<QString> current = held != taskModels.end() ? std::optional<QString>(held->second) : storedText(key);
  // An unchanged choice queues no write.
  if (current == modelId) return;
  taskModels[key] = modelId;
  QPointer<WorkspaceState> self(this);
  // Writes run one after another through choiceWrites_. When its turn comes, each write checks
  // that its model is still the held one, so a choice replaced in the meantime is skipped. The
  // QPointer ends the write when the state is gone.
  choiceWrites_.append([self, key, modelId]() -> QCoro::Task<> {
    if (!self) co_return;
    auto held = self->taskModels.find(key);
    if (held == self->taskModels.end() || held->second != modelId) co_return;
    try {
      co_await self->api_->setPreference(key, Json(modelId.toStdString()));
    } catch (const std::exception&) {
      // The notice appears only while the state is mounted and the failed key belongs to the
      // visible conversation. The held value stays as chosen.
      if (self && self->mounted_ && key == self->taskModelKey(self->visibleConversation)) {
        self->showNotice(QStringLiteral("任务模型已切换，本机保存失败"));
      }
    }
  });
}

void WorkspaceState::rememberContext(const QString& conversationId, qint64 tokens) {
  const QString key = contextKey(conversationId);
  taskContexts[key] = tokens;
  // The empty conversation's context is kept in memory only and never stored.
  if (conversationId.isEmpty()) return;
  QPointer<WorkspaceState> self(this);
  choiceWrites_.append([self, key, tokens]() -> QCoro::Task<> {
    if (!self) co_return;
    auto held = self->taskContexts.find(key);
    if (held == self->taskContexts.end() || held->second != tokens) co_return;
    try {
      co_await self->api_->setPreference(key, Json(tokens));
    } catch (const std::exception&) {
      if (self && self->mounted_ && key == self->contextKey(self->visibleConversation)) {
        self->showNotice(QStringLiteral("上下文窗口已切换，本机保存失败"));
      }
    }
  });
}

std::optional<qint64> WorkspaceState::taskContext(const QString& conversationId) const {
  const QString key = contextKey(conversationId);
  auto held = taskContexts.find(key);
  if (held != taskContexts.end()) return held->second;
  if (conversationId.isEmpty()) return std::nullopt;
  // Only an integer preference is accepted; anything else reads as no choice.
  const auto stored = api_->preference(key);
  if (stored && stored->is_number_integer()) return stored->get<qint64>();
  return std::nullopt;
}

QCoro::Task<ModelCatalogChoice> WorkspaceState::reloadModelCatalog() {
  // The account is checked again after the request returns. If it changed in the meantime, the
  // fetched rows are dropped and the current catalogue and selection are returned unchanged.
  auto sameAccount = stillSameAccount();
  auto load = api_->request(QStringLiteral("/api/v1/catalog/models"));
  auto answer = co_await std::move(load);
  auto catalog = rows(answer);
  if (!sameAccount) co_return ModelCatalogChoice{modelCatalog, selectedModel};
  modelCatalog = std::move(catalog);
  // A selected model that the new catalogue lacks is replaced by the default.
  if (!hasId(modelCatalog, selectedModel)) selectedModel = defaultModel();
  emit changed();
  co_return ModelCatalogChoice{modelCatalog, selectedModel};
}

void WorkspaceState::selectModel(const QString& modelId, std::optional<ReasoningEffort> effort) {
  // An id outside the catalogue changes nothing, not even the effort.
  if (!hasId(modelCatalog, modelId)) return;
  selectedModel = modelId;
  if (effort) effortByModel[modelId] = *effort;
  emit changed();
  rememberTaskModel(visibleConversation, modelId);
  if (currentDefault() == modelId) return;
  // pendingDefaultModel makes currentDefault report the new model at once. The queued write clears
  // it after the store, whether the store succeeded or failed, unless a later choice has replaced
  // it.
  pendingDefaultModel = modelId;
  QPointer<WorkspaceState> self(this);
  choiceWrites_.append([self, modelId]() -> QCoro::Task<> {
    if (!self || self->pendingDefaultModel != modelId) co_return;
    try {
      co_await self->api_->setPreference(QStringLiteral("defaultModel"), Json(modelId.toStdString()));
    } catch (const std::exception&) {
      if (self && self->mounted_ && self->pendingDefaultModel == modelId) {
        self->showNotice(QStringLiteral("模型已切换，本机偏好保存失败"));
      }
    }
    if (self && self->pendingDefaultModel == modelId) self->pendingDefaultModel.reset();
  });
}

void WorkspaceState::selectContext(const QString& modelId, qint64 tokens) {
  // The context is remembered before the model is selected, so it is stored even when selectModel
  // ignores an id missing from the catalogue.
  rememberContext(visibleConversation, tokens);
  selectModel(modelId);
}

}  // namespace halvex
