/*
 * Loads SVG icons from the asset bundle once per name, renders them tinted into images cached by
 * name, colour and pixel size, and draws those images centred at the painter's device pixel ratio.
 * The tint replaces currentColor in the document text with the opaque colour, and the colour's
 * alpha is applied as painter opacity, so colours differing only in alpha share one render. Both
 * caches are function-local statics guarded by one mutex, which exists and render take. The widget
 * only stores name, colour and size and draws through the static paint.
 */
#include "app/core/widgets/app_icon.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

#include "app/core/theme/assets.h"

namespace halvex {

namespace {

QString iconAsset(const QString& name) { return QStringLiteral("assets/icons/") + name + QStringLiteral(".svg"); }

// The document of NAME, read once; empty when the icon set has no such icon.
const QByteArray& iconDocument(const QString& name) {
  // A miss is stored as an empty document, so a missing icon warns only once and is never looked
  // for on disk again.
  static QHash<QString, QByteArray> documents;
  auto it = documents.find(name);
  if (it == documents.end()) {
    QByteArray document;
    QFile file(assets::path(iconAsset(name)));
    if (file.open(QIODevice::ReadOnly)) {
      document = file.readAll();
    } else {
      qWarning("AppIcon: the icon set has no icon \"%s\"", qPrintable(name));
    }
    it = documents.insert(name, document);
  }
  return *it;
}

struct RenderKey {
  QString name;
  QRgb rgb;
  int pixels;
  bool operator==(const RenderKey& other) const = default;
};

// Found through argument-dependent lookup when QHash hashes a RenderKey; it uses all three fields,
// as operator== does.
size_t qHash(const RenderKey& key, size_t seed = 0) { return qHashMulti(seed, key.name, key.rgb, key.pixels); }

// Pictures prepared on worker threads draw icons too.
QMutex& iconMutex() {
  static QMutex mutex;
  return mutex;
}

}  // namespace

// No colour and no label, so the icon takes the icon theme's colour.
AppIcon::AppIcon(QString name, double size, QWidget* parent)
    : AppIcon(std::move(name), std::nullopt, std::nullopt, size, parent) {}

AppIcon::AppIcon(QString name, std::optional<QColor> color, std::optional<QString> semanticLabel, double size,
                 QWidget* parent)
    : QWidget(parent), name_(std::move(name)), color_(std::move(color)), size_(size) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Fractional sizes round up so the widget never clips the icon: a size of 20.5 gives a 21 × 21
  // widget.
  const int pixels = static_cast<int>(std::ceil(size_));
  setFixedSize(pixels, pixels);
  setSemanticLabel(std::move(semanticLabel));
}

void AppIcon::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  update();
}

void AppIcon::setColor(std::optional<QColor> color) {
  color_ = std::move(color);
  update();
}

void AppIcon::setIconSize(double size) {
  size_ = size;
  const int pixels = static_cast<int>(std::ceil(size_));
  setFixedSize(pixels, pixels);
  update();
}

void AppIcon::setSemanticLabel(std::optional<QString> label) {
  // Without a label the accessible name is cleared to an empty string.
  setAccessibleName(label.value_or(QString()));
}

QColor AppIcon::resolveColor(const std::optional<QColor>& own, const IconThemeData& iconTheme) {
  // Example: own colour unset, theme colour at alpha 0.8 and theme opacity 0.5 give alpha 0.4.
  QColor color = own ? *own : iconTheme.color.value_or(QColor::fromRgba(0xFF000000));
  color.setAlphaF(color.alphaF() * iconTheme.opacity.value_or(1.0));
  return color;
}

QColor AppIcon::resolvedColor() const { return resolveColor(color_, AppTheme::of(this).iconTheme); }

QSize AppIcon::sizeHint() const {
  const int pixels = static_cast<int>(std::ceil(size_));
  return {pixels, pixels};
}

bool AppIcon::exists(const QString& name) {
  const QMutexLocker lock(&iconMutex());
  return !iconDocument(name).isEmpty();
}

QImage AppIcon::render(const QString& name, QRgb rgb, int pixels) {
  const QMutexLocker lock(&iconMutex());
  static QHash<RenderKey, QImage> renders;
  // The alpha bits are masked off the key, so the same colour at different alphas shares one
  // cached entry.
  const RenderKey key{name, rgb & 0x00FFFFFFu, pixels};
  if (auto it = renders.constFind(key); it != renders.constEnd()) return *it;

  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const QByteArray& document = iconDocument(name);
  if (!document.isEmpty()) {
    // The tint is the drawing's current colour; its alpha is applied when the render is drawn.
    QByteArray tinted = document;
    // Every occurrence of currentColor in the text becomes #rrggbb, so the parts drawn in it take
    // the tint while other colours in the document stay as they are.
    tinted.replace("currentColor", QColor(rgb).name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(tinted);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
  }
  // Icons come in a few sizes and colours; a full cache means a screen is cycling through
  // colours (an animation), and starting afresh is cheaper than tracking use.
  if (renders.size() > 512) renders.clear();
  renders.insert(key, image);
  return image;
}

void AppIcon::paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, double size) {
  // Fully transparent colours and non-positive sizes draw nothing and never reach the render
  // cache.
  if (color.alpha() == 0 || size <= 0) return;
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Rendered in device pixels so the icon stays sharp: 24 logical pixels at ratio 1.5 render at
  // 36, and never below 1.
  const int pixels = std::max(1, static_cast<int>(std::lround(size * ratio)));
  QImage image = render(name, color.rgb(), pixels);
  // With the ratio set, the image counts as size × size logical pixels and fills the target
  // rectangle at native resolution.
  image.setDevicePixelRatio(ratio);
  const QRectF target(rect.center().x() - size / 2.0, rect.center().y() - size / 2.0, size, size);
  painter.save();
  // The colour's alpha multiplies whatever opacity the painter already has.
  painter.setOpacity(painter.opacity() * color.alphaF());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image);
  painter.restore();
}

void AppIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The icon is centred in the whole widget at its unrounded size.
  paint(painter, QRectF(rect()), name_, resolvedColor(), size_);
}

}  // namespace halvex
