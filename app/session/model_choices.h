#pragma once

// ModelChoices: the model catalogue of the signed-in account and what the user chose from it —
// the selected model, the effort per model, the model and context window remembered per
// conversation, and the default model — with the write chain that stores the choices in order.
// Views read it and choose through its methods; `changed` follows every choice of the user (the
// loads that replace the catalogue are announced by the workspace that runs them).

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/session/write_chain.h"

namespace halvex {

class ApiClient;

enum class ReasoningEffort { Low, High, XHigh };

// Where the choices meet the rest of the window.
struct ModelChoiceContext {
  std::function<QString()> accountId;            // empty while signed out
  std::function<QString()> visibleConversation;  // empty: the new conversation
  // Whether a failed write is still worth telling (the window is shown); the toast.
  std::function<bool()> isShown;
  std::function<void(const QString& message)> showNotice;
  // Whether the new conversation has a stored draft (its remembered model then counts).
  std::function<bool()> newConversationHasDraft;
};

class ModelChoices : public QObject {
  Q_OBJECT

 public:
  ModelChoices(ApiClient& api, ModelChoiceContext context, QObject* parent = nullptr);

  const std::vector<Json>& catalog() const { return catalog_; }
  const QString& selectedModel() const { return selected_; }
  std::optional<ReasoningEffort> effort(const QString& modelId) const;
  const std::map<QString, ReasoningEffort>& efforts() const { return efforts_; }
  // The default model not yet stored, while its write is queued.
  const std::optional<QString>& pendingDefault() const { return pendingDefault_; }

  QString defaultModel() const;
  QString taskModelKey(const QString& conversationId) const;
  QString contextKey(const QString& conversationId) const;
  // The model remembered for CONVERSATION_ID in memory (a write may still be queued).
  std::optional<QString> heldTaskModel(const QString& conversationId) const;
  std::optional<qint64> taskContext(const QString& conversationId) const;

  // A new catalogue: the selected model stays when the catalogue still has it, else the default.
  void setCatalog(std::vector<Json> catalog);
  // The catalogue after a sign-in: CONVERSATION_ID's model is restored from HISTORY, or the
  // selected model is kept when RESTORE is false and the catalogue has it.
  void installCatalog(std::vector<Json> catalog, bool restore, const QString& conversationId,
                      const std::vector<Json>& history);
  // Shows the default model (the new conversation, a sign-out).
  void selectDefault();
  void restoreTaskModel(const QString& conversationId, const std::vector<Json>& history);
  void rememberTaskModel(const QString& conversationId, const QString& modelId);
  void rememberContext(const QString& conversationId, qint64 tokens);
  // The context window chosen in the new conversation, taken off it (it moves to the created one).
  std::optional<qint64> takeNewConversationContext();
  // A deleted conversation's remembered model and context window.
  void forgetConversation(const QString& conversationId);

  void selectModel(const QString& modelId, std::optional<ReasoningEffort> effort = std::nullopt);
  void selectEffort(const QString& modelId, ReasoningEffort effort) { selectModel(modelId, effort); }
  void selectContext(const QString& modelId, qint64 tokens);
  QCoro::Task<> writesDone() const { return writes_.idle(); }

 signals:
  void changed();

 private:
  QString currentDefault() const;
  std::optional<QString> storedText(const QString& name) const;
  bool hasModel(const QString& id) const;

  ApiClient& api_;
  ModelChoiceContext context_;
  std::vector<Json> catalog_;
  QString selected_;
  std::map<QString, ReasoningEffort> efforts_;
  std::map<QString, QString> taskModels_;
  std::map<QString, qint64> taskContexts_;
  std::optional<QString> pendingDefault_;
  WriteChain writes_;
};

}  // namespace halvex
