#pragma once

// The application library the host runs: data/libhalvex_app.so beside the executable, with its
// one entry point. It is never unloaded: widgets and objects it created may outlive the entry call
// until the process ends.

#include <QLibrary>
#include <QString>

#include "channel/engine.h"

namespace halvex::host {

// Where the application library lies for a host executable in EXECUTABLE_FOLDER.
QString appLibraryPath(const QString& executableFolder);

class AppLibrary {
 public:
  explicit AppLibrary(const QString& path);

  // Loads the library and resolves the entry point; on failure errorText() says why.
  bool load();
  // Runs the entry point (after a successful load); false when it answered other than 0.
  bool run(HalvexEngine& engine);

  const QString& errorText() const { return errorText_; }

 private:
  QLibrary library_;
  AppEntryPoint entry_ = nullptr;
  QString errorText_;
};

}  // namespace halvex::host
