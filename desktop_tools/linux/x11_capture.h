#pragma once

// The pixels of a top-level frame as the window renders them, covered parts included. A frame a
// compositing manager already keeps off screen is read from its pixmap; a frame that is wholly on
// screen and uncovered is read from the screen; any other is redirected off screen for the moment
// of the capture, repainted by its application, and read from its pixmap. The server scales the
// pixels to the picture size where it can, strip by strip, handing each strip to ENCODER as it is
// drawn; otherwise they come at the frame's size and the encoder has not been given any.

#include <X11/Xlib.h>

#include <memory>

#include "desktop_tools/desktop_system.h"
#include "desktop_tools/linux/bgrx_image.h"
#include "desktop_tools/linux/picture_encoder.h"
#include "desktop_tools/linux/x11_display.h"

namespace halvex::desktop_tools::linux_desktop {

// Null when the frame cannot be read.
std::unique_ptr<CapturedPixels> captureFrame(X11Display& display, Window frame, const WindowRect& rect,
                                             int pictureWidth, int pictureHeight, StripJpegEncoder& encoder);

}  // namespace halvex::desktop_tools::linux_desktop
