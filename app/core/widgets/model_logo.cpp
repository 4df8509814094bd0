/*
 * Shows a model's logo from the service as a 16 × 16 widget, falling back to an icon when there is
 * none. LogoImages fetches each picture over the network and keeps the decoded images in a bounded
 * map. DarkMarks records, per address, whether a picture is a dark grey glyph on transparency,
 * loading it through LogoImages. ModelLogo resolves the address and either takes a cached image at
 * once or loads it detached; in a dark theme it then asks DarkMarks for a verdict, and a
 * generation counter drops results that arrive after the logo changed.
 */
#include "app/core/widgets/model_logo.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <memory>
#include <stdexcept>

#include <qcoro/qcoronetworkreply.h>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"

namespace halvex {

namespace {

const QString kLogoPrefix = QStringLiteral("/api/v1/model-logos/");
constexpr std::size_t kImageCapacity = 256;

}  // namespace

// The image is converted to non-premultiplied RGBA8888 so that bytes 0–2 are the colour and byte 3
// the alpha. The scan stops at the first opaque pixel that is too bright or too coloured:
// (0,0,0,255) passes, (200,200,200,255) fails on brightness, and (100,20,20,255) fails because 100
// − 20 > 24. A logo with no pixel below alpha 32 answers false even when every pixel is dark.
bool needsLightInk(const QImage& image) {
  if (image.isNull()) return false;
  const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888);
  if (pixels.isNull()) return false;
  bool hasTransparent = false;
  bool hasDarkOpaque = false;
  for (int y = 0; y < pixels.height(); ++y) {
    const uchar* line = pixels.constScanLine(y);
    for (int x = 0; x < pixels.width(); ++x) {
      const uchar* pixel = line + x * 4;
      const int alpha = pixel[3];
      if (alpha < 32) {
        hasTransparent = true;
        continue;
      }
      // Half-transparent edge pixels say nothing about the glyph's colour.
      if (alpha < 128) continue;
      const int largest = std::max({pixel[0], pixel[1], pixel[2]});
      const int smallest = std::min({pixel[0], pixel[1], pixel[2]});
      if (largest > 150 || largest - smallest > 24) return false;
      hasDarkOpaque = true;
    }
  }
  return hasTransparent && hasDarkOpaque;
}

QImage inkedLogo(const QImage& image, const QColor& ink) {
  // Done by hand: a source-in fill of a premultiplied image left colour above alpha here, which
  // draws as bright fringes around the glyph.
  QImage result = image.convertToFormat(QImage::Format_ARGB32);
  // Only the ink's RGB is used; each pixel keeps its own alpha byte, and because ARGB32 is
  // straight alpha, that alone recolours the glyph.
  const QRgb colour = ink.rgb() & 0x00FFFFFFu;
  for (int y = 0; y < result.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) line[x] = (line[x] & 0xFF000000u) | colour;
  }
  return result;
}

// ---- DarkMarks ----

DarkMarks::DarkMarks(LogoLoader loader) : loader_(std::move(loader)) {}

DarkMarks& DarkMarks::shared() {
  static DarkMarks marks([](QUrl url) { return LogoImages::shared().load(std::move(url)); });
  return marks;
}

