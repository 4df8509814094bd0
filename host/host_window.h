#pragma once

// The one top-level window of a Halvex process. The host creates it hidden with its size rules;
// the application fills it (it comes without a layout, the application sets its own).

#include <QSize>
#include <QWidget>

#include "host/host_roles.h"

namespace halvex::host {

// In device-independent pixels; the toolkit scales them for the screen.
inline constexpr QSize kInitialWindowSize{1130, 711};
inline constexpr QSize kMinimumWindowSize{760, 520};
inline constexpr QSize kMinimumBrowserWindowSize{520, 360};

// The size a new window opens at: the initial size, each side capped to the work area.
QSize initialWindowSize(const QSize& workArea);
// The smallest size the user can make the window, each side capped to the work area.
QSize minimumWindowSize(HostRole role, const QSize& workArea);

class AppHostWindow : public QWidget {
  Q_OBJECT

 public:
  explicit AppHostWindow(HostRole role, QWidget* parent = nullptr);

  HostRole role() const { return role_; }
  bool isMainWindow() const { return role_ == HostRole::Main; }

 private:
  HostRole role_;
};

}  // namespace halvex::host
