#pragma once

// What the turn engine hands on when a reply asks to act on this computer: the desktop action of
// a final message, and the stop, pause and resume of the run it started. The engine knows only
// this seam; the project-run feature implements it and the workspace window installs it.

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/session/chat_turn.h"

namespace halvex {

// The state a desktop action leaves on its turn (a project run); owned by the turn.
class TurnRun {
 public:
  virtual ~TurnRun() = default;
  // The user stopped the run: its end is not announced as a completion.
  virtual bool isStopped() const { return false; }
  // The reply of a run that failed part-way: REPLY with what the run already did on this computer
  // and where it stopped, so the user can check that step; none while the run has no steps.
  virtual std::optional<QString> interruptionReply(const QString& reply) const {
    Q_UNUSED(reply);
    return std::nullopt;
  }
};

class DesktopActions {
 public:
  virtual ~DesktopActions() = default;

  // Carries out the `desktop_action` of MESSAGE (the final reply message, with its `id`) for
  // TURN. Service failures and refusals are raised as ApiFailure; an action that stops being
  // current ends quietly.
  virtual QCoro::Task<> handleDesktopAction(Json message, TurnHandle turn) = 0;
  // "stop", "pause" or "resume" of TURN's project run; answers whether TURN has a run that
  // took the command (a stopped run answers true to a stop, which it is already carrying out).
  virtual bool controlTask(const TurnHandle& turn, const QString& command) = 0;
};

}  // namespace halvex