QCoro::Task<bool> DarkMarks::needsLightInk(QUrl url) {
  const QString key = url.toString();
  auto found = entries_.find(key);
  // A hit returns the same shared result whether it is pending or finished. Hits do not move the
  // key in order_, so eviction drops the entry inserted first.
  if (found != entries_.end()) return found->second.result.result();
  while (entries_.size() >= kCapacity && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  // A fresh id per entry lets forget tell this entry apart from a later one for the same address,
  // after this one has been evicted and the address requested again.
  const quint64 id = ++nextId_;
  // The flag is shared with analyse: if the load fails before the coroutine first suspends, forget
  // has found nothing to erase yet, so the entry must not be added here.
  auto failed = std::make_shared<bool>(false);
  SharedTask<bool> pending(analyse(url, id, failed));
  // A load that failed before the entry existed leaves none behind either.
  if (!*failed) {
    entries_.emplace(key, Entry{pending, id});
    order_.push_back(key);
  }
  return pending.result();
}

void DarkMarks::forget(const QString& key, quint64 id) {
  auto found = entries_.find(key);
  // Only the entry created with this id is removed; a newer entry for the same key stays.
  if (found == entries_.end() || found->second.id != id) return;
  entries_.erase(found);
  order_.remove(key);
}

QCoro::Task<bool> DarkMarks::analyse(QUrl url, quint64 id, std::shared_ptr<bool> failed) {
  QImage image;
  try {
    image = co_await loader_(url);
  } catch (const std::exception&) {
    // A failed load is not a verdict: the entry goes, so a later logo of this address retries.
    *failed = true;
  }
  if (*failed) {
    forget(url.toString(), id);
    co_return false;
  }
  const bool verdict = halvex::needsLightInk(image);
  co_return verdict;
}

// ---- LogoImages ----

LogoImages& LogoImages::shared() {
  static LogoImages images;
  return images;
}

std::optional<QImage> LogoImages::cached(const QUrl& url) const {
  auto found = images_.find(url.toString());
  if (found == images_.end()) return std::nullopt;
  return found->second;
}

QCoro::Task<QImage> LogoImages::load(QUrl url) {
  const QString key = url.toString();
  auto held = images_.find(key);
  if (held != images_.end()) {
    QImage image = held->second;
    co_return image;
  }
  const std::function<QCoro::Task<QImage>()> start = [this, url] { return fetch(url); };
  QImage image = co_await loads_.run(key, start);
  co_return image;
}

QCoro::Task<QImage> LogoImages::fetch(QUrl url) {
  // One manager serves the whole process and is parented to the application object; the QPointer
  // notices its deletion so that a new one is made.
  static QPointer<QNetworkAccessManager> network;
  if (!network) network = new QNetworkAccessManager(QCoreApplication::instance());
  QNetworkRequest request(url);
  // A transfer that stalls for 15 seconds ends with an error, which the check below turns into an
  // exception.
  request.setTransferTimeout(15000);
  // The deleter schedules deleteLater on every exit path, including both throws.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(network->get(request),
                                                                  [](QNetworkReply* r) { r->deleteLater(); });
  co_await qCoro(reply.get()).waitForFinished();
  if (reply->error() != QNetworkReply::NoError) throw std::runtime_error("logo load failed");
  QImage image;
  // Neither failure is stored, so the next load of this address goes to the network again.
  if (!image.loadFromData(reply->readAll())) throw std::runtime_error("logo is no picture");
  const QString key = url.toString();
  // At 256 pictures the one inserted first is dropped before storing. emplace leaves an already
  // present picture in place, and in that case order_ gets no duplicate key.
  if (images_.size() >= kImageCapacity && !order_.empty()) {
    images_.erase(order_.front());
    order_.pop_front();
  }
  if (images_.emplace(key, image).second) order_.push_back(key);
  co_return image;
}

// ---- ModelLogo ----

