/*
 * Holds this build's update settings, fixed at compile time, and falls back to the default service
 * address when no update server is set.
 */
#include "app/features/updates/client_updates.h"

#include "app/core/api/service_address.h"
#include "update_build_settings.h"

namespace halvex {

const UpdateBuild& updateBuild() {
  // A function-local static, so it is built on the first call and shared afterwards.
  static const UpdateBuild build{
      .platform = QStringLiteral(HALVEX_UPDATE_PLATFORM),
      .packageType = QStringLiteral(HALVEX_UPDATE_PACKAGE_TYPE),
      .baseInstaller = QStringLiteral(HALVEX_UPDATE_BASE_INSTALLER),
      .updateServer = QStringLiteral(HALVEX_UPDATE_SERVER).isEmpty() ? QString::fromLatin1(kDefaultServiceAddress)
                                                                     : QStringLiteral(HALVEX_UPDATE_SERVER),
      .compiledVersion = QStringLiteral(HALVEX_COMPILED_VERSION),
      .compiledBuild = HALVEX_COMPILED_BUILD,
  };
  return build;
}

}  // namespace halvex
