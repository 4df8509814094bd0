#pragma once

// The application's asset bundle: icons and pictures shipped with the application, named by
// their path below it ("assets/icons/x.svg").

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace halvex::assets {

// Where the asset RELATIVE is read from.
QString path(const QString& relative);
bool exists(const QString& relative);
// The decoded picture RELATIVE, decoded once per process; a null image when it is missing.
QImage image(const QString& relative);
// The picture RELATIVE reduced to fit kThumbnailBound, decoded once per process on a worker
// thread: a full picture takes tens of ms to decode, too long for a turn of the UI thread. Answers
// the thumbnail, or nothing while it is being decoded, and then repaints WAITING once it is
// there. A missing picture answers a null image once looked for.
inline constexpr QSize kThumbnailBound{960, 600};
std::optional<QImage> thumbnail(const QString& relative, QPointer<QWidget> waiting);

// Pictures made once per key on a worker thread and shared by every widget that asks, for a
// picture that takes tens of ms to make must not hold up a turn of the UI thread. MAKE runs on
// the worker and may touch only what it captured by value. Keeps at most LIMIT pictures (0: no
// limit); past it, starts afresh.
class BackgroundPictures {
 public:
  explicit BackgroundPictures(int limit = 0) : limit_(limit) {}
  // The picture of KEY, or nothing while it is made; WAITING (if any) is repainted then.
  std::optional<QImage> get(const QString& key, std::function<QImage()> make, QPointer<QWidget> waiting = {});
  bool contains(const QString& key) const { return made_.contains(key); }

 private:
  QHash<QString, QImage> made_;
  QHash<QString, QList<QPointer<QWidget>>> waiting_;
  int limit_;
};

}  // namespace halvex::assets
