#include "desktop_tools/linux/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <tuple>
#include <map>
#include <thread>

namespace halvex::desktop_tools::linux_desktop {
namespace {

using namespace std::chrono_literals;

// Applications read a changed keyboard mapping when they handle its notice, which comes before
// the keys typed with it; a mapping is given back only after they had time to do so.
constexpr auto kMappingSettleTime = 100ms;

constexpr unsigned int kLeftButton = 1;
constexpr unsigned int kWheelAwayButton = 4;
constexpr unsigned int kWheelTowardsButton = 5;
constexpr int kWheelDelta = 120;

KeySym keysymForVirtualKey(std::int32_t virtualKey) {
  switch (virtualKey) {
    case 13: return XK_Return;
    case 27: return XK_Escape;
    case 9: return XK_Tab;
    case 32: return XK_space;
    case 38: return XK_Up;
    case 40: return XK_Down;
    case 8: return XK_BackSpace;
    default: return NoSymbol;
  }
}

KeySym keysymForCodePoint(char32_t codePoint) {
  // Latin-1 characters have keysyms of their own value; all others the Unicode keysyms.
  if ((codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
    return codePoint;
  }
  return 0x01000000 | codePoint;
}

// One key press or release of the list.
struct Keystroke {
  KeySym keysym = NoSymbol;
  bool isPress = true;
};

// The keyboard as the server maps it, and the key codes that carry no symbol at all.
class KeyboardMap {
 public:
  explicit KeyboardMap(Display* display) {
    XDisplayKeycodes(display, &firstCode_, &lastCode_);
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(firstCode_),
                                          lastCode_ - firstCode_ + 1, &symbolsPerCode_);
    if (symbols) {
      symbols_.assign(symbols, symbols + (lastCode_ - firstCode_ + 1) * symbolsPerCode_);
      XFree(symbols);
    }
    for (int code = lastCode_; code >= firstCode_; --code) {
      bool isEmpty = true;
      for (int level = 0; level < symbolsPerCode_; ++level) isEmpty = isEmpty && symbolAt(code, level) == NoSymbol;
      if (isEmpty) spareCodes_.push_back(static_cast<KeyCode>(code));
    }
    // Plain and shifted keys give their first two symbols only in the first group, without
    // Caps Lock and without other modifiers in effect; otherwise everything goes on spare keys.
    XkbStateRec state{};
    canUseOwnKeys_ = XkbGetState(display, XkbUseCoreKbd, &state) == Success && state.group == 0 &&
                     (state.mods & ~Mod2Mask) == 0;
    shiftCode_ = XKeysymToKeycode(display, XK_Shift_L);
  }

  KeySym symbolAt(int code, int level) const {
    const std::size_t index = static_cast<std::size_t>(code - firstCode_) * symbolsPerCode_ + level;
    return index < symbols_.size() ? symbols_[index] : NoSymbol;
  }

  // The key that types KEYSYM, and whether it needs Shift.
  std::optional<std::pair<KeyCode, bool>> ownKeyFor(KeySym keysym) const {
    if (!canUseOwnKeys_) return std::nullopt;
    for (int level = 0; level < 2 && level < symbolsPerCode_; ++level) {
      if (level == 1 && shiftCode_ == 0) break;
      for (int code = firstCode_; code <= lastCode_; ++code) {
        if (symbolAt(code, level) == keysym) return std::make_pair(static_cast<KeyCode>(code), level == 1);
      }
    }
    return std::nullopt;
  }

  const std::vector<KeyCode>& spareCodes() const { return spareCodes_; }
  KeyCode shiftCode() const { return shiftCode_; }

 private:
  int firstCode_ = 8;
  int lastCode_ = 8;
  int symbolsPerCode_ = 1;
  std::vector<KeySym> symbols_;
  std::vector<KeyCode> spareCodes_;
  bool canUseOwnKeys_ = false;
  KeyCode shiftCode_ = 0;
};

}  // namespace

bool X11Input::movePointer(std::int64_t x, std::int64_t y) {
  Display* display = display_.get();
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) return false;
  if (x < 0 || y < 0 || x >= display_.screenWidth() || y >= display_.screenHeight()) return false;
  X11ErrorTrap trap(display);
  XTestFakeMotionEvent(display, display_.screen(), static_cast<int>(x), static_cast<int>(y), CurrentTime);
  if (trap.failed()) return false;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, display_.root(), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask) ||
      rootX != x || rootY != y) {
    return false;
  }
  pointer_ = std::make_pair(static_cast<int>(x), static_cast<int>(y));
  return true;
}

