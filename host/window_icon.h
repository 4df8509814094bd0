#pragma once

// The application's mark as the icon of every top-level window: set once on the application,
// every window (the host's, the application's dialogs and windows) takes it from there.

#include <QIcon>

namespace halvex::host {

// The mark drawn at the sizes desktops ask for, dark on transparent for a light title bar.
QIcon applicationMark();

}  // namespace halvex::host
