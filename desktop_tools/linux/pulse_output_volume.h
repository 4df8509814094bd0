#pragma once

// The default playback device's master volume through the PulseAudio protocol (PulseAudio or
// PipeWire's server for it). The volume is the device's largest channel volume against the normal
// level, as sound settings show it in percent; setting it keeps the balance between channels.
// A server is never started for the purpose: none running means no playback device.
//
// The client library is loaded only here: it brings two dozen libraries with it, which every other
// verb would otherwise load at start for nothing.

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>

namespace halvex::desktop_tools::linux_desktop {

struct PulseLibrary;

class PulseOutputVolume {
 public:
  PulseOutputVolume();
  ~PulseOutputVolume();
  PulseOutputVolume(const PulseOutputVolume&) = delete;
  PulseOutputVolume& operator=(const PulseOutputVolume&) = delete;

  bool open();
  std::optional<float> read();
  bool write(float volume);

 private:
  template <typename Done>
  bool iterateUntil(Done done);
  bool waitFor(pa_operation* operation);

  std::unique_ptr<PulseLibrary> library_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::string sinkName_;
  pa_cvolume channels_{};
  bool hasChannels_ = false;
};

}  // namespace halvex::desktop_tools::linux_desktop