std::size_t X11Input::send(const std::vector<InputEvent>& events) {
  Display* display = display_.get();
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) return 0;

  // The keys of the list, surrogate halves joined into their characters.
  std::vector<Keystroke> keystrokes;
  std::size_t accepted = 0;
  bool hasPointerEvents = false;
  char16_t highSurrogate = 0;
  for (const InputEvent& event : events) {
    switch (event.kind) {
      case InputEvent::Kind::LeftButtonDown:
      case InputEvent::Kind::LeftButtonUp:
      case InputEvent::Kind::Wheel:
        hasPointerEvents = true;
        break;
      case InputEvent::Kind::KeyDown:
      case InputEvent::Kind::KeyUp: {
        const KeySym keysym = keysymForVirtualKey(event.value);
        if (keysym == NoSymbol) return 0;
        keystrokes.push_back({keysym, event.kind == InputEvent::Kind::KeyDown});
        break;
      }
      case InputEvent::Kind::TextUnitDown:
      case InputEvent::Kind::TextUnitUp: {
        const auto unit = static_cast<char16_t>(event.value);
        const bool isPress = event.kind == InputEvent::Kind::TextUnitDown;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (isPress) highSurrogate = unit;
          break;  // typed with its low half
        }
        char32_t codePoint = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          if (highSurrogate == 0) return 0;  // half a character cannot be typed
          codePoint = 0x10000 + ((static_cast<char32_t>(highSurrogate) - 0xD800) << 10) + (unit - 0xDC00);
          if (!isPress) highSurrogate = 0;
        }
        keystrokes.push_back({keysymForCodePoint(codePoint), isPress});
        break;
      }
    }
  }
  if (!pointer_ && hasPointerEvents) return 0;

  X11ErrorTrap trap(display);
  if (hasPointerEvents) {
    XTestFakeMotionEvent(display, display_.screen(), pointer_->first, pointer_->second, CurrentTime);
  }
  for (const InputEvent& event : events) {
    switch (event.kind) {
      case InputEvent::Kind::LeftButtonDown:
      case InputEvent::Kind::LeftButtonUp:
        accepted += XTestFakeButtonEvent(display, kLeftButton, event.kind == InputEvent::Kind::LeftButtonDown,
                                         CurrentTime) != 0;
        break;
      case InputEvent::Kind::Wheel: {
        // A wheel step is a press and release of its button; no distance sends nothing.
        const unsigned int button = event.value > 0 ? kWheelAwayButton : kWheelTowardsButton;
        bool isSent = true;
        for (int step = 0; step < std::abs(event.value) / kWheelDelta; ++step) {
          isSent = XTestFakeButtonEvent(display, button, True, CurrentTime) != 0 && isSent;
          isSent = XTestFakeButtonEvent(display, button, False, CurrentTime) != 0 && isSent;
        }
        accepted += isSent;
        break;
      }
      default:
        break;
    }
  }

  if (!keystrokes.empty()) {
    const KeyboardMap keyboard(display);
    // Keys are typed in runs; each run maps its missing characters onto the spare codes at once,
    // two to a code (plain and shifted) where Shift can be pressed.
    const std::size_t levelsPerSpare = keyboard.shiftCode() != 0 ? 2 : 1;
    const std::size_t spareSlots = keyboard.spareCodes().size() * levelsPerSpare;
    std::map<KeySym, std::size_t> slotOf;
    std::size_t usedSpareCodes = 0;
    std::size_t index = 0;
    std::size_t typedKeystrokes = 0;
    while (index < keystrokes.size()) {
      slotOf.clear();
      std::size_t runEnd = index;
      for (; runEnd < keystrokes.size(); ++runEnd) {
        const KeySym keysym = keystrokes[runEnd].keysym;
        if (keyboard.ownKeyFor(keysym) || slotOf.count(keysym)) continue;
        if (slotOf.size() == spareSlots) break;
        const std::size_t slot = slotOf.size();
        slotOf[keysym] = slot;
      }
      if (runEnd == index) break;  // no spare key at all: the rest cannot be typed
      if (usedSpareCodes > 0 && !slotOf.empty()) {
        XSync(display, False);
        std::this_thread::sleep_for(kMappingSettleTime);
      }
      std::vector<std::array<KeySym, 2>> codeSymbols((slotOf.size() + levelsPerSpare - 1) / levelsPerSpare);
      for (const auto& [keysym, slot] : slotOf) codeSymbols[slot / levelsPerSpare][slot % levelsPerSpare] = keysym;
      for (std::size_t spare = 0; spare < codeSymbols.size(); ++spare) {
        // A code with one character has it on both levels, so that Shift changes nothing.
        if (codeSymbols[spare][1] == NoSymbol) codeSymbols[spare][1] = codeSymbols[spare][0];
        XChangeKeyboardMapping(display, keyboard.spareCodes()[spare], 2, codeSymbols[spare].data(), 1);
      }
      usedSpareCodes = std::max(usedSpareCodes, codeSymbols.size());

      for (; index < runEnd; ++index) {
        const Keystroke& keystroke = keystrokes[index];
        KeyCode code = 0;
        bool needsShift = false;
        if (const auto own = keyboard.ownKeyFor(keystroke.keysym)) {
          std::tie(code, needsShift) = *own;
        } else {
          const std::size_t slot = slotOf.at(keystroke.keysym);
          code = keyboard.spareCodes()[slot / levelsPerSpare];
          needsShift = slot % levelsPerSpare == 1;
        }
        if (needsShift && keystroke.isPress) XTestFakeKeyEvent(display, keyboard.shiftCode(), True, CurrentTime);
        typedKeystrokes += XTestFakeKeyEvent(display, code, keystroke.isPress, CurrentTime) != 0;
        if (needsShift && !keystroke.isPress) XTestFakeKeyEvent(display, keyboard.shiftCode(), False, CurrentTime);
      }
    }
    if (usedSpareCodes > 0) {
      XSync(display, False);
      std::this_thread::sleep_for(kMappingSettleTime);
      for (std::size_t spare = 0; spare < usedSpareCodes; ++spare) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display, keyboard.spareCodes()[spare], 2, none, 1);
      }
    }
    // Every key event of the list was typed when every keystroke was.
    if (typedKeystrokes == keystrokes.size()) {
      for (const InputEvent& event : events) {
        accepted += event.kind != InputEvent::Kind::LeftButtonDown && event.kind != InputEvent::Kind::LeftButtonUp &&
                    event.kind != InputEvent::Kind::Wheel;
      }
    }
  }
  return trap.failed() ? 0 : accepted;
}

}  // namespace halvex::desktop_tools::linux_desktop
