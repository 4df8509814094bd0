#pragma once

// A picture of the whole primary screen for the `screenshot` step, as JPEG bytes at most 1600
// pixels on the longer side. On Linux the X11 root window through Qt's xcb platform; on Windows
// the primary screen through Windows PowerShell. Where no screen can be captured (no display, a
// platform without screens) the capture refuses.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QImage>
#include <memory>

namespace halvex::tasks {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  virtual QCoro::Task<QByteArray> capturePrimary() = 0;
};

std::shared_ptr<ScreenCapture> platformScreenCapture();

// The primary screen of the running Qt application, when it runs on X11.
class QtScreenCapture : public ScreenCapture {
 public:
  QCoro::Task<QByteArray> capturePrimary() override;
};

class PowerShellScreenCapture : public ScreenCapture {
 public:
  QCoro::Task<QByteArray> capturePrimary() override;
  static QString script();
};

// IMAGE scaled to at most 1600 pixels on its longer side and encoded as JPEG; refused when
// nothing usable comes out or its Base64 form would pass 2,200,000 characters.
QByteArray encodeScreenImage(const QImage& image);

}  // namespace halvex::tasks
