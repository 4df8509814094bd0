#pragma once

// Single instance on Linux: the start-up lock is flock() on "<name>.lock" in the user's runtime
// folder (the kernel frees it when the holder dies, so a crashed start leaves nothing behind);
// the main window's mark is a listening local socket "<name>" beside it. A second start sends
// "show\n" and gets "1" when the window is then visible and not minimised, "0" otherwise.

#include <QObject>
#include <QPointer>
#include <sys/types.h>

#include "host/platform/single_instance.h"

class QSocketNotifier;

namespace halvex::host::linux_platform {

inline constexpr char kActivationRequest[] = "show\n";

class LinuxSingleInstance : public QObject, public SingleInstance {
  Q_OBJECT

 public:
  explicit LinuxSingleInstance(QString instanceName);
  ~LinuxSingleInstance() override;

  bool acquireStartLock() override;
  bool askRunningMainToShow(std::chrono::milliseconds timeout) override;
  bool markAsMain(ActivationHandler onActivate) override;
  void releaseStartLock() override;
  QString errorText() const override { return errorText_; }

  QString socketPath() const { return socketPath_; }

 private:
  bool ensureFolder();
  bool fail(const QString& what);
  void acceptConnections();
  void serve(int connection);

  QString instanceName_;
  QString folder_;
  QString socketPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  // The socket file this process bound, so that it removes only its own on the way out.
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  ActivationHandler onActivate_;
  QString errorText_;
};

}  // namespace halvex::host::linux_platform
