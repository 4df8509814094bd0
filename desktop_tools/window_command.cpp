#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "desktop_tools/desktop_tool.h"
#include "desktop_tools/number_readers.h"
#include "desktop_tools/tool_error.h"

namespace halvex::desktop_tools {
namespace {

constexpr std::int64_t kMaximumWindowArea = 40'000'000;
constexpr std::size_t kMaximumTextUnits = 2000;
constexpr std::size_t kMaximumPictureBytes = 1'600'000;
constexpr int kMaximumPictureSide = 1440;
constexpr int kWheelDelta = 120;

struct NamedKey {
  std::string_view name;
  std::int32_t virtualKey;
};

constexpr std::array<NamedKey, 7> kKeys{{
    {"Enter", 13},
    {"Escape", 27},
    {"Tab", 9},
    {"Space", 32},
    {"Up", 38},
    {"Down", 40},
    {"Backspace", 8},
}};

// The text as UTF-16 units, the unit the length limit and the typed events count in. Bytes that
// are not UTF-8 cannot be typed faithfully, so they make no text at all.
std::optional<std::u16string> utf16FromUtf8(std::string_view text) {
  std::u16string units;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto lead = static_cast<unsigned char>(text[position]);
    std::size_t length = 0;
    char32_t codePoint = 0;
    if (lead < 0x80) {
      length = 1;
      codePoint = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (position + length > text.size()) return std::nullopt;
    for (std::size_t index = 1; index < length; ++index) {
      const auto next = static_cast<unsigned char>(text[position + index]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const bool isOverlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool isSurrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (isOverlong || isSurrogate || codePoint > 0x10FFFF) return std::nullopt;
    if (codePoint >= 0x10000) {
      const char32_t offset = codePoint - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(codePoint));
    }
    position += length;
  }
  return units;
}

std::vector<InputEvent> pointerInput(const Arguments& arguments, DesktopSystem& system,
                                     WindowHandle window, const WindowRect& rect,
                                     std::int32_t width, std::int32_t height) {
  const std::string& verb = arguments[0];
  const std::size_t expectedCount = verb == "click" ? 7 : 8;
  if (arguments.size() != expectedCount) throw ToolError("invalid_args");

  const std::int64_t x = ParseIntInRange(arguments[5], 0, width - 1) + rect.left;
  const std::int64_t y = ParseIntInRange(arguments[6], 0, height - 1) + rect.top;
  const std::optional<WindowHandle> underPoint = system.topLevelWindowAt(x, y);
  if (underPoint != window || !system.movePointer(x, y)) throw ToolError("point_obscured");

  if (verb == "click") {
    return {{InputEvent::Kind::LeftButtonDown, 0}, {InputEvent::Kind::LeftButtonUp, 0}};
  }
  // Read only now, so an invalid step count leaves the pointer where the caller pointed.
  const std::int32_t steps = ParseIntInRange(arguments[7], -6, 6);
  return {{InputEvent::Kind::Wheel, steps * kWheelDelta}};
}

std::vector<InputEvent> textInput(const Arguments& arguments) {
  if (arguments.size() != 6) throw ToolError("invalid_text");
  const std::optional<std::u16string> units = utf16FromUtf8(arguments[5]);
  if (!units || units->empty() || units->size() > kMaximumTextUnits) {
    throw ToolError("invalid_text");
  }
  std::vector<InputEvent> events;
  events.reserve(units->size() * 2);
  for (const char16_t unit : *units) {
    // Control characters would act as keys (Tab, Enter) rather than text; refuse the whole text.
    if (unit < 0x20) throw ToolError("invalid_text");
    events.push_back({InputEvent::Kind::TextUnitDown, unit});
    events.push_back({InputEvent::Kind::TextUnitUp, unit});
  }
  return events;
}

std::vector<InputEvent> keyInput(const Arguments& arguments) {
  if (arguments.size() != 6) throw ToolError("invalid_key");
  for (const NamedKey& key : kKeys) {
    if (arguments[5] == key.name) {
      return {{InputEvent::Kind::KeyDown, key.virtualKey}, {InputEvent::Kind::KeyUp, key.virtualKey}};
    }
  }
  return {};  // an unknown name sends nothing and ends as "invalid_input"
}

}  // namespace

PictureSize pictureSizeFor(int windowWidth, int windowHeight) {
  const double scale =
      std::min(static_cast<double>(kMaximumPictureSide) / std::max(windowWidth, windowHeight), 1.0);
  return {std::max(1, static_cast<int>(std::trunc(windowWidth * scale))),
          std::max(1, static_cast<int>(std::trunc(windowHeight * scale)))};
}

std::string CaptureWindow(DesktopSystem& system, WindowHandle window, int width, int height) {
  const PictureSize picture = pictureSizeFor(width, height);
  const std::vector<std::uint8_t> jpeg =
      system.captureWindow(window, width, height, picture.width, picture.height);
  if (jpeg.size() > kMaximumPictureBytes) throw ToolError("image_too_large");

  // The header goes out only together with the whole picture, so a failure leaves no output.
  char header[64];
  std::snprintf(header, sizeof header, "%d %d %d %d\n", width, height, picture.width,
                picture.height);
  std::string output(header);
  output.append(jpeg.begin(), jpeg.end());
  return output;
}

std::string RunWindowCommand(const Arguments& arguments, DesktopSystem& system) {
  using namespace std::chrono_literals;

  if (arguments.size() < 3) throw ToolError("invalid_args");
  const std::string& verb = arguments[0];

  // The window is looked up before the process id is read, so a closed window is reported as
  // changed whatever the second number says.
  const WindowHandle window = readWindowHandle(arguments[1]);
  const ProcessId owner = system.windowProcessId(window);
  if (owner == 0) throw ToolError("window_changed");
  if (readProcessId(arguments[2]) != owner || !system.isWindowVisible(window)) {
    throw ToolError("window_changed");
  }

  if (system.isWindowMinimised(window)) system.requestRestore(window);
  if (!system.isForegroundWindow(window)) {
    system.requestForeground(window);
    system.pause(100ms);
  }
  if (system.isWindowMinimised(window)) throw ToolError("window_unavailable");
  const std::optional<WindowRect> rect = system.windowRect(window);
  if (!rect) throw ToolError("window_unavailable");

  const std::int64_t width = rect->right - rect->left;
  const std::int64_t height = rect->bottom - rect->top;
  // Each side alone is bounded first, so the product below cannot overflow.
  if (width < 1 || height < 1 || width > kMaximumWindowArea || height > kMaximumWindowArea ||
      width * height > kMaximumWindowArea) {
    throw ToolError("invalid_size");
  }

  if (verb == "capture") {
    return CaptureWindow(system, window, static_cast<int>(width), static_cast<int>(height));
  }

  if (arguments.size() < 6) throw ToolError("stale_frame");
  if (ParseIntInRange(arguments[3], 1, 65535) != width) throw ToolError("stale_frame");
  if (ParseIntInRange(arguments[4], 1, 65535) != height) throw ToolError("stale_frame");
  if (!system.isForegroundWindow(window)) throw ToolError("window_not_foreground");

  std::vector<InputEvent> events;
  const auto frameWidth = static_cast<std::int32_t>(width);
  const auto frameHeight = static_cast<std::int32_t>(height);
  if (verb == "click" || verb == "scroll") {
    events = pointerInput(arguments, system, window, *rect, frameWidth, frameHeight);
  } else if (verb == "type") {
    events = textInput(arguments);
  } else if (verb == "key") {
    events = keyInput(arguments);
  }

  if (events.empty() || !system.isForegroundWindow(window)) throw ToolError("invalid_input");
  if (system.sendInput(events) != events.size()) throw ToolError("input_uncertain");
  return {};
}

}  // namespace halvex::desktop_tools
