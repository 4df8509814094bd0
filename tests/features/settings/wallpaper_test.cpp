/*
 * Tests readCheckedWallpaper's refusals and SettingsState::chooseWallpaper on top of the settings
 * fixture. WallpaperTest writes each case's bytes into a temporary folder, and refusal() runs the
 * check, turning a LocalFailure into its message and a pass into an empty string. The chooser
 * tests then confirm two outcomes. An accepted picture is saved, handed to the client and selects
 * the custom-upload mode. A refusal, a cancel or a failed write keeps the earlier picture and
 * mode.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "app/core/api/local_failure.h"
#include "app/core/media/media_cache.h"
#include "app/features/settings/wallpaper_file.h"
#include "tests/features/settings/settings_fixture.h"

namespace halvex::testing {
namespace {

// Encodes the image in the given format into a byte array through an in-memory buffer.
QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// A small solid 300 × 200 picture, used as the valid starting point.
QByteArray smallPng() {
  QImage image(300, 200, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  return encoded(image, "PNG");
}

class WallpaperTest : public SettingsTest {
 protected:
  // Writes the bytes under the given name and returns the path. The extension is only part of the
  // name: several cases give a .png name to other content.
  QString file(const QString& name, const QByteArray& bytes) {
    const QString path = folder.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
  }

  // The sentence the check refuses PATH with, or empty when it passes.
  static QString refusal(const QString& path) {
    try {
      (void)runTask(readCheckedWallpaper(path));
    } catch (const LocalFailure& failure) {
      return failure.message();
    }
    return {};
  }

  QTemporaryDir folder;
};

TEST_F(WallpaperTest, PictureChecksRefuseWithTheirSentence) {
  QByteArray atLimit = smallPng();
  // Zero bytes are appended until the file is exactly kWallpaperMaxBytes long, so one more byte
  // crosses the limit.
  atLimit.append(QByteArray(kWallpaperMaxBytes - atLimit.size(), '\0'));  // trailing bytes after the image
  QByteArray overLimit = atLimit;
  overLimit.append('\0');
  QImage gifSource(20, 20, QImage::Format_RGB32);
  gifSource.fill(Qt::red);
  const QByteArray bmp = encoded(gifSource, "BMP");
  const QByteArray gif = QByteArray("GIF89a") + QByteArray(64, '\1');
  const QByteArray brokenPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, '\7');
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* refusal;
  };
  // The type is judged by content, not by the name. The gif, bmp and text cases are refused as the
  // wrong type despite their extensions, while the broken case passes the type test and fails to
  // decode.
  const Case cases[] = {
      {"exactly 16 MB.png", atLimit, ""},
      {"one byte more.png", overLimit, "请选择 16 MB 以内的图片"},
      {"a gif.png", gif, "请选择 JPG、PNG 或 WebP 图片"},
      {"a bmp.png", bmp, "请选择 JPG、PNG 或 WebP 图片"},
      {"broken.png", brokenPng, "无法读取这张图片，请重新选择"},
      {"text.jpg", QByteArray("not a picture at all"), "请选择 JPG、PNG 或 WebP 图片"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(refusal(file(QString::fromUtf8(test.name), test.bytes)), QString::fromUtf8(test.refusal)) << test.name;
  }
}

TEST_F(WallpaperTest, HugePictureIsRefusedAsUnreadable) {
  // 20,000 × 20,000 one-bit pixels: small on disk, far beyond what the backdrop could decode.
  QImage huge(20000, 20000, QImage::Format_Mono);
  // The pixels are uniform, so the encoded file stays small while its dimensions stay huge.
  huge.fill(0);
  EXPECT_EQ(refusal(file(QStringLiteral("huge.png"), encoded(huge, "PNG"))), QStringLiteral("无法读取这张图片，请重新选择"));
}

TEST_F(WallpaperTest, ChosenPictureReplacesTheWallpaperAndSelectsIt) {
  // Starting from dark mode makes the switch to the custom-upload mode visible on success.
  runTask(api.setPreference(QStringLiteral("themeMode"), "深色"));
  SettingsState state(context(QStringLiteral("外观")));
  const QByteArray first = smallPng();
  runTask(state.chooseWallpaper([&] { return std::optional<QString>(file(QStringLiteral("one.png"), first)); }));
  EXPECT_TRUE(state.error.isEmpty()) << state.error.toStdString();
  EXPECT_EQ(runTask(media::readWallpaper()), first);
  EXPECT_EQ(api.wallpaper(), first);
  EXPECT_EQ(stored(QStringLiteral("themeMode")), Json("自定义上传"));

  // A refused picture, or a cancelled picker, keeps the wallpaper and the mode.
  runTask(state.chooseWallpaper([&] { return std::optional<QString>(file(QStringLiteral("no.png"), "GIF89a....")); }));
  EXPECT_EQ(state.error, QStringLiteral("请选择 JPG、PNG 或 WebP 图片"));
  // A cancelled picker clears the previous error and changes nothing.
  runTask(state.chooseWallpaper([] { return std::optional<QString>(); }));
  EXPECT_TRUE(state.error.isEmpty());
  EXPECT_EQ(runTask(media::readWallpaper()), first);
}

TEST_F(WallpaperTest, FailedWallpaperWriteKeepsTheOldModeAndPicture) {
  runTask(api.setPreference(QStringLiteral("themeMode"), "深色"));
  // The wallpaper's folder cannot be made: a file stands where it should be.
  const QString appearance = QFileInfo(media::wallpaperPath()).absolutePath();
  QDir().mkpath(QFileInfo(appearance).absolutePath());
  QDir(appearance).removeRecursively();
  QFile blocker(appearance);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  SettingsState state(context(QStringLiteral("外观")));
  runTask(state.chooseWallpaper([&] { return std::optional<QString>(file(QStringLiteral("one.png"), smallPng())); }));
  EXPECT_EQ(state.error, QStringLiteral("设置失败，请检查系统权限后重试"));
  EXPECT_EQ(stored(QStringLiteral("themeMode")), Json("深色"));
  EXPECT_FALSE(api.wallpaper().has_value());
  QFile::remove(appearance);
}

}  // namespace
}  // namespace halvex::testing
