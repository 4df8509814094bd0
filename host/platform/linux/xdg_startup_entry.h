#pragma once

// The start-up entry as an XDG autostart file, "autostart/Halvex.desktop" under the user's config
// folder, written through a temporary file and renamed into place. Its Exec line holds the
// executable's path quoted (and escaped for the desktop-entry format), without arguments.

#include <QString>

#include "host/platform/startup_entry.h"

namespace halvex::host::linux_platform {

class XdgStartupEntry : public StartupEntry {
 public:
  // AUTOSTART_FOLDER empty: the user's default folder, looked up at each use.
  explicit XdgStartupEntry(QString executablePath, QString autostartFolder = {});

  bool isEnabled() const override;
  Outcome enable() override;
  Outcome disable() override;

  QString entryPath() const;

 private:
  QString executablePath_;
  QString autostartFolder_;
};

// The Exec value for PATH as it stands in the file: the path as one quoted argument (", `, $ and
// \ escaped, % doubled), then escaped as a desktop-entry string (\\, \n, \t, \r).
QString desktopExecValue(const QString& path);

}  // namespace halvex::host::linux_platform
