#pragma once

// The role of a Halvex process, fixed at start from its command line. The host interprets the
// command line only this far; every argument goes on to the application unchanged.

#include <QStringList>

namespace halvex::host {

enum class HostRole {
  Main,           // no arguments at all: the one main window of the installation
  Secondary,      // any arguments: a workspace or conversation window started by the app
  BrowserWindow,  // exactly "--browser-window" and one more argument: a smaller secondary window
};

HostRole hostRoleFor(const QStringList& arguments);

inline bool isSecondaryRole(HostRole role) { return role != HostRole::Main; }

// The arguments after the program name. Each must be UTF-8; one that is not becomes the empty
// text rather than a guess at what was meant.
QStringList commandLineArguments(int argc, const char* const* argv);

}  // namespace halvex::host
