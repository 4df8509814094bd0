#pragma once

// A private X server for tests and benchmarks: Xvfb on a display number it picks itself, started
// and waited for until it accepts connections, with DISPLAY pointing at it for the process and
// its children until it is stopped. Plain C++, so that benchmarks can use it too.

#include <sys/types.h>

#include <string>
#include <vector>

namespace halvex::testing {

class XvfbServer {
 public:
  // SCREEN as Xvfb takes it: width x height x depth; EXTRA arguments follow the usual ones (such
  // as "-fbdir" with a folder, where Xvfb keeps the screen as a file that shows the pointer too).
  explicit XvfbServer(std::string screen = "1920x1080x24", std::vector<std::string> extra = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Answers whether the server runs and accepts connections; the reason otherwise.
  bool start(std::string* failure = nullptr);
  void stop();

  bool isRunning() const { return process_ > 0; }
  const std::string& display() const { return display_; }  // ":N"

 private:
  std::string screen_;
  std::vector<std::string> extra_;
  pid_t process_ = -1;
  std::string display_;
  std::string previousDisplay_;
  bool hadDisplay_ = false;
};

}  // namespace halvex::testing
