#pragma once

// Decoding pictures the service or the user handed us, reduced to what is shown: a picture is
// decoded straight to the size it is drawn at where its format allows, and Qt's allocation limit
// stays in force, so a small file that claims 20,000 x 20,000 pixels gives no picture instead of
// gigabytes of memory. The work runs off the UI thread.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <qcoro/qcorotask.h>

namespace halvex::media {

// The first frame of BYTES at WIDTH pixels wide (aspect kept), or, with a BOUND, fitted inside it
// (never enlarged); a null image for bytes that are no picture or too large to decode.
QImage decodePictureNow(const QByteArray& bytes, int width);
QImage decodePictureWithinNow(const QByteArray& bytes, QSize bound);

QCoro::Task<QImage> decodePicture(QByteArray bytes, int width);
QCoro::Task<QImage> decodePictureWithin(QByteArray bytes, QSize bound);

}  // namespace halvex::media
