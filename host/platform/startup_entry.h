#pragma once

// The entry that starts Halvex at sign-in, as the main window: the executable's path, quoted, and
// no arguments (Windows: the "Halvex" value under the Run key; Linux: the XDG autostart entry).

#include <QString>
#include <memory>

namespace halvex::host {

class StartupEntry {
 public:
  enum class Outcome {
    Done,
    PathUnavailable,  // the system reports no usable path of the executable
    UpdateFailed,     // the entry could not be written or removed; the earlier one stays
  };

  virtual ~StartupEntry() = default;

  // Whether an entry exists that starts something (an empty one does not count).
  virtual bool isEnabled() const = 0;
  virtual Outcome enable() = 0;
  // Removing an entry that does not exist is done, not a failure.
  virtual Outcome disable() = 0;
};

// The entry for EXECUTABLE_PATH (empty when the system reported none).
std::unique_ptr<StartupEntry> createStartupEntry(const QString& executablePath);

}  // namespace halvex::host
