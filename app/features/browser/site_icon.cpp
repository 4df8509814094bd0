/*
 * Loads favicons for SiteIcon widgets and keeps the results for the process. A shared cache maps
 * each candidate address to its decoded image (null on failure) and to the widgets waiting on a
 * load in flight, so an address is fetched once however many icons ask for it. tryNext walks a
 * widget's candidates in order: a cached picture ends the walk, a cached failure steps past it, a
 * data address is decoded on the spot, and any other address enrols the widget as a waiter and
 * starts a load if none is running. settle records each answer and asks the waiters to repaint,
 * and paintEvent calls tryNext again to take it up.
 */
#include "app/features/browser/site_icon.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include "app/core/widgets/app_icon.h"
#include "app/core/theme/app_theme.h"

namespace halvex::browser {

namespace {

// A decoded SVG is 32 × 32, a raster picture 32 pixels wide; the widget scales either down to 15 ×
// 15.
constexpr int kIconPixels = 32;

struct IconCache {
  QHash<QUrl, QImage> done;  // a null image: the candidate failed
  // Widgets waiting for an address's load; a QPointer turns null when its widget is deleted, so
  // settle skips it.
  QHash<QUrl, std::vector<QPointer<SiteIcon>>> waiting;
  QNetworkAccessManager* network = nullptr;
};

IconCache& cache() {
  static IconCache state;
  return state;
}

QNetworkAccessManager& network() {
  IconCache& state = cache();
  // Created on first use and parented to the application object, so it lives as long as that
  // object.
  if (!state.network) {
    // Its own manager: no service credentials, no cookies of the browser's profile.
    state.network = new QNetworkAccessManager(QCoreApplication::instance());
    // A transfer with no progress within the timeout is aborted and settles as a failure.
    state.network->setTransferTimeout(kIconLoadMilliseconds);
    // Redirects are followed except from HTTPS to plain HTTP.
    state.network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  }
  return *state.network;
}

// The payload of a data address, or nothing when it is no usable picture within the cap.
std::optional<QByteArray> dataPayload(const QUrl& address) {
  const QByteArray encoded = address.toEncoded();
  const qsizetype comma = encoded.indexOf(',');
  if (comma < 0) return std::nullopt;
  // The header lies between "data:" and the first comma: "data:image/png;base64,AAAA" gives header
  // "image/png;base64" and body "AAAA".
  const QByteArray header = encoded.mid(5, comma - 5).toLower();
  const QByteArray body = encoded.mid(comma + 1);
  QByteArray bytes = header.endsWith(";base64") ? QByteArray::fromBase64(QByteArray::fromPercentEncoding(body))
                                                : QByteArray::fromPercentEncoding(body);
  if (bytes.isEmpty() || bytes.size() > kIconByteLimit) return std::nullopt;
  return bytes;
}

void settle(const QUrl& address, QImage image) {
  IconCache& state = cache();
  state.done.insert(address, image);
  // take() empties the waiting list, so a later tryNext for this address finds it in done and
  // starts no second load.
  const auto waiting = state.waiting.take(address);
  for (const QPointer<SiteIcon>& icon : waiting) {
    if (icon) QMetaObject::invokeMethod(icon, [icon] {
      if (icon) icon->update();
    });
  }
}

void load(const IconCandidate& candidate) {
  QNetworkRequest request(candidate.address);
  // The icon request neither sends nor stores cookies and reuses no cached credentials.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  QNetworkReply* reply = network().get(request);
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
    // Checks both the bytes received and the announced total, so an oversized body is stopped
    // before it arrives in full.
    if (received > kIconByteLimit || total > kIconByteLimit) reply->abort();
  });
  // A copy, because the lambda runs after the caller's reference may be gone.
  const IconCandidate kept = candidate;
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, kept] {
    reply->deleteLater();
    QImage image;
    if (reply->error() == QNetworkReply::NoError) {
      // One byte past the cap is read so that an oversized body still fails decodeIcon's size
      // check.
      const QByteArray bytes = reply->read(kIconByteLimit + 1);
      image = decodeIcon(bytes, kept.svg);
    }
    // Failures settle too, with a null image, so every waiter moves on to its next candidate.
    settle(kept.address, image);
  });
}

}  // namespace

QImage decodeIcon(const QByteArray& bytes, bool svg) {
  if (bytes.isEmpty() || bytes.size() > kIconByteLimit) return QImage();
  if (svg) {
    // Entity expansion is bounded by the XML reader; the picture is drawn once at 32 pixels.
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid()) return QImage();
    QImage image(kIconPixels, kIconPixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, kIconPixels, kIconPixels));
    return image;
  }
  QBuffer buffer;
  buffer.setData(bytes);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  // A picture that declares an enormous size is refused before it is decoded.
  if (size.isValid() && (size.width() > 4096 || size.height() > 4096)) return QImage();
  // A 64 × 48 picture is read at 32 × 24; a 1000 × 1 strip computes height 0 and gets 1.
  if (size.isValid() && size.width() > 0) {
    reader.setScaledSize(QSize(kIconPixels, std::max(1, size.height() * kIconPixels / size.width())));
  }
  return reader.read();
}

SiteIcon::SiteIcon(std::vector<IconCandidate> candidates, QWidget* parent)
    : QWidget(parent), candidates_(std::move(candidates)) {
  setFixedSize(15, 15);
  // Started at once, so an answer already in the cache shows in the first paint.
  tryNext();
}

void SiteIcon::tryNext() {
  IconCache& state = cache();
  while (next_ < candidates_.size()) {
    const IconCandidate& candidate = candidates_[next_];
    const auto known = state.done.constFind(candidate.address);
    if (known != state.done.constEnd()) {
      if (!known->isNull()) {
        picture_ = *known;
        emit settled();
        return;
      }
      ++next_;
      continue;
    }
    if (candidate.address.scheme() == QLatin1String("data")) {
      const std::optional<QByteArray> bytes = dataPayload(candidate.address);
      settle(candidate.address, bytes ? decodeIcon(*bytes, candidate.svg) : QImage());
      // next_ stays put: the next pass finds the entry just settled and either takes the picture
      // or steps past the failure.
      continue;
    }
    auto& waiting = state.waiting[candidate.address];
    // A non-empty list means another widget already started this address's load.
    const bool started = !waiting.empty();
    waiting.push_back(this);
    if (!started) load(candidate);
    // next_ still points at the pending candidate, and paintEvent resumes from it once the load
    // settles.
    return;
  }
  // Every candidate failed, or there were none: the globe stays and settled is still emitted.
  picture_ = QImage();
  emit settled();
}

void SiteIcon::paintEvent(QPaintEvent*) {
  // A load that settled since the last paint moves on to its answer here.
  if (picture_.isNull() && next_ < candidates_.size() && cache().done.contains(candidates_[next_].address)) tryNext();
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!picture_.isNull()) {
    painter.drawImage(QRectF(rect()), picture_);
    return;
  }
  AppIcon::paint(painter, QRectF(rect()), QStringLiteral("globe"), AppTheme::of(this).colorScheme.onSurfaceVariant(), 15);
}

}  // namespace halvex::browser
