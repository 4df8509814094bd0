/*
 * Resolves a theme-mode choice into a backdrop picture and panel colours, and carries the current
 * choice and wallpaper down the widget tree. install stores an immutable AppearanceValue under
 * kAppearanceKey through the inherited helpers and notifies the subtree with changeEvent. of,
 * imageOf and panel look up the nearest value at or above a widget. Picture themes come from one
 * static table, which pictureTheme and appearanceChoices both read, so their names and order stay
 * in step; painting crops a backdrop to cover an area through coverSourceRect.
 */
#include "app/core/theme/app_appearance.h"

#include <QPainter>
#include <QRectF>
#include <QWidget>
#include <memory>

#include "app/core/theme/assets.h"
#include "app/core/theme/color_scheme.h"
#include "app/core/theme/inherited.h"

namespace halvex {

namespace {

// The key under which install stores the value and appearanceAt finds it; install also reads the
// owner's own property by this name directly.
constexpr const char* kAppearanceKey = "halvex.appearance";

// Reached through a shared pointer to const, so a value a widget has read never changes under it;
// a new choice replaces the whole value.
struct AppearanceValue {
  std::optional<QString> themeMode;
  QImage wallpaper;
};

// Null when no widget at or above CONTEXT installed a value, which each public reader turns into
// its empty answer.
std::shared_ptr<const AppearanceValue> appearanceAt(const QWidget* context) {
  return inherited::find<AppearanceValue>(context, kAppearanceKey);
}

}  // namespace

// Built on first call; the returned reference, and the pointers pictureTheme hands out into it,
// stay valid for the rest of the process.
const QList<PictureTheme>& pictureThemes() {
  static const QList<PictureTheme> themes = {
      {QStringLiteral("花间午睡"), QStringLiteral("assets/images/theme-flower-nap.jpg"), {0.35, -0.2}, 0xFF30655E},
      {QStringLiteral("雨城暮色"), QStringLiteral("assets/images/theme-rain-city.jpg"), {-0.28, 0.18}, 0xFF65578C},
      {QStringLiteral("深海鲸影"), QStringLiteral("assets/images/theme-deep-whale.jpg"), {0.24, 0.1}, 0xFF236982},
      {QStringLiteral("窗边夜游"), QStringLiteral("assets/images/theme-night-gaming.jpg"), {0.35, -0.12}, 0xFF506C99},
      {QStringLiteral("雪夜街灯"), QStringLiteral("assets/images/theme-snow-lights.jpg"), {-0.68, -0.18}, 0xFF775566},
  };
  return themes;
}

// Exact-name search over the table; null for the plain modes, the custom choice and any unknown
// name.
const PictureTheme* pictureTheme(const QString& name) {
  for (const PictureTheme& theme : pictureThemes()) {
    if (theme.name == name) return &theme;
  }
  return nullptr;
}

// The plain modes first, then the picture themes in table order, then the custom wallpaper.
const QStringList& appearanceChoices() {
  static const QStringList choices = [] {
    QStringList names = {theme_modes::kLight, theme_modes::kDark, theme_modes::kSystem};
    for (const PictureTheme& theme : pictureThemes()) names << theme.name;
    names << theme_modes::kCustomWallpaper;
    return names;
  }();
  return choices;
}

ThemeModeBrightness brightnessOfThemeMode(const std::optional<QString>& themeMode) {
  if (themeMode == theme_modes::kLight) return ThemeModeBrightness::Light;
  if (themeMode == theme_modes::kDark) return ThemeModeBrightness::Dark;
  return ThemeModeBrightness::System;
}

// A picture theme is matched before the custom name, and the plain modes fall through to nullopt,
// so only the backdrop choices re-seed the schemes.
std::optional<QRgb> seedOfThemeMode(const std::optional<QString>& themeMode) {
  if (!themeMode) return std::nullopt;
  if (const PictureTheme* picture = pictureTheme(*themeMode)) return picture->seed;
  if (*themeMode == theme_modes::kCustomWallpaper) return kCustomWallpaperSeed;
  return std::nullopt;
}

std::optional<Backdrop> appearanceBackdrop(const std::optional<QString>& themeMode, const QImage& wallpaper) {
  if (!themeMode) return std::nullopt;
  if (const PictureTheme* picture = pictureTheme(*themeMode)) {
    return Backdrop{assets::image(picture->asset), picture->focus};
  }
  // The custom choice yields a backdrop only once a wallpaper is decoded; without one it acts like
  // a plain mode, and panel keeps colours opaque.
  if (*themeMode == theme_modes::kCustomWallpaper && !wallpaper.isNull()) {
    return Backdrop{wallpaper, QPointF(0, 0)};
  }
  return std::nullopt;
}

std::optional<Backdrop> appearanceBackdrop(const std::optional<QString>& themeMode, const QWidget* context) {
  return appearanceBackdrop(themeMode, AppAppearance::imageOf(context));
}

// Scale is the larger ratio, so the scaled image covers the whole area. Example: image 2000x1000,
// area 500x500, alignment (0.35, 0): scale = max(0.25, 0.5) = 0.5, source 1000x1000, x =
// (2000-1000)*1.35/2 = 675, y = 0.
QRectF coverSourceRect(const QSizeF& imageSize, const QSizeF& area, const QPointF& alignment) {
  // An empty size would divide by zero, so the whole image is returned instead.
  if (imageSize.isEmpty() || area.isEmpty()) return QRectF(QPointF(0, 0), imageSize);
  const double scale = std::max(area.width() / imageSize.width(), area.height() / imageSize.height());
  const QSizeF source(area.width() / scale, area.height() / scale);
  // Alignment -1 puts the source at the image's start, 1 at its end, 0 centres it.
  const double x = (imageSize.width() - source.width()) * (alignment.x() + 1.0) / 2.0;
  const double y = (imageSize.height() - source.height()) * (alignment.y() + 1.0) / 2.0;
  return QRectF(QPointF(x, y), source);
}

void paintBackdrop(QPainter& painter, const QRectF& area, const Backdrop& backdrop) {
  if (backdrop.image.isNull() || area.isEmpty()) return;
  // Save and restore keep the smooth-filtering hint out of the caller's later drawing.
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(area, backdrop.image, coverSourceRect(backdrop.image.size(), area.size(), backdrop.alignment));
  painter.restore();
}

std::optional<QString> AppAppearance::of(const QWidget* context) {
  const auto value = appearanceAt(context);
  return value ? value->themeMode : std::nullopt;
}

QImage AppAppearance::imageOf(const QWidget* context) {
  const auto value = appearanceAt(context);
  return value ? value->wallpaper : QImage();
}

// A picture-theme choice decodes its picture through assets::image on first use here. OPACITY is
// clamped to 0..1 by withAlpha; the default 0 makes panels fully transparent over the picture.
QColor AppAppearance::panel(const std::optional<QString>& themeMode, const QImage& wallpaper, const QColor& color,
                            double opacity) {
  if (!appearanceBackdrop(themeMode, wallpaper)) return color;
  return withAlpha(color, opacity);
}

QColor AppAppearance::panel(const QWidget* context, const QColor& color, double opacity) {
  const auto value = appearanceAt(context);
  // Without an installed appearance COLOR comes back unchanged.
  if (!value) return color;
  return panel(value->themeMode, value->wallpaper, color, opacity);
}

// Compares with the value set on OWNER itself, not an inherited one. The same name and the same
// image cacheKey return early, so the subtree is not woken; anything else stores a new value and
// notifies.
void AppAppearance::install(QWidget* owner, std::optional<QString> themeMode, QImage wallpaper) {
  const QVariant existing = owner->property(kAppearanceKey);
  if (existing.isValid()) {
    const auto current = existing.value<std::shared_ptr<const AppearanceValue>>();
    if (current && current->themeMode == themeMode && current->wallpaper.cacheKey() == wallpaper.cacheKey()) {
      return;
    }
  }
  inherited::set<AppearanceValue>(owner, kAppearanceKey,
                                  std::make_shared<const AppearanceValue>(AppearanceValue{themeMode, wallpaper}));
  inherited::notifySubtree(owner, changeEvent());
}

// Registered once on first call, so every call returns the same type for receivers to compare
// against.
QEvent::Type AppAppearance::changeEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace halvex
