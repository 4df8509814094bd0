// The appearance choice: the names offered, backdrops, panel colours and when dependants hear of
// a change.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/assets.h"

namespace halvex {
namespace {

// Counts the events of type AppAppearance::changeEvent() that reach this widget. event() sees them
// before normal dispatch and still hands every event on to QWidget.
class ChangeCounter : public QWidget {
 public:
  using QWidget::QWidget;
  int changes = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == AppAppearance::changeEvent()) ++changes;
    return QWidget::event(event);
  }
};

// Each call builds a new 8x4 image, so two calls with one colour give equal pixels but separate
// images.
QImage someImage(QColor color) {
  QImage image(8, 4, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

// The choices are compared as a whole list, so their order is checked too.
TEST(AppAppearance, ChoicesListTheNineNamesInOrder) {
  EXPECT_EQ(appearanceChoices(),
            (QStringList{"浅色", "深色", "跟随系统", "花间午睡", "雨城暮色", "深海鲸影", "窗边夜游", "雪夜街灯",
                         "自定义上传"}));
  EXPECT_EQ(pictureTheme("雪夜街灯")->focus, QPointF(-0.68, -0.18));
  EXPECT_EQ(pictureTheme("雨城暮色")->seed, 0xFF65578Cu);
  // Names without a picture give nullptr, not an empty theme.
  EXPECT_EQ(pictureTheme("浅色"), nullptr);
}

// Every picture theme's asset must load and be wider than it is tall.
TEST(AppAppearance, EveryPictureThemeShipsItsPicture) {
  for (const PictureTheme& theme : pictureThemes()) {
    const QImage picture = assets::image(theme.asset);
    EXPECT_FALSE(picture.isNull()) << theme.asset.toStdString();
    EXPECT_GT(picture.width(), picture.height()) << theme.asset.toStdString();
  }
}

// Repaints are seen through the paint events an update() brings.
class PaintCounter : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(AppAppearance, ThumbnailsDecodeOffTheUiThreadAndRepaintWhoWaits) {
  const QString asset = pictureThemes().front().asset;
  PaintCounter first;
  PaintCounter second;
  first.show();
  second.show();
  // Waits for the paints caused by showing the widgets, then zeroes the counts, so any later paint
  // comes from the thumbnail's update.
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.paints > 0 && second.paints > 0; }));
  first.paints = second.paints = 0;
  // Nothing yet: the picture is decoded on a worker thread, once for both askers.
  EXPECT_FALSE(assets::thumbnail(asset, &first).has_value());
  EXPECT_FALSE(assets::thumbnail(asset, &second).has_value());
  // Both askers get repainted, though they asked for one asset.
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.paints > 0 && second.paints > 0; }));
  const std::optional<QImage> reduced = assets::thumbnail(asset, &first);
  ASSERT_TRUE(reduced.has_value());
  const QImage full = assets::image(asset);
  EXPECT_LE(reduced->width(), assets::kThumbnailBound.width());
  EXPECT_LE(reduced->height(), assets::kThumbnailBound.height());
  // The thumbnail is the full picture scaled to fit kThumbnailBound with its aspect ratio kept.
  EXPECT_EQ(reduced->size(), full.size().scaled(assets::kThumbnailBound, Qt::KeepAspectRatio));
  // A picture that is not there is answered as a null image, not waited for forever.
  const QString missing = QStringLiteral("assets/images/none.jpg");
  EXPECT_FALSE(assets::thumbnail(missing, &first).has_value());
  // With nullptr as the asker nothing is repainted, so the test polls; the answer for a missing
  // file settles as a null image.
  ASSERT_TRUE(QTest::qWaitFor([&] { return assets::thumbnail(missing, nullptr).has_value(); }));
  EXPECT_TRUE(assets::thumbnail(missing, nullptr)->isNull());
}

TEST(AppAppearance, BackdropOnlyForPicturesAndAnUploadedWallpaper) {
  const QImage wallpaper = someImage(Qt::red);
  // A picture choice yields a backdrop even with no uploaded image, and uses its own alignment.
  EXPECT_TRUE(appearanceBackdrop(QString("深海鲸影"), QImage()).has_value());
  EXPECT_EQ(appearanceBackdrop(QString("深海鲸影"), QImage())->alignment, QPointF(0.24, 0.1));
  // The upload choice has a backdrop only once an image is given, and it is then aligned at the
  // origin.
  EXPECT_FALSE(appearanceBackdrop(QString("自定义上传"), QImage()).has_value());
  ASSERT_TRUE(appearanceBackdrop(QString("自定义上传"), wallpaper).has_value());
  EXPECT_EQ(appearanceBackdrop(QString("自定义上传"), wallpaper)->alignment, QPointF(0, 0));
  // No choice, the plain modes and an unknown name have no backdrop, even with a wallpaper at
  // hand.
  for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>("浅色"),
                                             std::optional<QString>("跟随系统"), std::optional<QString>("海雾")}) {
    EXPECT_FALSE(appearanceBackdrop(none, wallpaper).has_value());
  }
}

