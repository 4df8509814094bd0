#include "desktop_tools/linux/x11_desktop_system.h"

#include <thread>

#include "desktop_tools/linux/file_owner_lock.h"
#include "desktop_tools/linux/picture_encoder.h"
#include "desktop_tools/linux/pidfd_process.h"
#include "desktop_tools/linux/x11_capture.h"
#include "desktop_tools/tool_error.h"

namespace halvex::desktop_tools::linux_desktop {

X11DesktopSystem::X11DesktopSystem() = default;
X11DesktopSystem::~X11DesktopSystem() = default;

X11Display* X11DesktopSystem::display() {
  if (!isDisplayTried_) {
    isDisplayTried_ = true;
    display_ = X11Display::open();
    if (display_) {
      windows_ = std::make_unique<X11Windows>(*display_);
      input_ = std::make_unique<X11Input>(*display_);
      pointer_ = std::make_unique<X11Pointer>(*display_);
    }
  }
  return display_.get();
}

X11Windows* X11DesktopSystem::windows() { return display() ? windows_.get() : nullptr; }

ProcessId X11DesktopSystem::windowProcessId(WindowHandle handle) {
  const std::optional<Window> window = X11Windows::toWindow(handle);
  return window && windows() ? windows()->owner(*window) : 0;
}

bool X11DesktopSystem::isWindowVisible(WindowHandle handle) {
  const std::optional<Window> window = X11Windows::toWindow(handle);
  return window && windows() && windows()->isVisible(*window);
}

bool X11DesktopSystem::isWindowMinimised(WindowHandle handle) {
  const std::optional<Window> window = X11Windows::toWindow(handle);
  return window && windows() && windows()->isMinimised(*window);
}

void X11DesktopSystem::requestRestore(WindowHandle handle) {
  const std::optional<Window> window = X11Windows::toWindow(handle);
  if (window && windows()) windows()->requestRestore(*window);
}

bool X11DesktopSystem::isForegroundWindow(WindowHandle handle) {
  const std::optional<Window> window = X11Windows::toWindow(handle);
  return window && windows() && windows()->isForeground(*window);
}

void X11DesktopSystem::requestForeground(WindowHandle handle) {
  const std::optional<Window> window = X11Windows::toWindow(handle);
  if (window && windows()) windows()->requestForeground(*window);
}

void X11DesktopSystem::pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::optional<WindowRect> X11DesktopSystem::windowRect(WindowHandle handle) {
  const std::optional<Window> window = X11Windows::toWindow(handle);
  if (!window || !windows()) return std::nullopt;
  return windows()->outerRect(*window);
}

std::string X11DesktopSystem::windowClassName(WindowHandle handle) {
  const std::optional<Window> window = X11Windows::toWindow(handle);
  return window && windows() ? windows()->className(*window) : std::string();
}

std::optional<WindowHandle> X11DesktopSystem::topLevelWindowAt(std::int64_t x, std::int64_t y) {
  if (!windows()) return std::nullopt;
  const std::optional<Window> window = windows()->topLevelAt(x, y);
  if (!window) return std::nullopt;
  return static_cast<WindowHandle>(*window);
}

bool X11DesktopSystem::movePointer(std::int64_t x, std::int64_t y) {
  return display() && input_->movePointer(x, y);
}

std::size_t X11DesktopSystem::sendInput(const std::vector<InputEvent>& events) {
  return display() ? input_->send(events) : 0;
}

std::vector<std::uint8_t> X11DesktopSystem::captureWindow(WindowHandle handle, int width, int height,
                                                          int pictureWidth, int pictureHeight) {
  const std::optional<Window> window = X11Windows::toWindow(handle);
  if (!window || !windows()) throw ToolError("capture_failed");
  const Window frame = windows()->frameOf(*window);
  const std::optional<WindowRect> rect = windows()->outerRect(*window);
  // The window must still have the size the checks measured.
  if (frame == 0 || !rect || rect->right - rect->left != width || rect->bottom - rect->top != height) {
    throw ToolError("capture_failed");
  }
  // The encoder goes before the pixels, which its strips may still be reading.
  std::unique_ptr<CapturedPixels> pixels;
  StripJpegEncoder encoder(pictureWidth, pictureHeight);
  pixels = captureFrame(*display_, frame, *rect, pictureWidth, pictureHeight, encoder);
  if (!pixels) throw ToolError("capture_failed");
  const BgrxView view = pixels->view();
  if (view.width == pictureWidth && view.height == pictureHeight) return encoder.finish(view);
  const BgrxImage picture = scaleImage(view, pictureWidth, pictureHeight);
  return encoder.finish(picture.view());
}

bool X11DesktopSystem::openDefaultOutput() {
  volume_ = std::make_unique<PulseOutputVolume>();
  return volume_->open();
}

std::optional<float> X11DesktopSystem::outputVolume() {
  return volume_ ? volume_->read() : std::nullopt;
}

bool X11DesktopSystem::setOutputVolume(float volume) { return volume_ && volume_->write(volume); }

std::unique_ptr<WatchedProcess> X11DesktopSystem::watchProcess(ProcessId process) {
  catchTerminationSignals();
  return PidfdProcess::open(process);
}

std::unique_ptr<PointerOwnerLock> X11DesktopSystem::openPointerOwnerLock() {
  // The arrow belongs to the X server, so the lock is one per display.
  if (!display()) return nullptr;
  return FileOwnerLock::open(display_->name());
}

std::unique_ptr<PointerShape> X11DesktopSystem::copyArrowPointer() {
  return display() ? pointer_->copyArrow() : nullptr;
}

std::unique_ptr<PointerShape> X11DesktopSystem::loadIcePointer() {
  return display() ? pointer_->loadIce() : nullptr;
}

bool X11DesktopSystem::replaceArrowPointer(std::unique_ptr<PointerShape> shape) {
  return display() && pointer_->replaceArrow(std::move(shape));
}

void X11DesktopSystem::restoreArrowFromTheme() {
  if (display()) pointer_->restoreArrowFromTheme();
}

bool X11DesktopSystem::isStopRequested() { return isTerminationRequested(); }

}  // namespace halvex::desktop_tools::linux_desktop
