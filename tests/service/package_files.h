#pragma once

// Update packages as the release server hands them out, for the scripted test service: whole or
// by byte range (one "bytes=a-" or "bytes=a-b" range), with the faults a download must survive.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex::testing {

enum class PackageFault {
  None,
  IgnoresRanges,      // 200 with the whole file to a ranged request
  RefusesRanges,      // 416 to a ranged request
  Unsatisfiable,      // 416 to every request
  WrongContentRange,  // 206 with a Content-Range one byte off
  Truncated,          // the connection closes halfway through the body
  TooManyBytes,       // the body carries bytes beyond the file's end
};

struct PackageServing {
  PackageFault fault = PackageFault::None;
  int faultTimes = -1;  // how many requests get the fault; -1: every one
  // Sent in pieces of this size, PACE apart (0: all at once), so a download can be watched or cut.
  std::size_t pieceBytes = 0;
  std::chrono::milliseconds pace{0};
};

class PackageFiles {
 public:
  struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool dropAfterBody = false;
    std::size_t pieceBytes = 0;
    std::chrono::milliseconds pace{0};
  };

  void serve(const std::string& path, std::string bytes, PackageServing serving);
  void remove(const std::string& path);
  // The answer to a GET of a served path with its Range header (if any), or none.
  std::optional<Answer> answer(const std::string& method, const std::string& path,
                               const std::optional<std::string>& range);

 private:
  struct File {
    std::string bytes;
    PackageServing serving;
    int served = 0;
  };
  std::mutex mutex_;
  std::map<std::string, File> files_;
};

}  // namespace halvex::testing
