#pragma once

// Folders the application makes for itself: private to the user (0700 on Linux), because the
// things kept in them (media of an account, scratch files) are nobody else's business.

#include <QString>

namespace halvex::paths {

// Creates PATH and every missing folder above it; only the folders it creates get the private
// mode, existing ones are left as they are. Throws std::system_error when a folder cannot be made.
void makePrivateFolder(const QString& path);

}  // namespace halvex::paths
