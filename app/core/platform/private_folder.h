#pragma once

// Folders the application makes for itself: private to the user (0700 on Linux), because the
// things kept in them (media of an account, scratch files) are nobody else's business.

#include <QString>

namespace halvex::paths {

// Creates PATH and every missing folder above it; only the folders it creates get the private
// mode, existing ones are left as they are. Throws std::system_error when a folder cannot be made.
void makePrivateFolder(const QString& path);

// Whether PATH is a folder of the running user's own, and not a link to one.
bool isOwnFolder(const QString& path);

// makePrivateFolder, then PATH must be the user's own folder (not a link), which is given mode
// 0700 whatever it had: a web engine's profile keeps cookies and storage there. Throws
// std::system_error when it cannot be made and std::runtime_error when it is not the user's own.
void makeOwnPrivateFolder(const QString& path);

}  // namespace halvex::paths
