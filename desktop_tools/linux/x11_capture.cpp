#include "desktop_tools/linux/x11_capture.h"

#include "desktop_tools/linux/picture_encoder.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace halvex::desktop_tools::linux_desktop {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a redirected window may take to repaint itself, and how long its drawing must have
// paused before the picture counts as complete.
constexpr auto kRepaintLimit = 1500ms;
constexpr auto kRepaintQuiet = 100ms;
constexpr auto kFirstPaintLimit = 300ms;
constexpr int kMostWindowsAsked = 4096;

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

bool intersects(const Area& a, const Area& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The colour masks are the visual's: an image read from a pixmap carries none of its own.
bool isNativeBgrx(const XImage* image, const Visual* visual) {
  return image->bits_per_pixel == 32 && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
         visual->blue_mask == 0xFF &&
         (image->byte_order == LSBFirst) == (std::endian::native == std::endian::little);
}

// Any other pixel format of the server, as blue, green, red, unused.
BgrxImage convertImage(XImage* image, const Visual* visual) {
  BgrxImage out{image->width, image->height,
                std::vector<std::uint8_t>(static_cast<std::size_t>(image->width) * image->height * 4)};
  const auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>(bits >= 8 ? value >> (bits - 8) : value * 255 / ((1ul << bits) - 1));
  };
  for (int y = 0; y < out.height; ++y) {
    std::uint8_t* row = out.bytes.data() + static_cast<std::size_t>(y) * out.width * 4;
    for (int x = 0; x < out.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      row[x * 4 + 0] = channel(pixel, visual->blue_mask);
      row[x * 4 + 1] = channel(pixel, visual->green_mask);
      row[x * 4 + 2] = channel(pixel, visual->red_mask);
      row[x * 4 + 3] = 0xFF;
    }
  }
  return out;
}

class OwnedPixels final : public CapturedPixels {
 public:
  explicit OwnedPixels(BgrxImage image) : image_(std::move(image)) {}
  BgrxView view() const override { return image_.view(); }

 private:
  BgrxImage image_;
};

class XImagePixels final : public CapturedPixels {
 public:
  explicit XImagePixels(XImage* image) : image_(image) {}
  ~XImagePixels() override { XDestroyImage(image_); }
  BgrxView view() const override {
    return {reinterpret_cast<const std::uint8_t*>(image_->data), image_->width, image_->height,
            static_cast<std::size_t>(image_->bytes_per_line)};
  }

 private:
  XImage* image_;
};

// Memory shared with the server, so that pixels do not travel through the connection. Marked
// for removal at once: it goes away with its last user, also after a crash.
class SharedSegment {
 public:
  static std::unique_ptr<SharedSegment> create(Display* display, std::size_t bytes) {
    if (!XShmQueryExtension(display)) return nullptr;
    XShmSegmentInfo info{};
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) return nullptr;
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    bool isAttached = false;
    if (info.shmaddr != reinterpret_cast<char*>(-1)) {
      X11ErrorTrap trap(display);
      isAttached = XShmAttach(display, &info) && !trap.failed();
    }
    shmctl(info.shmid, IPC_RMID, nullptr);
    auto segment = std::unique_ptr<SharedSegment>(new SharedSegment(display, info, isAttached));
    return isAttached ? std::move(segment) : nullptr;
  }
  ~SharedSegment() {
    // Unmapped here first and given up by the server after: the pages are then freed by the
    // server, after the tool has written its output, rather than by the tool before it.
    if (info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
    if (isAttached_) XShmDetach(display_, &info_);
  }

  XShmSegmentInfo& info() { return info_; }
  std::uint8_t* data() const { return reinterpret_cast<std::uint8_t*>(info_.shmaddr); }

 private:
  SharedSegment(Display* display, XShmSegmentInfo info, bool isAttached)
      : display_(display), info_(info), isAttached_(isAttached) {}
  Display* display_;
  XShmSegmentInfo info_;
  bool isAttached_;
};

class SegmentPixels final : public CapturedPixels {
 public:
  SegmentPixels(std::unique_ptr<SharedSegment> segment, BgrxView view, XImage* image = nullptr)
      : segment_(std::move(segment)), view_(view), image_(image) {}
  ~SegmentPixels() override {
    if (image_) {
      image_->data = nullptr;  // the segment's memory is not Xlib's to free
      XDestroyImage(image_);
    }
  }
  BgrxView view() const override { return view_; }

