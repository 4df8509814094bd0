#pragma once

// What the host's desktop-wide windows (control bar, activity indicator, edge ring) need from
// the window system beyond the toolkit.

class QScreen;
class QWidget;

namespace halvex::host {

// The screen that holds the window in front, of whichever program; the primary screen when none.
QScreen* foregroundScreen();
// Names the window's class for other programs (the desktop tool finds the edge by it). Creates
// the native window if needed; call before showing it.
void setNativeWindowClass(QWidget* window, const char* className);

}  // namespace halvex::host
