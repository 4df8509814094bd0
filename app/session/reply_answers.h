#pragma once

// The small answers a user gives the assistant from inside a conversation: allowing or refusing a
// skill a reply asks to use (posted, then the history is brought up to date), picking a suggested
// answer to a reply's question (sent as the next turn) or writing one in the composer; and the
// window's task sandbox, found for a conversation and ended when its owner goes.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

namespace halvex {

class TurnEngine;
class WorkspaceState;

// An isolated place that runs one conversation's terminal commands. Nothing in the client makes
// one yet; the window only keeps, finds and ends it.
class TaskSandbox {
 public:
  virtual ~TaskSandbox() = default;
  virtual QString conversationId() const = 0;
  virtual QString ownerAccountId() const = 0;
  QString status;
  // Ends the sandbox once (its running command, the sandbox, its work folder); raises on failure.
  virtual QCoro::Task<> close() = 0;
};

class ReplyAnswers : public QObject {

 public:
  ReplyAnswers(WorkspaceState& state, TurnEngine& turns, QObject* parent = nullptr);

  // The answer to MESSAGE_ID's skill-use request; one at a time per message.
  QCoro::Task<> decideSkillUse(QString messageId, bool allow);
  // Sends ANSWER to the question of MESSAGE (still the newest of the shown history) as the next turn.
  QCoro::Task<> submitClarification(Json message, QString answer);
  // The user answers in own words: the composer takes the focus.
  void editClarification();

  // The service's current state of one message, or none.
  QCoro::Task<std::optional<Json>> messageUpdate(QString conversationId, QString messageId);

  // The window's sandbox when it belongs to CONVERSATION_ID and to the signed-in account.
  TaskSandbox* sandboxFor(const QString& conversationId) const;
  void setSandbox(std::shared_ptr<TaskSandbox> sandbox) { sandbox_ = std::move(sandbox); }
  TaskSandbox* sandbox() const { return sandbox_.get(); }
  // Closes SANDBOX; once closed the window forgets it, a failure stays on it as its status.
  QCoro::Task<> endSandbox(std::shared_ptr<TaskSandbox> sandbox);

 private:
  QPointer<WorkspaceState> state_;
  QPointer<TurnEngine> turns_;
  std::shared_ptr<TaskSandbox> sandbox_;
};

}  // namespace halvex