 private:
  std::unique_ptr<SharedSegment> segment_;
  BgrxView view_;
  XImage* image_;
};

std::unique_ptr<CapturedPixels> readThroughSharedMemory(Display* display, Drawable drawable, const Area& area,
                                                        Visual* visual, int depth) {
  XShmSegmentInfo placeholder{};
  XImage* image = XShmCreateImage(display, visual, static_cast<unsigned int>(depth), ZPixmap, nullptr,
                                  &placeholder, static_cast<unsigned int>(area.width),
                                  static_cast<unsigned int>(area.height));
  if (!image) return nullptr;
  std::unique_ptr<SharedSegment> segment =
      SharedSegment::create(display, static_cast<std::size_t>(image->bytes_per_line) * image->height);
  if (!segment) {
    XDestroyImage(image);
    return nullptr;
  }
  image->data = segment->info().shmaddr;
  image->obdata = reinterpret_cast<char*>(&segment->info());
  const BgrxView view{segment->data(), area.width, area.height, static_cast<std::size_t>(image->bytes_per_line)};
  auto pixels = std::make_unique<SegmentPixels>(std::move(segment), view, image);

  X11ErrorTrap trap(display);
  if (!XShmGetImage(display, drawable, image, area.x, area.y, AllPlanes) || trap.failed()) return nullptr;
  if (isNativeBgrx(image, visual)) return pixels;
  return std::make_unique<OwnedPixels>(convertImage(image, visual));
}

// The area as it is, in the server's pixel format converted where needed.
std::unique_ptr<CapturedPixels> readUnscaled(Display* display, Drawable drawable, const Area& area,
                                             Visual* visual, int depth) {
  if (auto pixels = readThroughSharedMemory(display, drawable, area, visual, depth)) return pixels;
  X11ErrorTrap trap(display);
  XImage* image = XGetImage(display, drawable, area.x, area.y, static_cast<unsigned int>(area.width),
                            static_cast<unsigned int>(area.height), AllPlanes, ZPixmap);
  if (trap.failed() || !image) {
    if (image) XDestroyImage(image);
    return nullptr;
  }
  if (isNativeBgrx(image, visual)) return std::make_unique<XImagePixels>(image);
  auto pixels = std::make_unique<OwnedPixels>(convertImage(image, visual));
  XDestroyImage(image);
  return pixels;
}

// The area scaled to the picture size by the server's own bilinear filter, drawn straight into
// memory shared with the server: neither the full-size pixels nor a copy of them reach the tool.
std::unique_ptr<CapturedPixels> readScaled(Display* display, Drawable drawable, const Area& area, Visual* visual,
                                           int pictureWidth, int pictureHeight, StripJpegEncoder& encoder) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  Bool hasSharedPixmaps = False;
  if (!XRenderQueryExtension(display, &eventBase, &errorBase) || !XRenderQueryVersion(display, &major, &minor) ||
      (major == 0 && minor < 6) || !XShmQueryExtension(display) ||
      !XShmQueryVersion(display, &major, &minor, &hasSharedPixmaps) || !hasSharedPixmaps ||
      XShmPixmapFormat(display) != ZPixmap) {
    return nullptr;
  }
  XRenderPictFormat* sourceFormat = XRenderFindVisualFormat(display, visual);
  XRenderPictFormat* pictureFormat = XRenderFindStandardFormat(display, PictStandardRGB24);
  if (!sourceFormat || !pictureFormat) return nullptr;

  const std::size_t stride = static_cast<std::size_t>(pictureWidth) * 4;
  std::unique_ptr<SharedSegment> segment = SharedSegment::create(display, stride * pictureHeight);
  if (!segment) return nullptr;

  X11ErrorTrap trap(display);
  const Window root = DefaultRootWindow(display);
  const Pixmap target = XShmCreatePixmap(display, root, segment->info().shmaddr, &segment->info(),
                                         static_cast<unsigned int>(pictureWidth),
                                         static_cast<unsigned int>(pictureHeight), 24);
  const Picture targetPicture = XRenderCreatePicture(display, target, pictureFormat, 0, nullptr);
  XRenderPictureAttributes sourceAttributes{};
  sourceAttributes.subwindow_mode = IncludeInferiors;  // the screen with every window on it
  sourceAttributes.repeat = RepeatPad;                  // edge pixels are not blended with black
  const Picture source =
      XRenderCreatePicture(display, drawable, sourceFormat, CPSubwindowMode | CPRepeat, &sourceAttributes);
  // Maps each picture pixel onto the area it covers.
  XTransform transform{{{XDoubleToFixed(static_cast<double>(area.width) / pictureWidth), 0, XDoubleToFixed(area.x)},
                        {0, XDoubleToFixed(static_cast<double>(area.height) / pictureHeight), XDoubleToFixed(area.y)},
                        {0, 0, XDoubleToFixed(1.0)}}};
  XRenderSetPictureTransform(display, source, &transform);
  XRenderSetPictureFilter(display, source, FilterBilinear, nullptr, 0);
  const BgrxView view{segment->data(), pictureWidth, pictureHeight, stride};
  // Drawn strip by strip; each strip is encoded while the server draws the next.
  bool isDrawn = !trap.failed();
  for (int strip = 0; isDrawn && strip < encoder.strips(); ++strip) {
    const int first = strip * encoder.stripRows();
    const int rows = std::min(encoder.stripRows(), pictureHeight - first);
    XRenderComposite(display, PictOpSrc, source, None, targetPicture, 0, first, 0, 0, 0, first,
                     static_cast<unsigned int>(pictureWidth), static_cast<unsigned int>(rows));
    isDrawn = !trap.failed();  // waits until the server has drawn the strip
    if (isDrawn) encoder.encodeStrip(strip, view);
  }
  XRenderFreePicture(display, source);
  XRenderFreePicture(display, targetPicture);
  XFreePixmap(display, target);
  if (!isDrawn) {
    encoder.wait();  // the strips started read the memory given up below
    return nullptr;
  }
  return std::make_unique<SegmentPixels>(std::move(segment), view);
}

