#pragma once

// ExpertAvatar: an expert's picture. The avatar value names a picture on the service (an https
// address, or a path under "/api/v1/expert-avatars/" on the service address), one of the four
// built-in pictures ("dev", "shop", "writer", "design"), or nothing known, which shows the
// default. A service picture loads once per address for the whole app, without the sign-in; a
// failed load shows the default.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;
class QPainter;

namespace halvex {

// Where an avatar value's picture comes from: a service address, or else a built-in name.
struct ExpertAvatarSource {
  QUrl address;     // valid for a picture on the service
  QString builtIn;  // otherwise: "dev", "shop", "writer" or "design"
  bool operator==(const ExpertAvatarSource&) const = default;
};
ExpertAvatarSource expertAvatarSource(const QUrl& baseUrl, const QString& avatar);

// The app's one store of expert pictures.
class ExpertAvatarPictures : public QObject {
  Q_OBJECT

 public:
  static ExpertAvatarPictures& shared();
  // The picture to show now: a loaded service picture, else (also while it loads) the built-in
  // or default one. Asking for a service picture starts its load once.
  QImage picture(const QUrl& baseUrl, const QString& avatar);
  static QImage builtIn(const QString& name);

 signals:
  // A service picture arrived (or failed for good); views showing it repaint.
  void pictureArrived(const QUrl& address);

 private:
  explicit ExpertAvatarPictures(QObject* parent);
  void load(const QUrl& address);

  QNetworkAccessManager* network_;
  QHash<QUrl, QImage> loaded_;
  QSet<QUrl> pending_;
  QSet<QUrl> failed_;
};

// Paints PICTURE covering BOX (cropped, aspect kept) with corners of a third of its side.
void paintExpertAvatar(QPainter& painter, const QRectF& box, const QImage& picture);

class ExpertAvatar : public QWidget {
  Q_OBJECT

 public:
  ExpertAvatar(QUrl baseUrl, QString avatar, double size, QWidget* parent = nullptr);
  QImage picture() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QUrl baseUrl_;
  QString avatar_;
};

}  // namespace halvex
