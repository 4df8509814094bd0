#pragma once

// The channel's side of desktop control: the control bar's state and its buttons, the desktop
// edge, and the activity indicator.

#include <QLabel>
#include <QObject>
#include <memory>
#include <string>

#include "channel/method_channel.h"
#include "host/desktop_control_bar.h"
#include "host/desktop_edge.h"
#include "host/settings_channel.h"

namespace halvex::host {

// The indicator's text is cut to this many UTF-16 units.
inline constexpr qsizetype kIndicatorTextUnits = 127;

class DesktopControls : public QObject {
  Q_OBJECT

 public:
  // The desktop edge moves while ANIMATIONS (none: always) allows it.
  explicit DesktopControls(std::function<void(unsigned long long)> startPointerSwap,
                           const DesktopAnimations* animations = nullptr);
  ~DesktopControls() override;

  void desktopControls(const channel::EncodableValue& argument, channel::MethodResult result);
  void desktopIndicator(const channel::EncodableValue& argument, channel::MethodResult result);

  // A bar button, as the bar reports it: sends the command while a bar is on.
  void pressButton(int buttonId);

  DesktopControlBar* bar() const { return bar_.get(); }
  DesktopEdge& edge() { return edge_; }
  QLabel* indicator() const { return indicator_.get(); }
  const std::string& controlId() const { return controlId_; }

 signals:
  void commandChosen(const std::string& controlId, halvex::host::DesktopControlAction action);

 private:
  DesktopEdge edge_;
  std::unique_ptr<DesktopControlBar> bar_;
  std::unique_ptr<QLabel> indicator_;
  std::string controlId_;
  bool paused_ = false;
};

}  // namespace halvex::host
