#pragma once

// The power request on Linux: a logind "idle" inhibitor, held as the file descriptor logind hands
// out for as long as the application wants the system awake. Only idle sleep is held off; a
// suspend the user asks for (the lid, the power menu) still goes ahead. The call is asynchronous
// with a time limit, so a slow or missing system bus never blocks the UI thread.

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <list>
#include <optional>

#include "host/platform/power_request.h"

namespace halvex::host::linux_platform {

class LogindPowerRequest : public QObject, public PowerRequest {
  Q_OBJECT

 public:
  // BUS_ADDRESS empty: the system bus. Tests hand the address of a bus of their own.
  explicit LogindPowerRequest(QString busAddress = {}, QObject* parent = nullptr);
  ~LogindPowerRequest() override;

  void setAwake(bool awake, Done done) override;
  void release() override;

  bool isHeld() const { return inhibitor_.has_value(); }

 private:
  bool connectBus();
  void finish(std::list<Done>::iterator pending, bool succeeded);

  QString busAddress_;
  QString connectionName_;
  bool isConnected_ = false;
  std::optional<QDBusUnixFileDescriptor> inhibitor_;
  // Counts switches off; an answer to a request made before the latest one is given back.
  quint64 generation_ = 0;
  std::list<Done> pending_;
};

}  // namespace halvex::host::linux_platform
