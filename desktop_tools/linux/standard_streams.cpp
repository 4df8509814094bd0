#include "desktop_tools/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace halvex::desktop_tools {
namespace {

int outputDescriptor = STDOUT_FILENO;
int errorDescriptor = STDERR_FILENO;

bool writeAll(int descriptor, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

void divertLibraryOutput() {
  const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (discard < 0) return;
  const int output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int error = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (output >= 0 && error >= 0) {
    outputDescriptor = output;
    errorDescriptor = error;
    dup2(discard, STDOUT_FILENO);
    dup2(discard, STDERR_FILENO);
  } else {
    if (output >= 0) close(output);
    if (error >= 0) close(error);
  }
  close(discard);
}

bool writeStandardOutput(const std::string& bytes) { return writeAll(outputDescriptor, bytes); }

void writeStandardError(const std::string& text) { writeAll(errorDescriptor, text); }

}  // namespace halvex::desktop_tools
