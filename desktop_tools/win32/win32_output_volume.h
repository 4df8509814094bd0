#pragma once

// The default playback device's master volume through Core Audio: the multimedia device
// enumerator's default render endpoint in the multimedia role, and its endpoint-volume interface.

#include <endpointvolume.h>

#include <optional>

#include "desktop_tools/win32/com_ref.h"

namespace halvex::desktop_tools::win32_desktop {

class Win32OutputVolume {
 public:
  bool open();
  std::optional<float> volume();
  // Mute is left as it is.
  bool setVolume(float volume);

 private:
  ComRef<IAudioEndpointVolume> endpoint_;
};

}  // namespace halvex::desktop_tools::win32_desktop
