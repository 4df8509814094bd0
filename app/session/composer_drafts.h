#pragma once

// Composer drafts: one per conversation of an account (the new conversation under the empty
// id), kept as preferences so that they survive a restart and reach windows started later. A
// draft may carry `request`, the key of the turn that sent its text: while that turn has no
// answer in the history, the text comes back into the composer.

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/core/api/json.h"
#include "app/session/write_chain.h"

namespace halvex {

class ApiClient;

// A draft object; shared so that a queued write can tell whether it still holds the newest value.
using DraftValue = std::shared_ptr<const Json>;

class ComposerDrafts {
 public:
  // ACCOUNT_ID answers the signed-in account (empty when signed out). ON_WRITE_FAILED gets the
  // preference name of a draft whose write failed; the caller decides whether to show it.
  ComposerDrafts(ApiClient& api, std::function<QString()> accountId,
                 std::function<void(const QString& key)> onWriteFailed = {});

  QString draftKey(const QString& conversationId) const;
  static QString draftKey(const QString& accountId, const QString& conversationId);

  // The cached draft (the very object stored), else a copy of the stored preference when it is
  // an object, else none.
  DraftValue readDraft(const QString& conversationId) const;

  // Sets (or, with none, removes) the draft at once in memory; the preference write follows on
  // the draft write chain, skipped when a later store of the same key replaced it before its turn.
  void storeDraft(const QString& conversationId, DraftValue draft);
  void storeDraft(const QString& conversationId, std::optional<Json> draft);

  // Completes once every write stored so far has run.
  QCoro::Task<> writesDone() const { return writes_.idle(); }

 private:
  ApiClient& api_;
  std::function<QString()> accountId_;
  std::function<void(const QString&)> onWriteFailed_;
  std::shared_ptr<std::map<QString, DraftValue>> cache_ = std::make_shared<std::map<QString, DraftValue>>();
  WriteChain writes_;
};

}  // namespace halvex
