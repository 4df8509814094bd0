#pragma once

// The application's mark as the icon of every top-level window: set once on the application,
// every window (the host's, the application's dialogs and windows) takes it from there.

#include <QIcon>
#include <QImage>

namespace halvex::host {

// The mark drawn at the sizes desktops ask for: dark on transparent for a light desktop, light
// for a dark one.
QIcon applicationMark(bool forDarkDesktop = false);
// MARK with the badge PICTURE in the lower right corner of every size; MARK itself without one.
QIcon markWithBadge(const QIcon& mark, const QImage& badge);

}  // namespace halvex::host