ModelLogo::ModelLogo(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

ModelLogo::ModelLogo(const Json& logoUrl, QUrl baseUrl, QWidget* parent) : ModelLogo(parent) {
  setLogo(logoUrl, std::move(baseUrl));
}

bool ModelLogo::available(const Json& value) {
  return value.is_string() && QString::fromStdString(value.get<std::string>()).startsWith(kLogoPrefix);
}

QUrl ModelLogo::resolvedUrl(const Json& logoUrl, const QUrl& baseUrl) {
  // An invalid base, or one without an authority, gives an empty URL, which setLogo treats as the
  // fallback. The logo path is absolute, so resolving keeps the base's scheme and authority and
  // replaces its path.
  if (!available(logoUrl) || !baseUrl.isValid() || baseUrl.authority().isEmpty()) return {};
  return baseUrl.resolved(QUrl(QString::fromStdString(logoUrl.get<std::string>())));
}

QSize ModelLogo::sizeHint() const { return QSize(int(kSize), int(kSize)); }

void ModelLogo::setLogo(const Json& logoUrl, QUrl baseUrl) {
  const QUrl url = resolvedUrl(logoUrl, baseUrl);
  if (url == url_ && generation_.value() != 0) return;
  // Advancing the generation makes any load or analysis still running for the previous address
  // drop its result.
  generation_.advance();
  url_ = url;
  image_ = QImage();
  lightInk_ = false;
  analysisStarted_ = false;
  update();
  if (url_.isEmpty()) return;
  // A cached picture is used at once, so logos that are already loaded never show the fallback
  // first.
  if (auto held = LogoImages::shared().cached(url_)) {
    image_ = *held;
    startAnalysisIfDark();
    return;
  }
  startDetached(loadFor(url_), QStringLiteral("model logo"));
}

QCoro::Task<> ModelLogo::loadFor(QUrl url) {
  const StillCurrent current(this, {&generation_});
  QImage image;
  try {
    image = co_await LogoImages::shared().load(url);
  } catch (const std::exception&) {
    // A logo that does not load shows the fallback icon; nothing to tell the user.
    co_return;
  }
  // current turns false once setLogo has advanced generation_ during the load.
  if (!current) co_return;
  image_ = image;
  update();
  startAnalysisIfDark();
}

bool ModelLogo::isDarkTheme() const { return AppTheme::of(this).isDark(); }

void ModelLogo::startAnalysisIfDark() {
  // Analysis runs at most once per logo and only in a dark theme; a later switch to dark reaches
  // this point through event(). drawsLightInk also checks the theme, so a verdict kept from a dark
  // theme has no effect in a light one.
  if (analysisStarted_ || image_.isNull() || !isDarkTheme()) return;
  analysisStarted_ = true;
  startDetached(analyseFor(url_), QStringLiteral("model logo analysis"));
}

QCoro::Task<> ModelLogo::analyseFor(QUrl url) {
  const StillCurrent current(this, {&generation_});
  const bool verdict = co_await DarkMarks::shared().needsLightInk(url);
  if (!current) co_return;
  lightInk_ = verdict;
  update();
}

bool ModelLogo::event(QEvent* event) {
  if (event->type() == AppTheme::changeEvent()) {
    startAnalysisIfDark();
    update();
  }
  return QWidget::event(event);
}

void ModelLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(0, 0, kSize, kSize);
  if (image_.isNull()) {
    const AppTheme& theme = AppTheme::of(this);
    AppIcon::paint(painter, box, QStringLiteral("sparkles"), AppIcon::resolveColor(std::nullopt, theme.iconTheme), kSize);
    return;
  }
  const qreal ratio = devicePixelRatioF();
  // The image is scaled to device pixels with its aspect kept: at ratio 2, a 64 × 32 picture
  // becomes 32 × 16 and is shown as 16 × 8 logical pixels, centred at y 4.
  const QSize pixels = (QSizeF(kSize, kSize) * ratio).toSize();
  QImage fitted = image_.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Keep the glyph's alpha, take the ink from the theme.
  if (drawsLightInk()) fitted = inkedLogo(fitted, AppTheme::of(this).colorScheme.onSurface());
  fitted.setDevicePixelRatio(ratio);
  const QSizeF shown = QSizeF(fitted.size()) / ratio;
  const QRectF target(box.center().x() - shown.width() / 2, box.center().y() - shown.height() / 2, shown.width(),
                      shown.height());
  QPainterPath clip;
  clip.addRoundedRect(box, 3, 3);
  painter.setClipPath(clip);
  painter.drawImage(target, fitted);
}

}  // namespace halvex