TEST(AppAppearance, ThemeModeBrightnessAndSeed) {
  EXPECT_EQ(brightnessOfThemeMode(QString("浅色")), ThemeModeBrightness::Light);
  EXPECT_EQ(brightnessOfThemeMode(QString("深色")), ThemeModeBrightness::Dark);
  // Only the two plain modes fix the brightness; picture themes, the upload choice and unknown
  // names follow the system.
  for (const char* followsSystem : {"跟随系统", "雨城暮色", "自定义上传", "海雾"}) {
    EXPECT_EQ(brightnessOfThemeMode(QString(followsSystem)), ThemeModeBrightness::System) << followsSystem;
  }
  EXPECT_EQ(brightnessOfThemeMode(std::nullopt), ThemeModeBrightness::System);
  EXPECT_EQ(seedOfThemeMode(QString("自定义上传")), 0xFF45675Cu);
  EXPECT_EQ(seedOfThemeMode(QString("窗边夜游")), 0xFF506C99u);
  // A plain mode has no seed.
  EXPECT_FALSE(seedOfThemeMode(QString("深色")).has_value());
}

TEST(AppAppearance, PanelReplacesTheAlphaOnlyOverABackdrop) {
  // Alpha 0x80 is 128. A widget with no installed appearance gets the colour back unchanged.
  const QColor colour = QColor::fromRgba(0x80F8F8F8);
  QWidget loose;
  EXPECT_EQ(AppAppearance::panel(&loose, colour), colour);  // no appearance above

  QWidget root;
  QWidget child(&root);
  AppAppearance::install(&root, QString("花间午睡"), QImage());
  EXPECT_EQ(AppAppearance::of(&child), QString("花间午睡"));
  // Over a picture backdrop, the panel is fully transparent by default.
  EXPECT_EQ(AppAppearance::panel(&child, colour).alpha(), 0);
  // 0.14 of 255 is 35.7, rounded to 36; multiplying the existing 128 would give about 18. The rgb
  // part stays.
  EXPECT_EQ(AppAppearance::panel(&child, colour, 0.14).alpha(), 36);  // replaced, not multiplied
  EXPECT_EQ(AppAppearance::panel(&child, colour, 0.14).rgb(), colour.rgb());

  AppAppearance::install(&root, QString("自定义上传"), QImage());
  // The upload choice without an image has no backdrop, so the colour is left alone.
  EXPECT_EQ(AppAppearance::panel(&child, colour), colour);  // no wallpaper: no backdrop
  AppAppearance::install(&root, QString("自定义上传"), someImage(Qt::blue));
  EXPECT_EQ(AppAppearance::panel(&child, colour).alpha(), 0);
}

TEST(AppAppearance, DependantsHearOfNewNamesAndNewImagesOnly) {
  ChangeCounter root;
  ChangeCounter child(&root);
  const QImage wallpaper = someImage(Qt::green);
  AppAppearance::install(&root, QString("自定义上传"), wallpaper);
  EXPECT_EQ(child.changes, 1);
  // Installing the same QImage again sends nothing, while a new image with equal pixels does, so
  // images are not compared by pixel content.
  AppAppearance::install(&root, QString("自定义上传"), wallpaper);  // the same image again
  EXPECT_EQ(child.changes, 1);
  AppAppearance::install(&root, QString("自定义上传"), someImage(Qt::green));  // equal pixels, new image
  EXPECT_EQ(child.changes, 2);
  // A new name notifies, even though the image is now empty.
  AppAppearance::install(&root, QString("深色"), QImage());
  EXPECT_EQ(child.changes, 3);
}

// Picture 1920x1200. The window's ratio decides which dimension is cropped, and the focus, from -1
// to 1, places the kept part within the spare room.
TEST(AppAppearance, CoverKeepsTheFocusedPartOfAWidePicture) {
  const QSizeF picture(1920, 1200);
  // A wide, low window: the picture is cropped top and bottom around the focus's y.
  const QRectF wide = coverSourceRect(picture, QSizeF(2400, 600), QPointF(-0.68, -0.18));
  EXPECT_DOUBLE_EQ(wide.width(), 1920);
  EXPECT_DOUBLE_EQ(wide.height(), 480);
  EXPECT_NEAR(wide.top(), (1200 - 480) * 0.41, 1e-9);
  // A narrow, tall one: cropped at the sides, the left part kept for x = -0.68.
  const QRectF tall = coverSourceRect(picture, QSizeF(600, 1200), QPointF(-0.68, -0.18));
  EXPECT_DOUBLE_EQ(tall.height(), 1200);
  EXPECT_DOUBLE_EQ(tall.width(), 600);
  EXPECT_NEAR(tall.left(), (1920 - 600) * 0.16, 1e-9);
  EXPECT_LT(tall.left(), (1920 - 600) / 2.0);
}

}  // namespace
}  // namespace halvex
