/*
 * Keeps the placement record in a file of its own, at a fixed path or at the user's default path.
 * Reading takes at most 4096 bytes and leaves it to the record parser to judge them. Writing
 * creates the folder and replaces the file through QSaveFile, so a failed write keeps the previous
 * record.
 */
#include "host/platform/linux/file_placement_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace halvex::host::linux_platform {

namespace {

// Far more than any record; a larger file is not one and is read no further.
constexpr qint64 kReadLimit = 4096;

}  // namespace

FilePlacementStore::FilePlacementStore(QString path) : path_(std::move(path)) {}

QString FilePlacementStore::path() const {
  if (!path_.isEmpty()) return path_;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Halvex/WindowPlacement");
}

std::optional<QByteArray> FilePlacementStore::read() const {
  QFile file(path());
  // A missing or unreadable file gives nullopt, the same as a record never saved.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // A longer file yields its first 4096 bytes, which the parser rejects because they are not
  // exactly one record.
  QByteArray bytes = file.read(kReadLimit);
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

bool FilePlacementStore::write(const QByteArray& record) {
  const QString target = path();
  if (!QDir().mkpath(QFileInfo(target).absolutePath())) return false;
  QSaveFile file(target);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // A short write is cancelled, so the old file is never replaced by a partial record.
  if (file.write(record) != record.size()) {
    file.cancelWriting();
    return false;
  }
  // Commit moves the temporary file over the target; if that fails, the call answers false.
  return file.commit();
}

}  // namespace halvex::host::linux_platform
