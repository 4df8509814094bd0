#pragma once

// How the workspace looks: the theme-mode choice (light, dark, following the system, one of five
// picture themes, or an uploaded wallpaper), the table of picture themes, and the appearance the
// root hands down the widget tree so that panels turn transparent over a picture.

#include <QColor>
#include <QEvent>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <optional>

class QPainter;
class QRectF;
class QWidget;

namespace halvex {

namespace theme_modes {
inline const QString kLight = QStringLiteral("浅色");
inline const QString kDark = QStringLiteral("深色");
inline const QString kSystem = QStringLiteral("跟随系统");
inline const QString kCustomWallpaper = QStringLiteral("自定义上传");
}  // namespace theme_modes

// The seed of the colour schemes under an uploaded wallpaper.
inline constexpr QRgb kCustomWallpaperSeed = 0xFF45675C;

struct PictureTheme {
  QString name;
  QString asset;   // path in the asset bundle, "assets/images/..."
  QPointF focus;   // alignment inside the covered area, -1 (left, top) .. 1 (right, bottom)
  QRgb seed;
};

// The five picture themes in the order the choices list them.
const QList<PictureTheme>& pictureThemes();
const PictureTheme* pictureTheme(const QString& name);
// The nine names offered: light, dark, system, the five pictures, the custom wallpaper.
const QStringList& appearanceChoices();

enum class ThemeModeBrightness { Light, Dark, System };
// "浅色" is light, "深色" dark; every other name, or none, follows the system.
ThemeModeBrightness brightnessOfThemeMode(const std::optional<QString>& themeMode);
// The seed that re-seeds the schemes: a picture theme's, or the custom wallpaper's; else none.
std::optional<QRgb> seedOfThemeMode(const std::optional<QString>& themeMode);

// The background picture of a choice and where it is anchored when the area crops it.
struct Backdrop {
  QImage image;
  QPointF alignment;
};

// The picture of THEME_MODE: a picture theme's image, or WALLPAPER for the custom choice when
// there is one; none otherwise.
std::optional<Backdrop> appearanceBackdrop(const std::optional<QString>& themeMode, const QImage& wallpaper);
std::optional<Backdrop> appearanceBackdrop(const std::optional<QString>& themeMode, const QWidget* context);

// The part of an image of IMAGE_SIZE that covers AREA, keeping the aspect ratio and cropping the
// overflow around ALIGNMENT.
QRectF coverSourceRect(const QSizeF& imageSize, const QSizeF& area, const QPointF& alignment);
// Paints BACKDROP over AREA, covering it, unrepeated, at full opacity with smooth filtering.
void paintBackdrop(QPainter& painter, const QRectF& area, const Backdrop& backdrop);

// The appearance carried down the widget tree: the current theme-mode name and the decoded
// custom wallpaper.
class AppAppearance {
 public:
  AppAppearance() = delete;

  // The theme-mode name of the nearest appearance at or above CONTEXT, or none.
  static std::optional<QString> of(const QWidget* context);
  // Its wallpaper image; a null image when there is none.
  static QImage imageOf(const QWidget* context);
  // COLOR itself when the current choice has no backdrop; else COLOR with its alpha replaced by
  // OPACITY, so that the picture shows through.
  static QColor panel(const QWidget* context, const QColor& color, double opacity = 0.0);
  static QColor panel(const std::optional<QString>& themeMode, const QImage& wallpaper, const QColor& color,
                      double opacity = 0.0);

  // Sets the appearance of OWNER's subtree. The subtree is told (changeEvent) only when the name
  // or the wallpaper image (another image, not equal pixels) changed.
  static void install(QWidget* owner, std::optional<QString> themeMode, QImage wallpaper);
  static QEvent::Type changeEvent();
};

}  // namespace halvex
