#pragma once

// The application's asset bundle: icons and pictures shipped with the application, named by
// their path below it ("assets/icons/x.svg").

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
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

}  // namespace halvex::assets
