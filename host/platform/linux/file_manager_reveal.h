#pragma once

// Reveal through the file manager's org.freedesktop.FileManager1 ShowItems, which selects the
// file; without a file manager on the bus, the parent folder is opened instead.

#include <QDBusConnection>
#include <functional>

#include "host/platform/file_reveal.h"

namespace halvex::host::linux_platform {

class FileManagerReveal : public FileReveal {
 public:
  // OPEN_FOLDER opens a folder URL in the desktop's default program (xdg-open in the real host).
  FileManagerReveal(QDBusConnection bus, std::function<bool(const QUrl&)> openFolder);
  bool reveal(const QString& path) override;

 private:
  QDBusConnection bus_;
  std::function<bool(const QUrl&)> openFolder_;
};

}  // namespace halvex::host::linux_platform