std::unique_ptr<CapturedPixels> readDrawable(Display* display, Drawable drawable, const Area& area, Visual* visual,
                                             int depth, int pictureWidth, int pictureHeight,
                                             StripJpegEncoder& encoder) {
  if (pictureWidth != area.width || pictureHeight != area.height) {
    if (auto pixels = readScaled(display, drawable, area, visual, pictureWidth, pictureHeight, encoder)) {
      return pixels;
    }
  }
  return readUnscaled(display, drawable, area, visual, depth);
}

std::unique_ptr<CapturedPixels> readWindowPixmap(Display* display, Window frame, const Area& size,
                                                 const XWindowAttributes& attributes, int pictureWidth,
                                                 int pictureHeight, StripJpegEncoder& encoder) {
  X11ErrorTrap trap(display);
  const Pixmap pixmap = XCompositeNameWindowPixmap(display, frame);
  if (trap.failed()) return nullptr;  // not redirected
  // The pixels stay readable after the pixmap's name is freed: they were copied out.
  std::unique_ptr<CapturedPixels> image =
      readDrawable(display, pixmap, size, attributes.visual, attributes.depth, pictureWidth, pictureHeight, encoder);
  XFreePixmap(display, pixmap);
  return image;
}

bool shapeCovers(Display* display, Window window, const Area& windowArea, const Area& target) {
  int eventBase = 0;
  int errorBase = 0;
  if (!XShapeQueryExtension(display, &eventBase, &errorBase)) return intersects(windowArea, target);
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  bool covers = false;
  for (int index = 0; index < count && !covers; ++index) {
    const Area part{windowArea.x + rectangles[index].x, windowArea.y + rectangles[index].y,
                    rectangles[index].width, rectangles[index].height};
    covers = intersects(part, target);
  }
  if (rectangles) XFree(rectangles);
  return covers;
}

