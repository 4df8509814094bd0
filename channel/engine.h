#pragma once

// What the host hands the application when it loads it: the window to fill, the application's
// end of the binary messenger, and the command line exactly as the host received it.

#include <QStringList>

class QWidget;

namespace halvex::channel {
class BinaryMessenger;
}

namespace halvex {

struct HalvexEngine {
  QWidget* window = nullptr;
  channel::BinaryMessenger* messenger = nullptr;
  QStringList arguments;  // after the program name, unchanged
};

// Name of the application's entry point in libhalvex_app.so.
inline constexpr const char* kAppEntryPoint = "halvexAppMain";
using AppEntryPoint = int (*)(HalvexEngine* engine);

// The host channel both programs speak on.
inline constexpr const char* kSettingsChannel = "halvex/settings";
// The host's drop target reports drags on this channel: entered and updated [x, y] in physical
// pixels of the window, exited, and performOperation with the dropped paths.
inline constexpr const char* kDropChannel = "halvex/drop";
// Marks the drag events that the application replays from the drop channel, which the host's
// drop target lets through.
inline constexpr const char* kRelayedDropFormat = "application/x-halvex-relayed-drop";

}  // namespace halvex
