#pragma once

// This computer as a desktop device of the account: the heartbeat that keeps it listed online
// and answers undo requests for files an earlier remote task changed, the permission sync that
// keeps the remote full-access set in step with the service, and the poll that takes a task
// sent from another device and runs it as a remote turn, one at a time.

#include <QObject>
#include <QString>
#include <optional>
#include <set>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/session/workspace_state.h"

namespace halvex {
class DesktopActions;
class TurnEngine;
}  // namespace halvex

namespace halvex::runs {

class RemoteDevice : public QObject {
  Q_OBJECT

 public:
  // STATE, ENGINE and ACTIONS must outlive the device.
  RemoteDevice(WorkspaceState& state, TurnEngine& engine, DesktopActions& actions, QObject* parent = nullptr);
  ~RemoteDevice() override;

  // The periodic work the workspace state's timers run.
  DeviceWork work();

  QCoro::Task<> sendHeartbeat();
  QCoro::Task<> loadDesktopPermissions();
  QCoro::Task<> pollDesktopAction();
  // Runs one next-action record as a remote turn; never raises.
  QCoro::Task<> runRemoteDesktopAction(Json action);
  // Fetches one message and brings the shown history up to date; the message or none.
  QCoro::Task<std::optional<Json>> syncRemoteResult(QString conversationId, QString messageId);

  const std::set<QString>& takenMessages() const { return taken_; }

 private:
  WorkspaceState& state_;
  TurnEngine& engine_;
  DesktopActions& actions_;
  std::set<QString> taken_;
};

}  // namespace halvex::runs