// Whether the screen shows every pixel of the frame: inside the screen, and no viewable window
// stacked above it overlaps it.
bool isWhollyShown(X11Display& display, Window frame, const Area& area) {
  if (area.x < 0 || area.y < 0 || area.x + area.width > display.screenWidth() ||
      area.y + area.height > display.screenHeight()) {
    return false;
  }
  Display* connection = display.get();
  X11ErrorTrap trap(connection);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(connection, display.root(), &root, &parent, &children, &count)) return false;
  bool isAbove = false;
  bool isCovered = false;
  for (unsigned int index = 0; index < count && !isCovered; ++index) {  // bottom to top
    if (children[index] == frame) {
      isAbove = true;
      continue;
    }
    if (!isAbove) continue;
    XWindowAttributes sibling;
    if (!XGetWindowAttributes(connection, children[index], &sibling)) continue;
    if (sibling.map_state != IsViewable || sibling.c_class == InputOnly) continue;
    const Area siblingArea{sibling.x, sibling.y, sibling.width + 2 * sibling.border_width,
                           sibling.height + 2 * sibling.border_width};
    if (intersects(siblingArea, area)) isCovered = shapeCovers(connection, children[index], siblingArea, area);
  }
  if (children) XFree(children);
  return isAbove && !isCovered && !trap.failed();
}

// Asks the application to paint the frame and every window inside it anew, as it does when they
// come into view.
void requestRepaint(Display* display, Window frame) {
  std::vector<Window> pending{frame};
  int asked = 0;
  while (!pending.empty() && asked < kMostWindowsAsked) {
    const Window window = pending.back();
    pending.pop_back();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
        attributes.c_class == InputOnly) {
      continue;
    }
    XClearArea(display, window, 0, 0, 0, 0, True);
    ++asked;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
      pending.insert(pending.end(), children, children + count);
    }
    if (children) XFree(children);
  }
}

// Waits until the application has repainted the redirected frame: its drawing has started and
// then paused, or the limits have passed.
void waitForRepaint(Display* display, Damage damage, int damageEventBase) {
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> lastDrawing;
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == damageEventBase + XDamageNotify) {
        XDamageSubtract(display, damage, None, None);
        lastDrawing = Clock::now();
      }
    }
    const Clock::time_point now = Clock::now();
    if (now - start >= kRepaintLimit) return;
    if (lastDrawing ? now - *lastDrawing >= kRepaintQuiet : now - start >= kFirstPaintLimit) return;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, 5);
  }
}

}  // namespace

std::unique_ptr<CapturedPixels> captureFrame(X11Display& display, Window frame, const WindowRect& rect,
                                             int pictureWidth, int pictureHeight, StripJpegEncoder& encoder) {
  Display* connection = display.get();
  XWindowAttributes attributes;
  {
    X11ErrorTrap trap(connection);
    if (!XGetWindowAttributes(connection, frame, &attributes) || trap.failed()) return nullptr;
  }
  const Area screenArea{static_cast<int>(rect.left), static_cast<int>(rect.top),
                        static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
  const Area size{0, 0, screenArea.width, screenArea.height};

  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 2;
  const bool hasComposite = XCompositeQueryExtension(connection, &eventBase, &errorBase) &&
                            XCompositeQueryVersion(connection, &major, &minor) &&
                            (major > 0 || minor >= 2);

  if (hasComposite) {
    // Kept off screen by a compositing manager: its pixmap is complete and current.
    if (auto image = readWindowPixmap(connection, frame, size, attributes, pictureWidth, pictureHeight, encoder)) {
      return image;
    }
  }
  if (isWhollyShown(display, frame, screenArea)) {
    return readDrawable(connection, display.root(), screenArea, DefaultVisual(connection, display.screen()),
                        DefaultDepth(connection, display.screen()), pictureWidth, pictureHeight, encoder);
  }
  int damageEventBase = 0;
  int damageErrorBase = 0;
  if (!hasComposite || !XDamageQueryExtension(connection, &damageEventBase, &damageErrorBase)) {
    return nullptr;
  }

  // Redirected, the frame starts from what the screen showed; the application then paints all of
  // it into the frame's own pixmap.
  X11ErrorTrap trap(connection);
  XCompositeRedirectWindow(connection, frame, CompositeRedirectAutomatic);
  if (trap.failed()) return nullptr;
  const Damage damage = XDamageCreate(connection, frame, XDamageReportNonEmpty);
  requestRepaint(connection, frame);
  XFlush(connection);
  waitForRepaint(connection, damage, damageEventBase);
  std::unique_ptr<CapturedPixels> image =
      readWindowPixmap(connection, frame, size, attributes, pictureWidth, pictureHeight, encoder);
  XCompositeUnredirectWindow(connection, frame, CompositeRedirectAutomatic);
  XDamageDestroy(connection, damage);
  XSync(connection, False);
  return image;
}

}  // namespace halvex::desktop_tools::linux_desktop
