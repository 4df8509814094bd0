/*
 * Resolves an avatar value to a picture and paints it. expertAvatarSource sorts the value into a
 * service address or a built-in name. ExpertAvatarPictures is one app-wide store parented to the
 * application; it caches service pictures by address, and pending_ and failed_ keep each address
 * to one request at a time and none after a failure. Until a picture has loaded, the store hands
 * back a painted built-in. ExpertAvatar widgets ask the store on every paint and repaint when
 * pictureArrived names their own address.
 */
#include "app/core/widgets/expert_avatar.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

#include "app/core/widgets/app_icon.h"

namespace halvex {

namespace {

// Values starting with this path are resolved against the service's base URL.
const QString kAvatarPath = QStringLiteral("/api/v1/expert-avatars/");
const QString kDefault = QStringLiteral("dev");
// An avatar is a small picture; a larger answer is not one.
constexpr qint64 kMaxPictureBytes = 4 * 1024 * 1024;
// Built-ins are painted once at this square size; paintExpertAvatar scales them to any box.
constexpr int kBuiltInPixels = 96;

struct BuiltInLook {
  const char* name;
  QRgb from;
  QRgb to;
  const char* icon;
};
// The first entry doubles as the fallback look in builtIn, and its name equals kDefault.
constexpr BuiltInLook kBuiltIns[] = {
    {"dev", 0xFF3B6FD8, 0xFF1F3F8F, "code-xml"},
    {"shop", 0xFFE98A3A, 0xFFB24E1E, "briefcase-business"},
    {"writer", 0xFF3FA37A, 0xFF1D6B4E, "pencil"},
    {"design", 0xFFB05FD6, 0xFF6B2FA0, "palette"},
};

}  // namespace

ExpertAvatarSource expertAvatarSource(const QUrl& baseUrl, const QString& avatar) {
  // Only https values count as absolute addresses; any other scheme falls through to the name
  // check and ends as the default.
  if (avatar.startsWith(QStringLiteral("https://"))) return {QUrl(avatar), {}};
  // The path is absolute, so resolving it keeps the base URL's scheme and host and replaces its
  // path.
  if (avatar.startsWith(kAvatarPath)) return {baseUrl.resolved(QUrl(avatar)), {}};
  for (const BuiltInLook& look : kBuiltIns) {
    if (avatar == QLatin1String(look.name)) return {{}, avatar};
  }
  // Unknown values, the empty string included, map to the default built-in name.
  return {{}, kDefault};
}

ExpertAvatarPictures::ExpertAvatarPictures(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {}

ExpertAvatarPictures& ExpertAvatarPictures::shared() {
  // Created once on first use and parented to the application instance, so a QCoreApplication must
  // already exist at that point.
  static ExpertAvatarPictures* pictures = new ExpertAvatarPictures(QCoreApplication::instance());
  return *pictures;
}

QImage ExpertAvatarPictures::builtIn(const QString& name) {
  // Painted images are cached per requested name for the life of the process. An unknown name gets
  // its own entry, painted with the first look.
  static QHash<QString, QImage> painted;
  const auto found = painted.constFind(name);
  if (found != painted.constEnd()) return *found;
  const BuiltInLook* look = &kBuiltIns[0];
  for (const BuiltInLook& each : kBuiltIns) {
    if (name == QLatin1String(each.name)) look = &each;
  }
  QImage image(kBuiltInPixels, kBuiltInPixels, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradient(0, 0, kBuiltInPixels, kBuiltInPixels);
  gradient.setColorAt(0, QColor::fromRgba(look->from));
  gradient.setColorAt(1, QColor::fromRgba(look->to));
  painter.fillRect(image.rect(), gradient);
  // The glyph is half the side and centred: 48 pixels at an offset of 24 for a 96-pixel image.
  const double glyph = kBuiltInPixels * 0.5;
  const double at = (kBuiltInPixels - glyph) / 2;
  AppIcon::paint(painter, QRectF(at, at, glyph, glyph), QString::fromLatin1(look->icon), Qt::white, glyph);
  painter.end();
  painted.insert(name, image);
  return image;
}

QImage ExpertAvatarPictures::picture(const QUrl& baseUrl, const QString& avatar) {
  const ExpertAvatarSource source = expertAvatarSource(baseUrl, avatar);
  if (!source.address.isValid()) return builtIn(source.builtIn);
  const auto found = loaded_.constFind(source.address);
  if (found != loaded_.constEnd()) return *found;
  // Only the first ask for an address starts a load. An address that failed is never requested
  // again and keeps showing the default.
  if (!failed_.contains(source.address)) load(source.address);
  // While loading, or after a failure, the default is shown, because source.builtIn is empty for
  // service values.
  return builtIn(kDefault);
}

void ExpertAvatarPictures::load(const QUrl& address) {
  // A repeated ask while a request is in flight starts no second request.
  if (pending_.contains(address)) return;
  pending_.insert(address);
  // A plain request: the picture is public, and the sign-in never goes to another host.
  QNetworkRequest request(address);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network_->get(request);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    // Aborting ends the reply with an error, so the finished handler below records the address as
    // failed.
    if (received > kMaxPictureBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, address] {
    // deleteLater is used because the reply is still inside its own signal.
    reply->deleteLater();
    pending_.remove(address);
    QImage image;
    if (reply->error() == QNetworkReply::NoError) image.loadFromData(reply->readAll());
    if (image.isNull()) {
      // Data that fails to decode counts as failed too, not only network errors.
      failed_.insert(address);
    } else {
      loaded_.insert(address, image);
    }
    // Emitted on both outcomes, so views repaint either with the picture or with the default.
    emit pictureArrived(address);
  });
}

void paintExpertAvatar(QPainter& painter, const QRectF& box, const QImage& picture) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath rounded;
  const double radius = box.width() / 3.0;
  rounded.addRoundedRect(box, radius, radius);
  // IntersectClip keeps any clip the caller already set.
  painter.setClipPath(rounded, Qt::IntersectClip);
  if (!picture.isNull()) {
    // Cover the square: the shorter side fills it, the longer one is cropped around the centre.
    const double side = std::min(picture.width(), picture.height());
    const QRectF source((picture.width() - side) / 2.0, (picture.height() - side) / 2.0, side, side);
    painter.drawImage(box, picture, source);
  }
  painter.restore();
}

ExpertAvatar::ExpertAvatar(QUrl baseUrl, QString avatar, double size, QWidget* parent)
    : QWidget(parent), baseUrl_(std::move(baseUrl)), avatar_(std::move(avatar)) {
  setObjectName(QStringLiteral("expertAvatar"));
  setFixedSize(qCeil(size), qCeil(size));
  const ExpertAvatarSource source = expertAvatarSource(baseUrl_, avatar_);
  // Only service pictures can change after construction, so only they listen for arrivals.
  if (source.address.isValid()) {
    connect(&ExpertAvatarPictures::shared(), &ExpertAvatarPictures::pictureArrived, this,
            [this, address = source.address](const QUrl& arrived) {
              if (arrived == address) update();
            });
  }
}

// Queried on every paint; the first paint is what starts a service picture's load.
QImage ExpertAvatar::picture() const { return ExpertAvatarPictures::shared().picture(baseUrl_, avatar_); }

void ExpertAvatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintExpertAvatar(painter, QRectF(rect()), picture());
}

}  // namespace halvex
