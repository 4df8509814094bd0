#pragma once

// The client's platform as it is named on the wire. Every body that names the platform takes it
// from here, so the Linux build reports Linux and the Windows build Windows, and nothing else
// branches on it by hand.

#include <QString>

namespace halvex {

// The desktop client: behaviour the service offers "the Windows client" (desktop tools, local
// skills and connectors, project folders) belongs to every desktop build.
inline constexpr bool kIsDesktopClient = true;

// The value of `skill_platform` and of every other field that names the client's platform.
inline QString clientPlatformName() {
#if defined(Q_OS_WIN)
  return QStringLiteral("Windows");
#else
  return QStringLiteral("Linux");
#endif
}

// The device platform as the device endpoints name it (lowercase).
inline QString devicePlatformName() { return clientPlatformName().toLower(); }

// What the account's device list calls this computer when it has no host name.
inline QString unnamedComputerName() { return clientPlatformName() + QStringLiteral(" 电脑"); }

}  // namespace halvex
