#pragma once

// The user's private runtime folder, where the start-up lock and the activation socket live.
// Nothing in it may be reachable by another user: a name there is the user's alone.

#include <QString>

namespace halvex::host::linux_platform {

// $XDG_RUNTIME_DIR when it is a folder (not a link) of this user that nobody else may enter;
// otherwise "halvex-runtime-<uid>" in the temporary folder, made with mode 0700 and checked the
// same way. Empty, with WHY_NOT set, when neither qualifies.
QString userRuntimeFolder(QString* whyNot = nullptr);

// Whether PATH is a folder owned by this user with no access for group or others.
bool isPrivateFolder(const QString& path);

}  // namespace halvex::host::linux_platform
