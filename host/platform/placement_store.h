#pragma once

// Where the main window's placement record is kept between runs (Windows: the registry value
// "WindowPlacement"; Linux: a settings file under the user's config folder).

#include <QByteArray>
#include <memory>
#include <optional>

namespace halvex::host {

class PlacementStore {
 public:
  virtual ~PlacementStore() = default;

  // The stored bytes as they are (their checks are the caller's), or nothing when none can be
  // read.
  virtual std::optional<QByteArray> read() const = 0;
  // Replaces the stored record as a whole; a failed write leaves the earlier one.
  virtual bool write(const QByteArray& record) = 0;
};

std::unique_ptr<PlacementStore> createPlacementStore();

}  // namespace halvex::host
