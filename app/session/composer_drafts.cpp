#include "app/session/composer_drafts.h"

#include "app/core/api/api_client.h"

namespace halvex {
namespace {

// Parameters by value: the step's frame must not borrow from the lambda that made it.
QCoro::Task<> writeDraft(ApiClient& api, std::shared_ptr<std::map<QString, DraftValue>> cache, QString key,
                         DraftValue draft, std::function<void(const QString&)> onWriteFailed) {
  // A later store of the same key carries a newer value; this one would only be overwritten.
  const auto current = cache->find(key);
  if (current == cache->end() || current->second != draft) co_return;
  try {
    if (draft) {
      co_await api.setPreference(key, *draft);
    } else {
      co_await api.removePreference(key);
    }
  } catch (const std::exception&) {
    // The cache keeps the value for this window; the caller tells the user when it matters.
    if (onWriteFailed) onWriteFailed(key);
  }
}

}  // namespace

ComposerDrafts::ComposerDrafts(ApiClient& api, std::function<QString()> accountId,
                               std::function<void(const QString&)> onWriteFailed)
    : api_(api), accountId_(std::move(accountId)), onWriteFailed_(std::move(onWriteFailed)) {}

QString ComposerDrafts::draftKey(const QString& accountId, const QString& conversationId) {
  return QStringLiteral("composer-draft-") + accountId + QLatin1Char(':') + conversationId;
}

QString ComposerDrafts::draftKey(const QString& conversationId) const {
  return draftKey(accountId_(), conversationId);
}

DraftValue ComposerDrafts::readDraft(const QString& conversationId) const {
  const QString key = draftKey(conversationId);
  const auto cached = cache_->find(key);
  if (cached != cache_->end()) return cached->second;
  const std::optional<Json> stored = api_.preference(key);
  if (!stored || !stored->is_object()) return nullptr;
  return std::make_shared<const Json>(*stored);
}

void ComposerDrafts::storeDraft(const QString& conversationId, std::optional<Json> draft) {
  storeDraft(conversationId, draft ? std::make_shared<const Json>(std::move(*draft)) : DraftValue());
}

void ComposerDrafts::storeDraft(const QString& conversationId, DraftValue draft) {
  const QString account = accountId_();
  if (account.isEmpty()) return;
  const QString key = draftKey(account, conversationId);
  (*cache_)[key] = draft;
  writes_.append([api = &api_, cache = cache_, key, draft, onWriteFailed = onWriteFailed_] {
    return writeDraft(*api, cache, key, draft, onWriteFailed);
  });
}

}  // namespace halvex
