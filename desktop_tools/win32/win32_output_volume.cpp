#include "desktop_tools/win32/win32_output_volume.h"

#include <mmdeviceapi.h>

namespace halvex::desktop_tools::win32_desktop {

bool Win32OutputVolume::open() {
  ComRef<IMMDeviceEnumerator> devices;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(IMMDeviceEnumerator), devices.outVoid()))) {
    return false;
  }
  ComRef<IMMDevice> device;
  if (FAILED(devices->GetDefaultAudioEndpoint(eRender, eMultimedia, device.out()))) return false;
  return SUCCEEDED(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER, nullptr,
                                    endpoint_.outVoid()));
}

std::optional<float> Win32OutputVolume::volume() {
  float level = 0.0f;
  if (!endpoint_ || FAILED(endpoint_->GetMasterVolumeLevelScalar(&level))) return std::nullopt;
  return level;
}

bool Win32OutputVolume::setVolume(float volume) {
  return endpoint_ && SUCCEEDED(endpoint_->SetMasterVolumeLevelScalar(volume, nullptr));
}

}  // namespace halvex::desktop_tools::win32_desktop
