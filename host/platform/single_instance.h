#pragma once

// One main window per installation. Starts of one installation are serialised by a start-up
// lock that the system frees when its holder dies; the running main window carries a mark that
// a later start finds and asks to show the window.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace halvex::host {

class SingleInstance {
 public:
  // Shows the main window; answers whether it is then visible and not minimised.
  using ActivationHandler = std::function<bool()>;

  virtual ~SingleInstance() = default;

  // Waits, without a time limit, until no other start of this installation is between its own
  // search and its main window's mark. False when the lock cannot be made or taken.
  virtual bool acquireStartLock() = 0;
  // Asks the running main window of this installation to show itself. True only when one answered
  // within TIMEOUT and is then visible and not minimised; a hung one counts as none.
  virtual bool askRunningMainToShow(std::chrono::milliseconds timeout) = 0;
  // Marks this process as the installation's main window: later starts reach ON_ACTIVATE, on the
  // UI thread. Needs the event loop of the UI thread.
  virtual bool markAsMain(ActivationHandler onActivate) = 0;
  virtual void releaseStartLock() = 0;

  // Why the last operation failed, for the one start-up line.
  virtual QString errorText() const = 0;
};

// The guard for the installation named INSTANCE_NAME (see instanceName()).
std::unique_ptr<SingleInstance> createSingleInstance(const QString& instanceName);

}  // namespace halvex::host
