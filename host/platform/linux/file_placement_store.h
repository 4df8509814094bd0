#pragma once

// The placement record as a file of its own, "Halvex/WindowPlacement" under the user's config
// folder ($XDG_CONFIG_HOME, else ~/.config), replaced whole through a temporary file.

#include <QString>

#include "host/platform/placement_store.h"

namespace halvex::host::linux_platform {

class FilePlacementStore : public PlacementStore {
 public:
  // PATH empty: the user's default file, looked up at each use.
  explicit FilePlacementStore(QString path = {});

  std::optional<QByteArray> read() const override;
  bool write(const QByteArray& record) override;

  QString path() const;

 private:
  QString path_;
};

}  // namespace halvex::host::linux_platform
