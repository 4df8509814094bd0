/*
 * Draws the appearance page: a rounded box holding a miniature workspace in the gallery's mode,
 * the heading "全部主题", and a grid of ModeTile widgets, one for each entry of appearanceChoices().
 * The workspace sample and its scaled, clipped preview come from the shared previewPictures()
 * store, which returns nothing until a picture is ready and then repaints the widget that waited
 * for it. Tile thumbnails arrive from assets::thumbnail in the same way. Layout is worked out by
 * hand rather than by a QLayout: heightForWidth and layoutTiles repeat the same column, tile and
 * row arithmetic, so a change to one must be made in the other. Taps go to the callbacks built by
 * buildAppearancePage, which turn them into detached saves on the dialog's state.
 */
#include "app/features/settings/appearance_gallery.h"

#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/async/detached.h"
#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/assets.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/appearance_canvas.h"
#include "app/features/settings/settings_dialog.h"
#include "app/features/settings/settings_page_views.h"
#include "app/features/settings/settings_state.h"

namespace halvex {

namespace {

// Width-to-height ratios of the preview box and of each tile's thumbnail frame; for example, a
// 560-wide gallery gets a preview 560 / 2.15 ≈ 260.5 px high, which heightForWidth truncates to
// 260.
constexpr double kPreviewAspect = 2.15;
constexpr double kTileAspect = 1.62;
// Vertical spacing under the preview. heightForWidth and layoutTiles both add kHeadingGap +
// kHeadingHeight + kGridGap below the preview to find where the grid starts.
constexpr int kHeadingGap = 20;
constexpr int kHeadingHeight = 22;
constexpr int kGridGap = 10;
constexpr int kColumnGap = 10;
constexpr int kRowGap = 12;
// Room below each thumbnail frame for the mode's name. It is added to every tile's height, and the
// caption text starts 4 px below the frame.
constexpr int kCaptionHeight = 24;

// The ground of the plain panes, and the fill of a picture tile whose thumbnail is not decoded
// yet.
QColor paneGrey(bool dark) { return dark ? QColor(0x2B, 0x2D, 0x31) : QColor(0xE9, 0xEA, 0xEC); }

// A picture scaled to cover SIZE around ALIGNMENT, cached: the grid repaints often and the
// source pictures are large.
QImage coverImage(const QImage& source, const QSize& size, const QPointF& alignment) {
  // A null source or an empty size returns a null image, and nothing is cached for it.
  if (source.isNull() || size.isEmpty()) return {};
  static QHash<QString, QImage> cache;
  // The key holds only the source's cacheKey and the pixel size, so one source drawn at two sizes
  // takes two entries.
  const QString key = QStringLiteral("%1:%2x%3").arg(source.cacheKey()).arg(size.width()).arg(size.height());
  if (const auto found = cache.constFind(key); found != cache.cend()) return *found;
  QImage covered(size, QImage::Format_ARGB32_Premultiplied);
  covered.fill(Qt::transparent);
  QPainter painter(&covered);
  paintBackdrop(painter, QRectF(QPointF(0, 0), QSizeF(size)), Backdrop{source, alignment});
  painter.end();
  // The cache is bounded by clearing all of it once it holds more than 64 entries, before the new
  // entry goes in, rather than by evicting entries one at a time.
  if (cache.size() > 64) cache.clear();
  cache.insert(key, covered);
  return covered;
}

// A plain pane of the light or dark mode: a grey ground with a small window of three bars.
void paintPane(QPainter& painter, const QRectF& area, bool dark) {
  painter.fillRect(area, paneGrey(dark));
  // The window is 76% of the pane's width and 72% of its height. It is centred horizontally and
  // stands on the pane's bottom edge.
  const QSizeF window(area.width() * 0.76, area.height() * 0.72);
  const QRectF frame(area.center().x() - window.width() / 2, area.bottom() - window.height(), window.width(),
                     window.height());
  QPainterPath path;
  // The rounded rectangle reaches 5 px below the pane and is clipped to it, so only its top
  // corners show rounded.
  path.addRoundedRect(frame.adjusted(0, 0, 0, 5), 5, 5);
  painter.save();
  painter.setClipRect(area);
  painter.fillPath(path, dark ? QColor(0x5A, 0x5C, 0x61) : QColor(Qt::white));
  // The bars span the middle two thirds of the window, starting a sixth of the way in, with widths
  // of 58%, 86% and 70% of that span.
  const double inner = frame.width() * 2.0 / 3.0;
  const double left = frame.left() + frame.width() / 6.0;
  const QColor bar = dark ? QColor(0x80, 0x82, 0x88) : QColor(0xD8, 0xDA, 0xDE);
  const double fractions[] = {0.58, 0.86, 0.70};
  // Three 3 px bars with two 5 px gaps make 19 px, so the block starts 9.5 px above the window's
  // centre. Each bar then sits 8 px (3 + 5) below the one before it.
  const double top = frame.center().y() - (3 * 3 + 2 * 5) / 2.0;
  for (int i = 0; i < 3; ++i) {
    painter.fillRect(QRectF(left, top + i * 8, inner * fractions[i], 3), bar);
  }
  painter.restore();
}

void paintModeThumbnail(QPainter& painter, const QRectF& area, const QString& mode) {
  // The dark mode gets the dark pane alone. The system mode gets the light pane with the dark one
  // clipped to its right half. Every other mode falls through to the light pane only.
  if (mode == theme_modes::kDark) {
    paintPane(painter, area, true);
    return;
  }
  paintPane(painter, area, false);
  if (mode == theme_modes::kSystem) {
    // The dark pane over the right half.
    painter.save();
    painter.setClipRect(QRectF(area.center().x(), area.top(), area.width() / 2, area.height()));
    paintPane(painter, area, true);
    painter.restore();
  }
}

// The miniature workspace of 640 × 290 in MODE. Made on a worker thread: its first drawing
// loads fonts and icons, which takes the UI thread 100 ms and more.
QImage workspaceSample(const QString& mode, bool dark, const std::optional<Backdrop>& backdrop) {
  // The image is drawn at twice the 640 × 290 logical size with device pixel ratio 2. The logical
  // coordinates below therefore stay fixed while the pixels come out sharp, and previewPicture
  // divides that ratio back out.
  const QSize size(640, 290);
  QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area(QPointF(0, 0), QSizeF(size));
  const QColor surface = dark ? QColor(0x17, 0x18, 0x1A) : QColor(Qt::white);
  const QColor text = dark ? QColor(Qt::white) : QColor(0x1A, 0x1B, 0x1E);
  painter.fillRect(area, surface);
  // With a backdrop, a vertical veil in the surface colour goes over the picture, using the top
  // and bottom alphas that AppearanceCanvas gives. The sidebar is then drawn 39% opaque so the
  // picture shows through it.
  if (backdrop) {
    paintBackdrop(painter, area, *backdrop);
    const auto [top, bottom] = AppearanceCanvas::veilAlphas(dark, false);
    QLinearGradient veil(area.topLeft(), area.bottomLeft());
    QColor from = surface;
    from.setAlphaF(top);
    QColor to = surface;
    to.setAlphaF(bottom);
    veil.setColorAt(0, from);
    veil.setColorAt(1, to);
    painter.fillRect(area, veil);
  }
  QColor sidebar = dark ? QColor(0x22, 0x23, 0x26) : QColor(0xF3, 0xF4, 0xF6);
  if (backdrop) sidebar.setAlphaF(0.39);
  // The sidebar is 122 px wide, and the main area below starts where it ends.
  painter.fillRect(QRectF(0, 0, 122, size.height()), sidebar);
  QFont font = painter.font();
  font.setPixelSize(16);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(text);
  painter.drawText(QRectF(14, 14, 100, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Halvex"));
  font.setBold(false);
  font.setPixelSize(12);
  painter.setFont(font);
  const QStringList entries{QStringLiteral("新建任务"), QStringLiteral("技能"), QStringLiteral("定时任务")};
  const QStringList icons{QStringLiteral("square-pen"), QStringLiteral("sparkles"), QStringLiteral("clock")};
  for (int i = 0; i < entries.size(); ++i) {
    // The three entries stand 26 px apart starting at y = 50. Each 14 px icon sits 3 px down in
    // its 20 px row, and the label starts 20 px to its right.
    const QRectF row(14, 50 + i * 26, 100, 20);
    AppIcon::paint(painter, QRectF(row.left(), row.top() + 3, 14, 14), icons[i], text, 12);
    painter.drawText(row.adjusted(20, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, entries[i]);
  }
  const QRectF main(122, 0, size.width() - 122, size.height());
  font.setPixelSize(25);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.drawText(QRectF(main.left(), 70, main.width(), 36), Qt::AlignCenter, QStringLiteral("Halvex"));
  // The input box is 330 × 54, centred in the main area and placed 122 px from the top; the send
  // icon sits in its bottom-right corner.
  const QRectF input(main.center().x() - 165, 122, 330, 54);
  QColor border = text;
  border.setAlphaF(0.14);
  painter.setPen(QPen(border, 1));
  painter.setBrush(surface);
  painter.drawRoundedRect(input, 7, 7);
  QColor hint = text;
  hint.setAlphaF(0.65);
  font.setWeight(QFont::Normal);
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setPen(hint);
  painter.drawText(input.adjusted(12, 8, -12, -8), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("输入任务…"));
  AppIcon::paint(painter, QRectF(input.right() - 28, input.bottom() - 26, 18, 18), QStringLiteral("arrow-up"), text, 14);
  painter.end();
  return image;
}

// The sample scaled to fill SIZE (its proportions kept, the overflow cut) with the rounded top
// corners of the preview, at the screen's RATIO: made once per sample and size, for scaling and
// clipping the large sample on every paint takes the UI thread tens of ms.
QImage previewPicture(const QImage& sample, const QSizeF& size, double ratio) {
  // The work is done in device pixels. For example, a logical size of 470.4 × 221.4 at ratio 2
  // rounds to 941 × 443. A null sample or an empty size returns a null image.
  const QSize pixels = (size * ratio).toSize();
  if (sample.isNull() || pixels.isEmpty()) return {};
  QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  const QRectF area(QPointF(0, 0), size);
  // This is the sample's logical size: workspaceSample's 1280 × 580 pixels at ratio 2 give 640 ×
  // 290.
  const QSizeF source = QSizeF(sample.size()) / sample.devicePixelRatio();
  // Taking the larger of the two factors makes the sample cover the area, with one side
  // overflowing. For example, 470.4 × 221.4 over 640 × 290 gives max(0.735, 0.763) = 0.763, for a
  // drawn size of about 488.6 × 221.4.
  const double scale = std::max(area.width() / source.width(), area.height() / source.height());
  const QSizeF drawn = source * scale;
  QImage scaled = sample.scaled((drawn * ratio).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);  // scaling keeps the sample's own
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  // The rounded rectangle runs 6 px past the bottom, and the intersecting rectangle clip cuts that
  // part off, leaving only the top corners rounded.
  clip.addRoundedRect(area.adjusted(0, 0, 0, 6), 6, 6);
  painter.setClipPath(clip);
  painter.setClipRect(area, Qt::IntersectClip);
  // The image is centred horizontally and pinned to the top, so sideways overflow is cut evenly
  // from both sides and vertical overflow from the bottom. In the example above, x = (470.4 −
  // 488.6) / 2 ≈ −9.1.
  painter.drawImage(QPointF((area.width() - drawn.width()) / 2, 0), scaled);
  painter.end();
  return picture;
}

assets::BackgroundPictures& previewPictures() {
  // A single store shared by every gallery, created on first use and kept for the rest of the
  // process.
  static assets::BackgroundPictures pictures(16);
  return pictures;
}

QString sampleKey(const QString& mode, bool dark, const QImage& wallpaper) {
  // A sample is identified by its mode, its brightness and the wallpaper image's cacheKey, so a
  // new wallpaper or a switch of brightness makes a new sample.
  return QStringLiteral("%1:%2:%3").arg(mode).arg(dark).arg(wallpaper.cacheKey());
}

// The preview of MODE at SIZE and RATIO for the root's look around CONTEXT, or nothing while it
// is made (CONTEXT is repainted then). The backdrop is looked up here, on the UI thread.
std::optional<QImage> preparedPreview(const QString& mode, const QWidget* context, const QSizeF& size, double ratio,
                                      QPointer<QWidget> waiting) {
  // Brightness, wallpaper and backdrop are all read from CONTEXT here. The factory lambda captures
  // only these values plus the size and ratio, so the work it does later touches no widget.
  const bool dark = AppTheme::of(context).isDark();
  const QImage wallpaper = AppAppearance::imageOf(context);
  const QSize pixels = (size * ratio).toSize();
  // The key appends the pixel size to the sample key, so the same mode at ratio 1 and at ratio 2
  // makes two entries.
  const QString key = sampleKey(mode, dark, wallpaper) + QStringLiteral("@%1x%2").arg(pixels.width()).arg(pixels.height());
  return previewPictures().get(
      key,
      [mode, dark, backdrop = appearanceBackdrop(mode, wallpaper), size, ratio] {
        return previewPicture(workspaceSample(mode, dark, backdrop), size, ratio);
      },
      std::move(waiting));
}

// One tile: the thumbnail in its frame and the mode's name under it.
class ModeTile : public QWidget {
 public:
  ModeTile(QString mode, bool current, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), mode_(std::move(mode)), current_(current), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("theme-mode-") + mode_);
    // Decoding starts with the tile, not with its first paint.
    if (const PictureTheme* picture = pictureTheme(mode_)) assets::thumbnail(picture->asset, this);
    setAccessibleName(mode_);
    setProperty("selected", current_);
    // A tile without a callback keeps the arrow cursor and ignores clicks, which is how the
    // gallery presents a change that is still running.
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }

  bool isPictureShown() const { return pictureShown_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The tap fires on release, and only while the pointer is still inside the tile, so pressing
    // and then dragging off the tile cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && onTap_) onTap_();
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const AppTheme& theme = AppTheme::of(this);
    // The frame takes the full width and width / 1.62 of height, and the caption sits below it.
    // The picture is inset by 2 px so that the 2 px outline of the current tile surrounds it
    // rather than covering it.
    const QRectF frame(0, 0, width(), width() / kTileAspect);
    const QRectF inner = frame.adjusted(2, 2, -2, -2);
    QPainterPath clip;
    clip.addRoundedRect(inner, 5, 5);
    painter.save();
    painter.setClipPath(clip);
    const bool custom = mode_ == theme_modes::kCustomWallpaper;
    bool shown = true;
    if (custom) {
      painter.fillRect(inner, theme.colorScheme.surfaceContainerLow());
      const double icon = 20;
      // When the custom tile is the current mode, its upload icon moves up to 18 px above the
      // centre to make room for the "更换图片" label under it.
      const double top = inner.center().y() - (current_ ? 18 : icon / 2);
      AppIcon::paint(painter, QRectF(inner.center().x() - icon / 2, top, icon, icon), QStringLiteral("image-plus"),
                     theme.colorScheme.onSurfaceVariant(), icon);
      if (current_) {
        QFont font = theme.baseFont();
        font.setPixelSize(11);
        painter.setFont(font);
        painter.setPen(theme.colorScheme.onSurfaceVariant());
        painter.drawText(QRectF(inner.left(), top + icon + 2, inner.width(), 16), Qt::AlignCenter, QStringLiteral("更换图片"));
      }
    } else if (const PictureTheme* picture = pictureTheme(mode_)) {
      // A grey pane until the picture is decoded; the tile is repainted then.
      const std::optional<QImage> source = assets::thumbnail(picture->asset, this);
      if (source) painter.drawImage(inner, coverImage(*source, inner.size().toSize(), picture->focus));
      else painter.fillRect(inner, paneGrey(theme.isDark()));
      // Only a picture tile whose thumbnail is still pending records its picture as not shown.
      // Plain and custom tiles always count as shown.
      shown = source.has_value();
    } else {
      paintModeThumbnail(painter, inner, mode_);
    }
    painter.restore();
    // This is recorded anew on every paint, so arePicturesShown reflects the latest paint rather
    // than whether the picture exists.
    pictureShown_ = shown;
    // The current tile gets a 2 px outline. Otherwise the custom tile gets a 1 px outline so its
    // flat fill stands apart, and every other tile gets no outline.
    if (current_) {
      painter.setPen(QPen(theme.colorScheme.onSurface(), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 8, 8);
    } else if (custom) {
      painter.setPen(QPen(theme.colorScheme.outline(), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    QFont font = theme.baseFont();
    font.setPixelSize(13);
    font.setWeight(current_ ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    painter.setPen(theme.colorScheme.onSurface());
    painter.drawText(QRectF(0, frame.bottom() + 4, width(), kCaptionHeight - 4), Qt::AlignHCenter | Qt::AlignTop, mode_);
  }

 private:
  QString mode_;
  bool current_;
  std::function<void()> onTap_;
  bool pictureShown_ = false;
};

}  // namespace

AppearanceGallery::AppearanceGallery(QString themeMode, std::function<void(const QString&)> onChoose,
                                     std::function<void()> onUpload, QWidget* parent)
    : QWidget(parent), themeMode_(std::move(themeMode)), onChoose_(std::move(onChoose)), onUpload_(std::move(onUpload)) {
  setObjectName(QStringLiteral("appearanceGallery"));
  // Turning on height-for-width lets the enclosing layout ask heightForWidth for the grid's height
  // at the width it actually gives.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  for (const QString& mode : appearanceChoices()) {
    std::function<void()> onTap;
    // The custom-wallpaper tile always maps to ON_UPLOAD. Every other tile wraps ON_CHOOSE with
    // its own mode, or gets no callback at all when ON_CHOOSE is empty.
    if (mode == theme_modes::kCustomWallpaper) {
      onTap = onUpload_;
    } else if (onChoose_) {
      onTap = [choose = onChoose_, mode] { choose(mode); };
    }
    // Tiles follow the order of appearanceChoices(). They are placed by layoutTiles on each
    // resize, not by a layout.
    tiles_ << new ModeTile(mode, mode == themeMode_, std::move(onTap), this);
  }
}

// Each column claims about 108 px, counting one 10 px gap. For example, a width of 560 gives 570 /
// 108 = 5 columns and a width of 300 gives 2; any width below 206 would give fewer than 2 and is
// held at 2.
int AppearanceGallery::columnsFor(int width) { return std::clamp((width + kColumnGap) / 108, 2, 5); }

bool AppearanceGallery::arePicturesShown() const {
  // This is true only after the gallery has painted at least once, with its preview ready at its
  // latest paint and every tile showing its picture at that tile's latest paint.
  return painted_ && previewShown_ && std::all_of(tiles_.cbegin(), tiles_.cend(), [](QWidget* tile) {
           return static_cast<ModeTile*>(tile)->isPictureShown();
         });
}

QWidget* AppearanceGallery::tile(const QString& mode) const {
  for (QWidget* candidate : tiles_) {
    // The tile is matched by the object name that each ModeTile sets; a mode with no tile returns
    // null.
    if (candidate->objectName() == QStringLiteral("theme-mode-") + mode) return candidate;
  }
  return nullptr;
}

QRectF AppearanceGallery::previewRect(int width) { return QRectF(0, 0, width, width / kPreviewAspect); }

QRectF AppearanceGallery::sampleRect(int width) {
  const QRectF preview = previewRect(width);
  // The sample is 84% of the preview's width and 85% of its height, centred and standing on the
  // preview's bottom edge. For example, a width of 560 gives 470.4 × 221.4, starting at y ≈ 39.1.
  const QSizeF area(preview.width() * 0.84, preview.height() * 0.85);
  return QRectF(preview.center().x() - area.width() / 2, preview.bottom() - area.height(), area.width(), area.height());
}

void AppearanceGallery::preparePreview(const QString& themeMode, const QWidget* context, int width) {
  // With a positive width, the preview is requested with no waiting widget, so the finished
  // picture only fills the store. A later paintEvent at the same width and ratio builds the same
  // key and finds it there.
  if (width > 0) preparedPreview(themeMode, context, sampleRect(width).size(), context->devicePixelRatioF(), nullptr);
  // The heading's and captions' fonts and glyphs load on their first drawing, tens of ms of this
  // thread (their caches are its own): drawn once now, while nothing waits on the page.
  static bool fontsDrawn = false;
  // The static flag limits this scratch drawing to the first call in the process, whatever the
  // context.
  if (fontsDrawn) return;
  fontsDrawn = true;
  const AppTheme& theme = AppTheme::of(context);
  QImage scratch(QSize(1200, 24) * context->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  scratch.setDevicePixelRatio(context->devicePixelRatioF());
  QPainter painter(&scratch);
  // The text joins every tile caption, the heading and the "更换图片" label. It is drawn at the three
  // size-and-weight pairs that the captions and the heading use.
  const QString captions = appearanceChoices().join(QString()) + QStringLiteral("全部主题更换图片");
  for (const auto& [pixels, weight] : {std::pair{13, QFont::Normal}, {13, QFont::DemiBold}, {14, QFont::DemiBold}}) {
    QFont font = theme.baseFont();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    painter.setFont(font);
    painter.drawText(QPointF(0, 18), captions);
  }
}

// This must agree with layoutTiles. For example, at width 560 with 12 tiles: 5 columns of (560 −
// 40) / 5 = 104 px, each int(104 / 1.62) + 24 = 88 px high, in 3 rows, giving 260 + 20 + 22 + 10 +
// 3 × 88 + 2 × 12 = 600.
int AppearanceGallery::heightForWidth(int width) const {
  const int columns = columnsFor(width);
  const double tileWidth = (width - kColumnGap * (columns - 1)) / double(columns);
  const int tileHeight = static_cast<int>(tileWidth / kTileAspect) + kCaptionHeight;
  // The row count rounds up, so a partly filled last row still counts as a whole row.
  const int rows = (static_cast<int>(tiles_.size()) + columns - 1) / columns;
  return static_cast<int>(previewRect(width).height()) + kHeadingGap + kHeadingHeight + kGridGap +
         rows * tileHeight + (rows - 1) * kRowGap;
}

void AppearanceGallery::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutTiles(width());
}

void AppearanceGallery::layoutTiles(int width) {
  // The column count is stored for columns(). Each tile's x position and width are truncated to
  // whole pixels.
  columns_ = columnsFor(width);
  const double tileWidth = (width - kColumnGap * (columns_ - 1)) / double(columns_);
  const int tileHeight = static_cast<int>(tileWidth / kTileAspect) + kCaptionHeight;
  // The grid starts below the preview, the heading gap, the heading and the grid gap;
  // heightForWidth adds up the same sum.
  const int top = static_cast<int>(previewRect(width).height()) + kHeadingGap + kHeadingHeight + kGridGap;
  for (int i = 0; i < tiles_.size(); ++i) {
    const int row = i / columns_;
    const int column = i % columns_;
    tiles_[i]->setGeometry(static_cast<int>(column * (tileWidth + kColumnGap)), top + row * (tileHeight + kRowGap),
                           static_cast<int>(tileWidth), tileHeight);
  }
}

void AppearanceGallery::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const AppTheme& theme = AppTheme::of(this);
  // The root shows this very mode, so its brightness is the preview's: "浅色" light, "深色" dark,
  // everything else the system's.
  const bool dark = theme.isDark();
  const QRectF preview = previewRect(width());
  QPainterPath box;
  box.addRoundedRect(preview, 8, 8);
  painter.fillPath(box, dark ? QColor(0x3A, 0x3B, 0x3F) : QColor(0xDD, 0xDF, 0xE3));
  const QRectF target = sampleRect(width());
  // At whole pixels, so the picture is copied rather than resampled; the box alone until it is made.
  const std::optional<QImage> picture = preparedPreview(themeMode_, this, target.size(), devicePixelRatioF(), this);
  if (picture) painter.drawImage(target.topLeft().toPoint(), *picture);
  // This records whether the preview was ready for arePicturesShown. Passing this widget as the
  // waiting one gets it repainted once the picture is made.
  previewShown_ = picture.has_value();
  QFont font = theme.baseFont();
  font.setPixelSize(14);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(theme.colorScheme.onSurface());
  painter.drawText(QRectF(0, preview.bottom() + kHeadingGap, width(), kHeadingHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("全部主题"));
  // Set on every paint, so arePicturesShown stays false until the first paint has happened.
  painted_ = true;
}

QWidget* buildAppearancePage(SettingsDialog& dialog, QWidget* parent) {
  SettingsState& state = dialog.state();
  // The callbacks hold a QPointer to the dialog, so a tap arriving after the dialog is gone does
  // nothing.
  QPointer<SettingsDialog> owner(&dialog);
  // With no stored "themeMode" preference, the gallery shows the system mode as current.
  const QString mode = preferenceText(state.api(), QStringLiteral("themeMode")).value_or(theme_modes::kSystem);
  std::function<void(const QString&)> onChoose;
  std::function<void()> onUpload;
  // While the state is busy both callbacks stay empty, so every tile stays inert.
  if (!state.busy) {
    onChoose = [owner](const QString& name) {
      if (owner) startDetached(owner->state().save(QStringLiteral("themeMode"), name.toStdString()), QStringLiteral("choose an appearance"));
    };
    onUpload = [owner] {
      if (!owner) return;
      // The picker checks the dialog and its pickPicture hook at the moment chooseWallpaper calls
      // it, and gives no picture if either is gone.
      auto pick = [owner]() -> std::optional<QString> {
        return owner && owner->pickPicture ? owner->pickPicture(owner) : std::nullopt;
      };
      startDetached(owner->state().chooseWallpaper(pick), QStringLiteral("choose a wallpaper"));
    };
  }
  return new AppearanceGallery(mode, onChoose, onUpload, parent);
}

}  // namespace halvex
