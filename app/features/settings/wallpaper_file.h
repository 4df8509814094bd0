#pragma once

// The checks a picked wallpaper passes before it replaces the stored one: its size, its kind by
// the leading bytes, and that its first frame decodes. Refusals are LocalFailures with the
// sentence the user sees.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace halvex {

inline constexpr qint64 kWallpaperMaxBytes = 16 * 1024 * 1024;

// The file's bytes once they pass every check. The size is checked before anything is read;
// the decoding runs off the UI thread.
QCoro::Task<QByteArray> readCheckedWallpaper(QString path);

}  // namespace halvex
