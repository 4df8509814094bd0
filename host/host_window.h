#pragma once

// The one top-level window of a Halvex process. The host creates it hidden with its size rules;
// the application fills it (it comes without a layout, the application sets its own), and after
// the application's first frame the host applies the saved placement and shows it.

#include <QSize>
#include <QWidget>

#include "host/host_roles.h"

namespace halvex::host {

class PlacementStore;

// In device-independent pixels; the toolkit scales them for the screen.
inline constexpr QSize kInitialWindowSize{1130, 711};
inline constexpr QSize kMinimumWindowSize{760, 520};
inline constexpr QSize kMinimumBrowserWindowSize{520, 360};

// The size a new window opens at: the initial size, each side capped to the work area.
QSize initialWindowSize(const QSize& workArea);
// The smallest size the user can make the window, each side capped to the work area of the
// screen the window is on.
QSize minimumWindowSize(HostRole role, const QSize& workArea);

class AppHostWindow : public QWidget {
  Q_OBJECT

 public:
  // PLACEMENT_STORE (optional, outlives the window) keeps the placement between runs.
  explicit AppHostWindow(HostRole role, PlacementStore* placementStore = nullptr, QWidget* parent = nullptr);

  HostRole role() const { return role_; }
  bool isMainWindow() const { return role_ == HostRole::Main; }

  // Once, after the application's first frame, in every role: opens the window as a normal one
  // at the saved placement (widened to the minimum size), or where it was created when there is
  // no usable placement. Answers whether the window is visible afterwards.
  bool restoreWindowPlacement();
  // Shows the window, restoring it first when it is minimised, and brings it to the front.
  // Answers whether it is then visible and not minimised.
  bool showAndActivate();
  // The main window writes its placement as it goes; the other roles never touch it.
  void saveWindowPlacement();
  // Deletes everything the application put in the window (the engine's shutdown).
  void releaseApplication();

 protected:
  void moveEvent(QMoveEvent* event) override;

 private:
  // Caps the minimum size to the work area nearest to the window, which changes as it moves
  // between screens of different sizes.
  void capMinimumSizeToItsScreen();

  HostRole role_;
  PlacementStore* placementStore_;
};

}  // namespace halvex::host
