#pragma once

// The animated ring along the edges of the screen in front while the assistant controls the
// desktop, and the pointer swap that lasts as long as it: a click-through, never activated,
// topmost window of its own class, which the desktop tool watches.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "host/platform/desktop_animations.h"

namespace halvex::host {

inline constexpr const char* kDesktopEdgeClassName = "HalvexDesktopEdge";

class DesktopEdgeWindow : public QWidget {
  Q_OBJECT

 public:
  explicit DesktopEdgeWindow(bool animates);
  // A still ring draws the heads of its highlights at the top-left and bottom-right corners.
  void setAnimates(bool animates);
  bool animates() const { return animates_; }
  // Follows the screen in front; moves only when that changed or the ring is hidden.
  void place();
  int thickness() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer tick_;
  bool animates_;
};

class DesktopEdge {
 public:
  // START_POINTER_SWAP runs for each new ring with its native window id. The ring moves while
  // ANIMATIONS (none: always) says the desktop wants moving parts, and follows its changes.
  explicit DesktopEdge(std::function<void(unsigned long long windowId)> startPointerSwap,
                       const DesktopAnimations* animations = nullptr);
  ~DesktopEdge();

  // On while on does nothing; off forgets the ring, and the tool puts the arrow back.
  void setOn(bool on);
  bool isOn() const { return window_ != nullptr; }
  DesktopEdgeWindow* window() const { return window_.get(); }

 private:
  std::function<void(unsigned long long)> startPointerSwap_;
  QPointer<const DesktopAnimations> animations_;
  std::unique_ptr<DesktopEdgeWindow> window_;
};

// The swap as the real host starts it: "halvex_desktop_tools ice-pointer <pid> <window>" from
// the folder of EXECUTABLE, not waited for.
std::function<void(unsigned long long)> desktopToolPointerSwap(const QString& executable);

}  // namespace halvex::host
