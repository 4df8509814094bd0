/*
 * Keeps update packages in memory by path and builds each GET answer. The answer is either the
 * whole file with 200 or one requested byte range with 206. Each served file counts its requests,
 * and while the configured fault count lasts, that fault shapes the status, headers or body. The
 * answer also carries the piece size and pace for the sender, plus `dropAfterBody` for a cut
 * connection. One mutex guards the files and their counters.
 */
#include "tests/service/package_files.h"

#include <cstdlib>

namespace halvex::testing {

namespace {

// "bytes=a-" or "bytes=a-b" within SIZE; none for anything else.
std::optional<std::pair<std::size_t, std::size_t>> parseRange(const std::string& range, std::size_t size) {
  const std::string prefix = "bytes=";
  if (range.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string spec = range.substr(prefix.size());
  const std::size_t dash = spec.find('-');
  // A suffix range such as "bytes=-500" has its dash first and is refused.
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  const std::size_t from = std::strtoull(spec.substr(0, dash).c_str(), nullptr, 10);
  const std::string last = spec.substr(dash + 1);
  // An open end means the last byte, and an end past the file is clamped. With size 1000,
  // "bytes=900-5000" gives 900–999. A start at or past the end, or after the end, gives none.
  std::size_t to = last.empty() ? size - 1 : std::strtoull(last.c_str(), nullptr, 10);
  if (to >= size) to = size - 1;
  if (from >= size || from > to) return std::nullopt;
  return std::make_pair(from, to);
}

}  // namespace

void PackageFiles::serve(const std::string& path, std::string bytes, PackageServing serving) {
  std::lock_guard lock(mutex_);
  // Serving a path again replaces its bytes and resets its request count, so the fault count
  // starts over.
  files_[path] = File{std::move(bytes), serving, 0};
}

void PackageFiles::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase(path);
}

std::optional<PackageFiles::Answer> PackageFiles::answer(const std::string& method, const std::string& path,
                                                         const std::optional<std::string>& range) {
  if (method != "GET") return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto found = files_.find(path);
  if (found == files_.end()) return std::nullopt;
  File& file = found->second;
  // Every GET of the path counts, ranged or not. With `faultTimes` 2, the first two get the fault
  // and the third is clean; -1 faults every request.
  const bool isFaulty = file.serving.faultTimes < 0 || file.served < file.serving.faultTimes;
  ++file.served;
  const PackageFault fault = isFaulty ? file.serving.fault : PackageFault::None;
  const std::size_t size = file.bytes.size();

  Answer answer;
  answer.pieceBytes = file.serving.pieceBytes;
  answer.pace = file.serving.pace;
  answer.headers.emplace_back("Content-Type", "application/octet-stream");
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  std::size_t from = 0;
  std::size_t to = size - 1;
  if (fault == PackageFault::Unsatisfiable) {
    answer.status = 416;
    answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return answer;
  }
  // With `IgnoresRanges` the range is never looked at, so the answer stays 200 with the whole
  // file.
  if (range && fault != PackageFault::IgnoresRanges) {
    const auto parsed = parseRange(*range, size);
    if (!parsed || fault == PackageFault::RefusesRanges) {
      answer.status = 416;
      answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return answer;
    }
    std::tie(from, to) = *parsed;
    answer.status = 206;
    // Only the header is shifted; the body still starts at `from`.
    const std::size_t shownFrom = fault == PackageFault::WrongContentRange ? from + 1 : from;
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(shownFrom) + "-" + std::to_string(to) +
                                                     "/" + std::to_string(size));
  }
  answer.body = file.bytes.substr(from, to - from + 1);
  if (fault == PackageFault::Truncated) {
    // Half the selected bytes are sent, then the connection is dropped.
    answer.body.resize(answer.body.size() / 2);
    answer.dropAfterBody = true;
  }
  if (fault == PackageFault::TooManyBytes) answer.body += std::string(1024, 'x');
  return answer;
}

}  // namespace halvex::testing
