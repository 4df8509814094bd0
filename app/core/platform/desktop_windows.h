#pragma once

// The top-level application windows of the desktop: on X11 the window manager's client list
// (_NET_CLIENT_LIST, or the root's mapped children where no manager runs), each with its process
// (_NET_WM_PID), the process name (/proc/<pid>/comm), its title and class; and the requests a
// pager may send them: bring to the front, close.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace halvex::platform {

struct DesktopWindow {
  std::uint32_t handle = 0;
  qint64 process = 0;  // 0 when the window names none
  QString title;
  QString app;  // the process name
  QString windowClass;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;

  // The visible top-level windows in the manager's order.
  virtual std::vector<DesktopWindow> list() = 0;
  // HANDLE as it is now; none once it is gone or unmapped.
  virtual std::optional<DesktopWindow> describe(std::uint32_t handle) = 0;
  // Asks for HANDLE in front; answers whether it is in front within a short wait.
  virtual bool activate(std::uint32_t handle) = 0;
  // Asks HANDLE to close as its close button would.
  virtual void requestClose(std::uint32_t handle) = 0;

  // The desktop of DISPLAY, or of $DISPLAY when empty; none without a reachable X server.
  static std::unique_ptr<DesktopWindows> open(const QString& display = {});
};

// The process name of PROCESS as the system keeps it; empty when the process is gone.
QString processName(qint64 process);
// The executable of PROCESS, links resolved; empty when unreadable.
QString processExecutable(qint64 process);
// Whether PROCESS is still running.
bool processRuns(qint64 process);

}  // namespace halvex::platform
