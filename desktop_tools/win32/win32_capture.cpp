#include "desktop_tools/win32/win32_capture.h"

#include <wincodec.h>

#include "desktop_tools/tool_error.h"
#include "desktop_tools/win32/com_ref.h"

namespace halvex::desktop_tools::win32_desktop {
namespace {

constexpr ULONGLONG kMaximumPictureBytes = 1'600'000;

// The window's own rendering, 32 bits a pixel, top row first.
class WindowBitmap {
 public:
  WindowBitmap(HWND window, int width, int height) {
    HDC screen = GetDC(nullptr);
    if (!screen) return;
    memory_ = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!memory_ || !bitmap_) return;
    previous_ = SelectObject(memory_, bitmap_);
    isPainted_ = PrintWindow(window, memory_, PW_RENDERFULLCONTENT) != FALSE;
    GdiFlush();
  }
  ~WindowBitmap() {
    if (memory_ && previous_) SelectObject(memory_, previous_);
    if (bitmap_) DeleteObject(bitmap_);
    if (memory_) DeleteDC(memory_);
  }
  WindowBitmap(const WindowBitmap&) = delete;
  WindowBitmap& operator=(const WindowBitmap&) = delete;

  bool isPainted() const { return isPainted_ && bits_ != nullptr; }
  BYTE* bits() const { return static_cast<BYTE*>(bits_); }

 private:
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  void* bits_ = nullptr;
  bool isPainted_ = false;
};

void check(HRESULT result, const char* word) {
  if (FAILED(result)) throw ToolError(word);
}

}  // namespace

std::vector<std::uint8_t> captureWindowAsJpeg(HWND window, int width, int height, int pictureWidth,
                                              int pictureHeight) {
  ComRef<IWICImagingFactory> factory;
  check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, factory.outVoid()),
        "capture_failed");

  const WindowBitmap captured(window, width, height);
  if (!captured.isPainted()) throw ToolError("capture_failed");

  // Width and height are each at least 1 and their product at most 40,000,000, so the sizes fit.
  const UINT stride = static_cast<UINT>(width) * 4;
  ComRef<IWICBitmap> source;
  check(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGR, stride,
                                        stride * static_cast<UINT>(height), captured.bits(), source.out()),
        "capture_failed");
  ComRef<IWICBitmapScaler> scaler;
  check(factory->CreateBitmapScaler(scaler.out()), "capture_failed");
  check(scaler->Initialize(source.get(), pictureWidth, pictureHeight, WICBitmapInterpolationModeFant),
        "capture_failed");
  ComRef<IWICFormatConverter> picture;
  check(factory->CreateFormatConverter(picture.out()), "capture_failed");
  check(picture->Initialize(scaler.get(), GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr,
                            0.0, WICBitmapPaletteTypeCustom),
        "capture_failed");

  ComRef<IStream> stream;
  check(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()), "encode_failed");
  ComRef<IWICBitmapEncoder> encoder;
  check(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.out()), "encode_failed");
  check(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), "encode_failed");
  ComRef<IWICBitmapFrameEncode> frame;
  ComRef<IPropertyBag2> options;
  check(encoder->CreateNewFrame(frame.out(), options.out()), "encode_failed");
  check(frame->Initialize(options.get()), "encode_failed");  // the encoder's default quality
  check(frame->SetSize(pictureWidth, pictureHeight), "encode_failed");
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  check(frame->SetPixelFormat(&format), "encode_failed");
  // The scaling and conversion run here, as the encoder pulls the rows.
  if (FAILED(frame->WriteSource(picture.get(), nullptr))) throw ToolError("encode_failed");
  check(frame->Commit(), "encode_failed");
  check(encoder->Commit(), "encode_failed");

  STATSTG status{};
  if (FAILED(stream->Stat(&status, STATFLAG_NONAME)) || status.cbSize.QuadPart > kMaximumPictureBytes) {
    throw ToolError("image_too_large");
  }
  const LARGE_INTEGER start{};
  check(stream->Seek(start, STREAM_SEEK_SET, nullptr), "encode_failed");
  std::vector<std::uint8_t> jpeg(static_cast<std::size_t>(status.cbSize.QuadPart));
  ULONG read = 0;
  if (FAILED(stream->Read(jpeg.data(), static_cast<ULONG>(jpeg.size()), &read)) || read != jpeg.size()) {
    throw ToolError("encode_failed");
  }
  return jpeg;
}

}  // namespace halvex::desktop_tools::win32_desktop
