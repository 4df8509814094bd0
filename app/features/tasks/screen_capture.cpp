/*
 * Captures the primary screen as JPEG bytes. platformScreenCapture picks the PowerShell capture on
 * Windows and the Qt grab elsewhere. Both paths scale the image so its longest side is at most
 * 1600 pixels and reject an image whose base64 form would exceed kMostBase64. Every failure throws
 * the same LocalFailure, so callers cannot tell the causes apart.
 */
#include "app/features/tasks/screen_capture.h"

#include <qcoro/qcoroprocess.h>

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "app/core/api/local_failure.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/process_start.h"

namespace halvex::tasks {
namespace {

constexpr int kLongestSide = 1600;
// Limit on the base64 text of the image, in characters; the PowerShell path checks its raw output
// against it as well.
constexpr qsizetype kMostBase64 = 2200000;

LocalFailure captureFailed() { return LocalFailure(QStringLiteral("截屏失败或图片过大")); }

// Padded base64 length: for example, 10 bytes give (12 / 3) * 4 = 16 characters.
qsizetype base64Length(qsizetype bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace

std::shared_ptr<ScreenCapture> platformScreenCapture() {
#ifdef Q_OS_WIN
  return std::make_shared<PowerShellScreenCapture>();
#else
  return std::make_shared<QtScreenCapture>();
#endif
}

QByteArray encodeScreenImage(const QImage& image) {
  if (image.isNull() || image.width() < 1 || image.height() < 1) throw captureFailed();
  // For example, 3200×1800 gives scale 0.5 and 1600×900; 800×600 gives scale 1.0, and the image is
  // kept unscaled.
  const double scale = std::min(1.0, double(kLongestSide) / std::max(image.width(), image.height()));
  const int width = std::max(1, int(std::lround(image.width() * scale)));
  const int height = std::max(1, int(std::lround(image.height() * scale)));
  const QImage scaled =
      scale < 1.0 ? image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : image;
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  // The encoder's default quality.
  QImageWriter writer(&buffer, "jpeg");
  // Converted to RGB32 first so that JPEG, which has no alpha, gets a plain colour image; empty
  // output also counts as failure.
  if (!writer.write(scaled.convertToFormat(QImage::Format_RGB32)) || jpeg.isEmpty()) throw captureFailed();
  if (base64Length(jpeg.size()) > kMostBase64) throw captureFailed();
  return jpeg;
}

QCoro::Task<QByteArray> QtScreenCapture::capturePrimary() {
  // Only the xcb platform grabs the real screen; offscreen and minimal platforms have none.
  if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) throw captureFailed();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) throw captureFailed();
  // Window 0 is the root window: the whole screen.
  const QPixmap picture = screen->grabWindow(0);
  co_return encodeScreenImage(picture.toImage());
}

// Repeats encodeScreenImage's scaling in .NET and writes the JPEG as base64 to standard output
// without a newline. Each object is disposed in finally blocks, whether or not a step fails.
QString PowerShellScreenCapture::script() {
  return QStringLiteral(
      "$ErrorActionPreference = 'Stop'\n"
      "Add-Type -AssemblyName System.Windows.Forms, System.Drawing\n"
      "$bounds = [System.Windows.Forms.Screen]::PrimaryScreen.Bounds\n"
      "$bitmap = New-Object System.Drawing.Bitmap $bounds.Width, $bounds.Height\n"
      "try {\n"
      "  $graphics = [System.Drawing.Graphics]::FromImage($bitmap)\n"
      "  try { $graphics.CopyFromScreen($bounds.Location, [System.Drawing.Point]::Empty, $bounds.Size) }\n"
      "  finally { $graphics.Dispose() }\n"
      "  $scale = [Math]::Min(1.0, 1600 / [Math]::Max($bounds.Width, $bounds.Height))\n"
      "  $width = [Math]::Max(1, [int][Math]::Round($bounds.Width * $scale))\n"
      "  $height = [Math]::Max(1, [int][Math]::Round($bounds.Height * $scale))\n"
      "  $scaled = New-Object System.Drawing.Bitmap $bitmap, $width, $height\n"
      "  try {\n"
      "    $stream = New-Object System.IO.MemoryStream\n"
      "    try {\n"
      "      $scaled.Save($stream, [System.Drawing.Imaging.ImageFormat]::Jpeg)\n"
      "      [Console]::Out.Write([Convert]::ToBase64String($stream.ToArray()))\n"
      "    } finally { $stream.Dispose() }\n"
      "  } finally { $scaled.Dispose() }\n"
      "} finally { $bitmap.Dispose() }\n");
}

QCoro::Task<QByteArray> PowerShellScreenCapture::capturePrimary() {
  const QString root = qEnvironmentVariable("SystemRoot");
  if (root.trimmed().isEmpty()) throw captureFailed();
  QProcess process;
  process.setProgram(
      QDir::toNativeSeparators(paths::join(root, QStringLiteral("System32/WindowsPowerShell/v1.0/powershell.exe"))));
  process.setArguments({QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-WindowStyle"),
                        QStringLiteral("Hidden"), QStringLiteral("-Command"), script()});
  process.setStandardInputFile(QProcess::nullDevice());
  process.start();
  const bool started = co_await processStarted(process);
  const std::chrono::milliseconds limit(60000);
  bool finished = false;
  // Waits at most 60 seconds. A process that did not start or did not finish in that time is
  // killed, and the capture fails.
  if (started) finished = co_await qCoro(process).waitForFinished(limit);
  if (!finished) {
    process.kill();
    throw captureFailed();
  }
  const QByteArray output = process.readAllStandardOutput().trimmed();
  // The output size is checked before decoding, so oversized text is never decoded.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || output.size() > kMostBase64) {
    throw captureFailed();
  }
  // With AbortOnBase64DecodingErrors, malformed output fails the capture instead of decoding only
  // part of the image.
  auto decoded = QByteArray::fromBase64Encoding(output, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) throw captureFailed();
  co_return decoded.decoded;
}

}  // namespace halvex::tasks
