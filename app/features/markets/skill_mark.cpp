/*
 * Turns skill icon texts into small images and paints the rounded skill mark from them.
 * decodeSkillIcon checks the "data:image/" prefix and caps, base64-decodes the part after the last
 * comma, and reads a reduced image. cachedSkillIcon remembers the result per icon text, including
 * null results. paintSkillMark fills a clipped rounded square with the primary colour, then draws
 * a centre-cropped icon or the name's first grapheme. SkillMark is a fixed 42 × 42 widget that
 * paints the same mark with its own opacity.
 */
#include "app/features/markets/skill_mark.h"

#include <QBuffer>
#include <QCache>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include "app/core/theme/app_theme.h"

namespace halvex {

namespace {

constexpr int kMarkSide = 42;
// About 1.5 MB of image bytes: far above any icon, far below what could hurt to decode.
constexpr qsizetype kMaxIconText = 2 * 1024 * 1024;
// Images declaring a side larger than this are refused before any pixel is decoded.
constexpr int kMaxImageSide = 4096;

}  // namespace

QImage decodeSkillIcon(const QString& icon) {
  // The prefix and length checks come before any decoding work.
  if (!icon.startsWith(QLatin1String("data:image/")) || icon.size() > kMaxIconText) return {};
  const qsizetype comma = icon.lastIndexOf(QLatin1Char(','));
  if (comma < 0) return {};
  const auto decoded =
      QByteArray::fromBase64Encoding(icon.mid(comma + 1).trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) return {};
  QByteArray bytes = decoded.decoded;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // size() reads only the image header, so the side cap applies before the image is read.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxImageSide || size.height() > kMaxImageSide) return {};
  // Decoded reduced: the mark never shows more than twice its side.
  const int target = 2 * kMarkSide;
  // Scaling by expanding makes the shorter side 84 while keeping the aspect ratio. For example,
  // 400 × 200 becomes 168 × 84. Smaller images are read as they are.
  if (size.width() > target || size.height() > target) reader.setScaledSize(size.scaled(target, target, Qt::KeepAspectRatioByExpanding));
  QImage image = reader.read();
  return image;
}

QImage cachedSkillIcon(const QString& icon) {
  if (icon.isEmpty()) return {};
  struct Entry {
    QImage image;
  };
  // Holds up to 512 entries of cost 1 each. Failed decodes are stored too, as null images, so a
  // bad icon is not decoded again on every repaint.
  static QCache<QString, Entry> cache(512);
  if (Entry* found = cache.object(icon)) return found->image;
  auto* entry = new Entry{decodeSkillIcon(icon)};
  const QImage image = entry->image;
  cache.insert(icon, entry);
  return image;
}

QString skillLetter(const QString& name) {
  if (name.isEmpty()) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
  const qsizetype end = finder.toNextBoundary();
  // Cuts at the first grapheme boundary, so a combining sequence or emoji stays whole. If no
  // boundary is found, one code unit is used.
  return name.left(end > 0 ? end : 1);
}

void paintSkillMark(QPainter& painter, const QRectF& box, const QString& name, const QString& icon,
                    const QWidget* context, double opacity) {
  const ColorScheme& scheme = AppTheme::of(context).colorScheme;
  painter.save();
  painter.setOpacity(painter.opacity() * opacity);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath rounded;
  rounded.addRoundedRect(box, 10, 10);
  // Clipping to the rounded path also rounds the image's corners.
  painter.setClipPath(rounded, Qt::IntersectClip);
  painter.fillRect(box, scheme.primary());
  const QImage image = cachedSkillIcon(icon);
  if (!image.isNull()) {
    // Draws the centred square crop of the image, so a non-square icon fills the mark without
    // stretching.
    const double side = std::min(image.width(), image.height());
    painter.drawImage(box, image, QRectF((image.width() - side) / 2, (image.height() - side) / 2, side, side));
  } else {
    QFont font = AppTheme::of(context).font(TextStyle{.size = 18, .weight = 600});
    painter.setFont(font);
    painter.setPen(scheme.onPrimary());
    painter.drawText(box, Qt::AlignCenter, skillLetter(name));
  }
  painter.restore();
}

SkillMark::SkillMark(QString name, QString icon, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), icon_(std::move(icon)) {
  setObjectName(QStringLiteral("skillMark"));
  setFixedSize(kMarkSide, kMarkSide);
}

void SkillMark::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

void SkillMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSkillMark(painter, QRectF(rect()), name_, icon_, this, opacity_);
}

}  // namespace halvex
