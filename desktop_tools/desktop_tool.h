#pragma once

// One run of the desktop tool: the verb, its checks and its output, as a function of the argument
// list and the desktop. Every verb writes its output only after its work has succeeded, so a
// failed run has an empty output and exactly one error text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_tools/desktop_system.h"

namespace halvex::desktop_tools {

using Arguments = std::vector<std::string>;  // after the program name; [0] is the verb

struct ToolRun {
  int exitCode = 0;
  std::string output;  // bytes for standard output (binary for "capture")
  std::string error;   // the error text for standard error, written without a line end
};

ToolRun runDesktopTool(const Arguments& arguments, DesktopSystem& system);

// The verbs. Each answers its standard output or throws ToolError.
std::string RunWindowCommand(const Arguments& arguments, DesktopSystem& system);
std::string RunVolume(const Arguments& arguments, DesktopSystem& system);
std::string RunIcePointer(const Arguments& arguments, DesktopSystem& system);
std::string CaptureWindow(DesktopSystem& system, WindowHandle window, int width, int height);

// The edge window's class, by which the pointer swap knows the host's edge.
inline constexpr std::string_view kDesktopEdgeClassName = "HalvexDesktopEdge";

// The owner of a pointer swap is alive while the host runs and the edge window exists, belongs to
// the host and is of the edge's class.
bool IcePointerOwnerAlive(DesktopSystem& system, WatchedProcess& host, ProcessId hostProcess,
                          WindowHandle edgeWindow);

struct PictureSize {
  int width = 0;
  int height = 0;
};
// The capture's picture: the window scaled down so that its longer side is at most 1440 pixels.
PictureSize pictureSizeFor(int windowWidth, int windowHeight);

}  // namespace halvex::desktop_tools
