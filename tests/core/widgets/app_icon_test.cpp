// Icons: every name in the icon set draws, the tint reaches the drawing with its alpha, and the
// colour falls back to the icon theme and then to black.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QPainter>

#include "app/core/theme/assets.h"
#include "app/core/widgets/app_icon.h"

namespace halvex {
namespace {

QImage paintIcon(const QString& name, const QColor& color, double size) {
  QImage image(static_cast<int>(size), static_cast<int>(size), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  AppIcon::paint(painter, QRectF(0, 0, size, size), name, color, size);
  painter.end();
  return image;
}

TEST(AppIcon, ColourAlphaIsMultipliedByTheIconThemesOpacity) {
  IconThemeData halfOpaque;
  halfOpaque.opacity = 0.5;
  EXPECT_EQ(AppIcon::resolveColor(QColor::fromRgba(0x80FF0000), halfOpaque).rgba(), 0x40FF0000u);

  IconThemeData tinted;
  tinted.color = QColor::fromRgba(0xFF123456);
  EXPECT_EQ(AppIcon::resolveColor(std::nullopt, tinted).rgba(), 0xFF123456u);
  EXPECT_EQ(AppIcon::resolveColor(QColor::fromRgba(0xFF00FF00), tinted).rgba(), 0xFF00FF00u);
  EXPECT_EQ(AppIcon::resolveColor(std::nullopt, IconThemeData{}).rgba(), 0xFF000000u);
}

TEST(AppIcon, WidgetWithoutColourTakesTheIconThemeOfItsPlace) {
  QWidget root;
  AppTheme theme;
  theme.iconTheme.color = QColor::fromRgba(0xFF202020);
  theme.iconTheme.opacity = 0.5;
  AppTheme::install(&root, theme);
  AppIcon icon(QStringLiteral("x"), 16, &root);
  EXPECT_EQ(icon.resolvedColor().rgba(), 0x80202020u);
  EXPECT_EQ(icon.sizeHint(), QSize(16, 16));

  AppIcon loose(QStringLiteral("x"), 13);
  EXPECT_EQ(loose.resolvedColor().rgba(), 0xFF000000u);
}

TEST(AppIcon, TintIsTheDrawingsCurrentColourWithItsAlpha) {
  // "minus" is one horizontal stroke through the middle of the 24-unit square.
  const QImage opaque = paintIcon(QStringLiteral("minus"), QColor::fromRgba(0xFFFF0000), 48);
  const QColor middle = opaque.pixelColor(24, 24);
  EXPECT_EQ(middle.rgba(), 0xFFFF0000u);
  EXPECT_EQ(opaque.pixelColor(24, 6).alpha(), 0);  // nothing above the stroke

  const QImage translucent = paintIcon(QStringLiteral("minus"), QColor::fromRgba(0x40FF0000), 48);
  const QColor faint = translucent.pixelColor(24, 24);
  EXPECT_NEAR(faint.alpha(), 0x40, 1);
  EXPECT_EQ(faint.red(), 255);
  EXPECT_EQ(faint.green(), 0);
}

TEST(AppIcon, EveryIconOfTheSetDrawsSomething) {
  int icons = 0;
  for (QDirIterator it(assets::path(QStringLiteral("assets/icons")), {QStringLiteral("*.svg")}); it.hasNext();) {
    const QString name = QFileInfo(it.next()).completeBaseName();
    const QImage image = paintIcon(name, Qt::black, 24);
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y) {
      for (int x = 0; x < image.width() && !drawn; ++x) drawn = image.pixelColor(x, y).alpha() > 0;
    }
    EXPECT_TRUE(drawn) << name.toStdString();
    ++icons;
  }
  EXPECT_GT(icons, 80);
  // The names the system uses that the Lucide set lacks are drawn by us.
  for (const char* own : {"halvex-mark", "window-maximize", "window-restore", "dots", "stop", "browser-inbox", "audio"}) {
    EXPECT_TRUE(AppIcon::exists(QString::fromLatin1(own))) << own;
  }
}

TEST(AppIcon, RendersAreCachedPerNameColourAndSize) {
  const QImage first = AppIcon::render(QStringLiteral("check"), 0xFF00AA00, 32);
  EXPECT_EQ(AppIcon::render(QStringLiteral("check"), 0xFF00AA00, 32).cacheKey(), first.cacheKey());
  EXPECT_NE(AppIcon::render(QStringLiteral("check"), 0xFF0000AA, 32).cacheKey(), first.cacheKey());
  EXPECT_NE(AppIcon::render(QStringLiteral("check"), 0xFF00AA00, 16).cacheKey(), first.cacheKey());
}

TEST(AppIcon, UnknownNameDrawsNothingAndKeepsItsSize) {
  EXPECT_FALSE(AppIcon::exists(QStringLiteral("no-such-icon")));
  const QImage image = paintIcon(QStringLiteral("no-such-icon"), Qt::black, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(image.pixelColor(x, y).alpha(), 0);
  }
}

}  // namespace
}  // namespace halvex
