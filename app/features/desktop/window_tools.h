#pragma once

// WindowTools: the visible windows of the desktop and the controls inside one window, without
// pictures. Each step sends one request to the window automation (windows from the window
// manager, controls from the accessibility bus), turns its answer into short numbered lines and
// keeps the records behind the numbers, so later steps name a window or control by its short id
// ("w3", "c12") instead of handles. Unchanged windows and controls keep their ids.

#include <qcoro/qcorotask.h>

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/api/json.h"

namespace halvex::desktop {

// What the automation answers one request: exit code 0 done, 3 the window or control is gone,
// anything else a failure; ANSWER is the JSON of a successful request.
struct AutomationAnswer {
  int exitCode = 0;
  Json answer;
};

class WindowAutomation {
 public:
  virtual ~WindowAutomation() = default;
  // REQUEST: {action, client, window?, control?, text?}, records as the automation made them.
  virtual QCoro::Task<AutomationAnswer> run(Json request) = 0;
};

// The desktop's own automation: X11 windows and AT-SPI controls.
std::shared_ptr<WindowAutomation> platformWindowAutomation();

class WindowTools {
 public:
  explicit WindowTools(std::shared_ptr<WindowAutomation> automation = platformWindowAutomation());

  static bool isWindowTool(const QString& tool);

  // One step; the text is its result. Refusals are FormatFailures; a gone window or control is
  // a WindowUnavailable.
  QCoro::Task<QString> run(QString tool, Json args);
  // The approval text of a step and the check of its ids.
  QString describe(const QString& tool, const Json& args) const;

  using Records = std::vector<std::pair<QString, Json>>;  // id -> record, in listing order
  const Records& windows() const { return windows_; }
  const Records& controls() const { return controls_; }
  const std::optional<Json>& currentWindow() const { return currentWindow_; }
  // What a resumed run forgets: the controls and the current window.
  void forgetControls();
  static bool isSearch(const Json& control);

 private:
  static const Json* find(const Records& records, const QString& id);

  std::shared_ptr<WindowAutomation> automation_;
  Records windows_;
  Records controls_;
  std::optional<Json> currentWindow_;
  int windowCount_ = 0;
  int controlCount_ = 0;
};

}  // namespace halvex::desktop
