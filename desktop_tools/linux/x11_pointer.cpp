#include "desktop_tools/linux/x11_pointer.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/extensions/Xfixes.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "desktop_tools/ice_pointer_image.h"

namespace halvex::desktop_tools::linux_desktop {
namespace {

// The names under which themes and toolkits know the normal arrow.
//
// Replacing by name points every reference to a pointer of that name at the new pointer, which
// keeps its own name; so a pointer takes the arrow's name just before it replaces the arrow, and
// the saved copy stays unnamed until then, or the ice pointer would replace the copy as well.
constexpr std::array<const char*, 4> kArrowNames{"left_ptr", "default", "arrow", "top_left_arrow"};

// Pointers by arrow name; one pointer may stand for several names.
class X11PointerShape final : public PointerShape {
 public:
  X11PointerShape(Display* display, bool isIce) : display_(display), isIce_(isIce) {}
  ~X11PointerShape() override {
    for (const Cursor cursor : owned_) XFreeCursor(display_, cursor);
  }

  void add(const std::string& name, Cursor cursor, bool isOwned) {
    byName_.emplace_back(name, cursor);
    if (isOwned) owned_.push_back(cursor);
  }
  const std::vector<std::pair<std::string, Cursor>>& byName() const { return byName_; }
  bool isIce() const { return isIce_; }

 private:
  Display* display_;
  bool isIce_;
  std::vector<std::pair<std::string, Cursor>> byName_;
  std::vector<Cursor> owned_;
};

// The theme's pointer for each arrow name it has; empty when it has no "left_ptr".
std::unique_ptr<X11PointerShape> loadThemeArrows(Display* display) {
  const char* theme = XcursorGetTheme(display);
  const int size = XcursorGetDefaultSize(display);
  auto shape = std::make_unique<X11PointerShape>(display, false);
  for (const char* name : kArrowNames) {
    XcursorImages* images = XcursorLibraryLoadImages(name, theme, size);
    if (!images) {
      if (shape->byName().empty()) return nullptr;  // no arrow at all
      continue;
    }
    // Loaded without the name the library would give it (see above).
    std::free(images->name);
    images->name = nullptr;
    const Cursor cursor = XcursorImagesLoadCursor(display, images);
    XcursorImagesDestroy(images);
    if (cursor == None) {
      if (shape->byName().empty()) return nullptr;
      continue;
    }
    shape->add(name, cursor, true);
  }
  return shape;
}

}  // namespace

bool X11Pointer::canReplaceByName() {
  int eventBase = 0, errorBase = 0;
  int major = 2, minor = 0;
  return XFixesQueryExtension(display_.get(), &eventBase, &errorBase) &&
         XFixesQueryVersion(display_.get(), &major, &minor) && major >= 2;
}

std::unique_ptr<PointerShape> X11Pointer::copyArrow() {
  if (!canReplaceByName()) return nullptr;
  return loadThemeArrows(display_.get());
}

std::unique_ptr<PointerShape> X11Pointer::loadIce() {
  if (!canReplaceByName()) return nullptr;
  Display* display = display_.get();
  // The ice pointer replaces exactly the arrow names the theme has, with one pointer each.
  const std::unique_ptr<X11PointerShape> themeArrows = loadThemeArrows(display);
  if (!themeArrows) return nullptr;
  const PointerImage picture = drawIcePointer(XcursorGetDefaultSize(display));
  XcursorImage* image = XcursorImageCreate(picture.size, picture.size);
  if (!image) return nullptr;
  image->xhot = static_cast<XcursorDim>(picture.hotspotX);
  image->yhot = static_cast<XcursorDim>(picture.hotspotY);
  for (std::size_t index = 0; index < picture.pixels.size(); ++index) image->pixels[index] = picture.pixels[index];
  auto shape = std::make_unique<X11PointerShape>(display, true);
  for (const auto& [name, themeCursor] : themeArrows->byName()) {
    const Cursor cursor = XcursorImageLoadCursor(display, image);
    if (cursor == None) {
      XcursorImageDestroy(image);
      return nullptr;
    }
    shape->add(name, cursor, true);
  }
  XcursorImageDestroy(image);
  return shape;
}

bool X11Pointer::replaceArrow(std::unique_ptr<PointerShape> shape) {
  auto* pointers = dynamic_cast<X11PointerShape*>(shape.get());
  if (!pointers || !canReplaceByName()) return false;
  Display* display = display_.get();
  X11ErrorTrap trap(display);
  for (const auto& [name, cursor] : pointers->byName()) {
    XFixesSetCursorName(display, cursor, name.c_str());
    XFixesChangeCursorByName(display, cursor, name.c_str());
  }
  if (trap.failed()) {
    // Some names may have changed: a half-swapped arrow is worse than none.
    if (pointers->isIce()) restoreArrowFromTheme();
    return false;
  }
  shown_.push_back(std::move(shape));
  return true;
}

void X11Pointer::restoreArrowFromTheme() {
  if (!canReplaceByName()) return;
  std::unique_ptr<X11PointerShape> themeArrows = loadThemeArrows(display_.get());
  if (!themeArrows) return;
  X11ErrorTrap trap(display_.get());
  for (const auto& [name, cursor] : themeArrows->byName()) {
    XFixesSetCursorName(display_.get(), cursor, name.c_str());
    XFixesChangeCursorByName(display_.get(), cursor, name.c_str());
  }
  trap.failed();
}

}  // namespace halvex::desktop_tools::linux_desktop
