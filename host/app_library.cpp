#include "host/app_library.h"

namespace halvex::host {

QString appLibraryPath(const QString& executableFolder) {
  return executableFolder + QStringLiteral("/data/libhalvex_app.so");
}

AppLibrary::AppLibrary(const QString& path) : library_(path) {
  // Symbols resolved as the library needs them could fail long after start; resolve them now.
  library_.setLoadHints(QLibrary::ResolveAllSymbolsHint);
}

bool AppLibrary::load() {
  if (!library_.load()) {
    errorText_ = QStringLiteral("cannot load the application library %1: %2")
                     .arg(library_.fileName(), library_.errorString());
    return false;
  }
  entry_ = reinterpret_cast<AppEntryPoint>(library_.resolve(kAppEntryPoint));
  if (!entry_) {
    errorText_ = QStringLiteral("the application library %1 has no entry point %2")
                     .arg(library_.fileName(), QLatin1String(kAppEntryPoint));
    return false;
  }
  return true;
}

bool AppLibrary::run(HalvexEngine& engine) {
  const int code = entry_(&engine);
  if (code != 0) {
    errorText_ = QStringLiteral("the application did not start (entry point answered %1)").arg(code);
    return false;
  }
  return true;
}

}  // namespace halvex::host
