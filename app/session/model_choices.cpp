/*
 * Holds the account's model catalogue and the user's picks from it, and stores those picks as
 * preferences through one write chain. Each remember or select step first updates an in-memory map
 * or pending value, which reads consult before stored preferences. It then queues a write that
 * re-checks that value when its turn comes, so a superseded choice is skipped and only the newest
 * is stored.
 */
#include "app/session/model_choices.h"

#include <QPointer>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"

namespace halvex {

namespace {

QString idOf(const Json& entry) { return jsonTextOrEmpty(entry, "id"); }

bool hasStringId(const Json& entry) { return entry.contains("id") && entry["id"].is_string(); }

}  // namespace

ModelChoices::ModelChoices(ApiClient& api, ModelChoiceContext context, QObject* parent)
    : QObject(parent), api_(api), context_(std::move(context)) {}

// An empty id is never in the catalogue; otherwise each entry's id is compared in turn.
bool ModelChoices::hasModel(const QString& id) const {
  if (id.isEmpty()) return false;
  for (const Json& entry : catalog_) {
    if (idOf(entry) == id) return true;
  }
  return false;
}

std::optional<ReasoningEffort> ModelChoices::effort(const QString& modelId) const {
  const auto found = efforts_.find(modelId);
  if (found == efforts_.end()) return std::nullopt;
  return found->second;
}

std::optional<QString> ModelChoices::storedText(const QString& name) const {
  const auto stored = api_.preference(name);
  // Only a string preference counts; a missing or non-string value gives no text.
  if (stored && stored->is_string()) return QString::fromStdString(stored->get<std::string>());
  return std::nullopt;
}

QString ModelChoices::currentDefault() const {
  // A default whose write is still queued wins over the stored one, so the new choice shows at
  // once.
  if (pendingDefault_) return *pendingDefault_;
  return storedText(QStringLiteral("defaultModel")).value_or(QString());
}

// Fallback order: the current default if the catalogue has it, then the first entry flagged
// platform_default, then the first entry whose provider_mode isn't mock, then the front entry,
// each needing a string id. Example: entries [mock A, B] give B, [mock A] alone gives A, an empty
// catalogue gives empty text.
QString ModelChoices::defaultModel() const {
  const QString wanted = currentDefault();
  if (hasModel(wanted)) return wanted;
  for (const Json& entry : catalog_) {
    auto flag = entry.find("platform_default");
    if (flag != entry.end() && flag->is_boolean() && flag->get<bool>() && hasStringId(entry)) return idOf(entry);
  }
  for (const Json& entry : catalog_) {
    if (jsonTextOrEmpty(entry, "provider_mode") != QStringLiteral("mock") && hasStringId(entry)) return idOf(entry);
  }
  if (!catalog_.empty() && hasStringId(catalog_.front())) return idOf(catalog_.front());
  return {};
}

QString ModelChoices::taskModelKey(const QString& conversationId) const {
  return QStringLiteral("task-model-") + context_.accountId() + QLatin1Char(':') + conversationId;
}

QString ModelChoices::contextKey(const QString& conversationId) const {
  return QStringLiteral("task-context-") + context_.accountId() + QLatin1Char(':') + conversationId;
}

std::optional<QString> ModelChoices::heldTaskModel(const QString& conversationId) const {
  const auto held = taskModels_.find(taskModelKey(conversationId));
  if (held == taskModels_.end()) return std::nullopt;
  return held->second;
}

// Keeps the selection when the new catalogue still has it; emits nothing.
void ModelChoices::setCatalog(std::vector<Json> catalog) {
  catalog_ = std::move(catalog);
  if (!hasModel(selected_)) selected_ = defaultModel();
}

void ModelChoices::installCatalog(std::vector<Json> catalog, bool restore, const QString& conversationId,
                                  const std::vector<Json>& history) {
  catalog_ = std::move(catalog);
  // Restoring replaces the selection whatever it was; otherwise it changes only when the catalogue
  // lost it.
  if (restore) {
    restoreTaskModel(conversationId, history);
  } else if (!hasModel(selected_)) {
    selected_ = defaultModel();
  }
}

void ModelChoices::selectDefault() { selected_ = defaultModel(); }

void ModelChoices::restoreTaskModel(const QString& conversationId, const std::vector<Json>& history) {
  std::optional<QString> remembered;
  // The new conversation (empty id) uses its remembered model only while it has a stored draft;
  // otherwise nothing is read and the history decides.
  const bool readRemembered =
      !conversationId.isEmpty() || (context_.newConversationHasDraft && context_.newConversationHasDraft());
  if (readRemembered) {
    const QString key = taskModelKey(conversationId);
    auto held = taskModels_.find(key);
    // The in-memory value wins, as its write may still be queued; else the stored preference.
    remembered = held != taskModels_.end() ? std::optional<QString>(held->second) : storedText(key);
  }
  QString chosen;
  if (remembered && hasModel(*remembered)) chosen = *remembered;
  // A remembered model the catalogue dropped leaves chosen empty but remembered set, so the
  // history scan is skipped and the default is taken.
  if (chosen.isEmpty() && !remembered) {
    // The newest assistant message that names exactly one catalogue model decides.
    for (auto message = history.rbegin(); message != history.rend() && chosen.isEmpty(); ++message) {
      // Newest to oldest; a model_name matching two entries (one's id, another's display_name) is
      // ambiguous, so the next older assistant message is tried.
      if (jsonTextOrEmpty(*message, "role") != QStringLiteral("assistant")) continue;
      const QString name = jsonTextOrEmpty(*message, "model_name");
      std::vector<QString> matches;
      for (const Json& entry : catalog_) {
        const QString id = idOf(entry);
        if (!id.isEmpty() && !name.isEmpty() && (id == name || jsonTextOrEmpty(entry, "display_name") == name)) matches.push_back(id);
      }
      if (matches.size() == 1) chosen = matches.front();
    }
  }
  selected_ = chosen.isEmpty() ? defaultModel() : chosen;
  // Remembered for a real conversation, so the next restore reads it instead of scanning.
  if (!conversationId.isEmpty()) rememberTaskModel(conversationId, selected_);
}

void ModelChoices::rememberTaskModel(const QString& conversationId, const QString& modelId) {
  // Nothing is remembered while signed out or for an empty model.
  if (context_.accountId().isEmpty() || modelId.isEmpty()) return;
  const QString key = taskModelKey(conversationId);
  auto held = taskModels_.find(key);
  const std::optional<QString> current = held != taskModels_.end() ? std::optional<QString>(held->second) : storedText(key);
  // Equal to what is already held or stored: no write is queued.
  if (current == modelId) return;
  // Memory changes before the write runs, so reads see the choice at once and older queued writes
  // for this key find another value and skip.
  taskModels_[key] = modelId;
  QPointer<ModelChoices> self(this);
  writes_.append([self, key, modelId]() -> QCoro::Task<> {
    if (!self) co_return;
    auto held = self->taskModels_.find(key);
    if (held == self->taskModels_.end() || held->second != modelId) co_return;
    try {
      co_await self->api_.setPreference(key, Json(modelId.toStdString()));
    } catch (const std::exception&) {
      // The notice only concerns the conversation being looked at.
      if (self && self->context_.isShown() && key == self->taskModelKey(self->context_.visibleConversation())) {
        self->context_.showNotice(QStringLiteral("任务模型已切换，本机保存失败"));
      }
    }
  });
}

void ModelChoices::rememberContext(const QString& conversationId, qint64 tokens) {
  const QString key = contextKey(conversationId);
  // Held in memory even for the new conversation, whose value is never written but moved over by
  // takeNewConversationContext.
  taskContexts_[key] = tokens;
  if (conversationId.isEmpty()) return;
  QPointer<ModelChoices> self(this);
  writes_.append([self, key, tokens]() -> QCoro::Task<> {
    if (!self) co_return;
    auto held = self->taskContexts_.find(key);
    if (held == self->taskContexts_.end() || held->second != tokens) co_return;
    try {
      co_await self->api_.setPreference(key, Json(tokens));
    } catch (const std::exception&) {
      if (self && self->context_.isShown() && key == self->contextKey(self->context_.visibleConversation())) {
        self->context_.showNotice(QStringLiteral("上下文窗口已切换，本机保存失败"));
      }
    }
  });
}

std::optional<qint64> ModelChoices::taskContext(const QString& conversationId) const {
  const QString key = contextKey(conversationId);
  auto held = taskContexts_.find(key);
  if (held != taskContexts_.end()) return held->second;
  if (conversationId.isEmpty()) return std::nullopt;
  const auto stored = api_.preference(key);
  if (stored && stored->is_number_integer()) return stored->get<qint64>();
  return std::nullopt;
}

std::optional<qint64> ModelChoices::takeNewConversationContext() {
  // The new conversation's value sits under the key with an empty conversation id.
  const auto held = taskContexts_.find(contextKey(QString()));
  if (held == taskContexts_.end()) return std::nullopt;
  const qint64 tokens = held->second;
  taskContexts_.erase(held);
  return tokens;
}

void ModelChoices::forgetConversation(const QString& conversationId) {
  taskModels_.erase(taskModelKey(conversationId));
  taskContexts_.erase(contextKey(conversationId));
}

void ModelChoices::selectModel(const QString& modelId, std::optional<ReasoningEffort> effort) {
  // A model not in the catalogue is ignored: no selection, effort, signal or write.
  if (!hasModel(modelId)) return;
  selected_ = modelId;
  if (effort) efforts_[modelId] = *effort;
  emit changed();
  rememberTaskModel(context_.visibleConversation(), modelId);
  if (currentDefault() == modelId) return;
  pendingDefault_ = modelId;
  QPointer<ModelChoices> self(this);
  writes_.append([self, modelId]() -> QCoro::Task<> {
    if (!self || self->pendingDefault_ != modelId) co_return;
    try {
      co_await self->api_.setPreference(QStringLiteral("defaultModel"), Json(modelId.toStdString()));
    } catch (const std::exception&) {
      if (self && self->context_.isShown() && self->pendingDefault_ == modelId) {
        self->context_.showNotice(QStringLiteral("模型已切换，本机偏好保存失败"));
      }
    }
    // Cleared only if no newer default replaced it, after success or failure, so currentDefault
    // then falls back to the stored value.
    if (self && self->pendingDefault_ == modelId) self->pendingDefault_.reset();
  });
}

void ModelChoices::selectContext(const QString& modelId, qint64 tokens) {
  // Remembered before selectModel emits changed, so listeners see it; it is kept even when the
  // model is unknown and nothing is emitted.
  rememberContext(context_.visibleConversation(), tokens);
  selectModel(modelId);
}

}  // namespace halvex
