#pragma once

// The parts that other layers build for the root and its workspace windows, registered at the
// application's start: the reply views, and the workspace with its pages and the sign-in.

namespace halvex::channel {
class BinaryMessenger;
}

namespace halvex {

// MESSENGER: the host channel, or none without a host.
void installApplicationParts(channel::BinaryMessenger* messenger);

}  // namespace halvex
