#pragma once

// Keeps the system from going to sleep while the application asks for it; the display is never
// kept on (Windows: the thread's execution state; Linux: a logind sleep and idle inhibitor).

#include <functional>
#include <memory>

namespace halvex::host {

class PowerRequest {
 public:
  // Whether the system took the request. Called exactly once, perhaps before setAwake returns.
  using Done = std::function<void(bool succeeded)>;

  virtual ~PowerRequest() = default;

  // A refused request leaves the earlier state. Switching off always succeeds.
  virtual void setAwake(bool awake, Done done) = 0;
  // Ends any request at once: the window is going.
  virtual void release() = 0;
};

std::unique_ptr<PowerRequest> createPowerRequest();

}  // namespace halvex::host
