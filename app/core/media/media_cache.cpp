/*
 * Keeps downloaded and sent media on disk so it is fetched once: every file sits under the cache
 * folder, a digest of the account scope and the kind's folder. Each write goes into a fresh
 * temporary folder beside its target, is written durably, and is renamed into place without
 * replacing, so readers see either no file or a whole one. Every public operation runs its file
 * work on Qt's global thread pool and returns an awaitable task. Reads of images and MP4 videos
 * also move files stored under an older name (the bare digest) to their current name. Cache
 * clearing and removeLeftoversNow find the temporary folders of unfinished writes by their name
 * prefix.
 */
#include "app/core/media/media_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QThreadPool>
#include <array>
#include <chrono>
#include <exception>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "app/core/api/local_failure.h"
#include "app/core/platform/background_work.h"
#include "app/core/platform/durable_files.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/private_folder.h"

namespace halvex::media {
namespace {

// cacheUsageNow and removeLeftoversNow recognise temporary write folders only by this prefix, so a
// temporary folder made with another prefix would never be swept.
const QString kIncomingPrefix = QStringLiteral("incoming-");
const QString kWallpaperStagingPrefix = QStringLiteral("wallpaper-");
// storedImageNow tries these extensions in this order and returns the first file it finds.
const std::array<QString, 5> kImageExtensions = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("webp"),
                                                 QStringLiteral("gif"), QStringLiteral("bmp")};
// A temporary folder in which nothing has changed for this long belongs to a write that
// crashed; a younger one may be another window's download in progress.
constexpr std::chrono::seconds kLeftoverAge = std::chrono::hours(1);

// Every background job of this file shares Qt's global pool, so file work competes with any other
// user of that pool.
QThreadPool* fileWorkers() { return QThreadPool::globalInstance(); }

// Cuts at the last '/', so "a/b/c" gives "a/b"; a path without '/' comes back whole, because
// QString::left returns the entire string for a negative count.
QString parentOf(const QString& path) { return path.left(path.lastIndexOf(QLatin1Char('/'))); }

// Removes a temporary folder when the work that made it ends, however it ends.
class TemporaryFolder {
 public:
  // The folder is created here, so if makeUniqueFolder throws, no object exists and the destructor
  // never runs.
  TemporaryFolder(const QString& folder, const QString& prefix) : path_(files::makeUniqueFolder(folder, prefix)) {}
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  // Runs on every exit, including a throw; after the file inside has been renamed away, only the
  // empty folder is left to remove.
  ~TemporaryFolder() { files::removeTree(path_); }
  QString file(const QString& name) const { return path_ + QLatin1Char('/') + name; }

 private:
  QString path_;
};

// Losing the race to another writer is success: the key's content is the same, and the file
// that is in place stays as it is.
void moveIntoPlace(const QString& from, const QString& target) {
  // Only a failed rename with the target present afterwards is swallowed; every other failure
  // reaches the caller.
  try {
    files::renameWithoutReplacing(from, target);
  } catch (const std::system_error&) {
    if (!files::entryExists(target)) throw;
  }
}

// Checks for the target twice: before any work, and again after the slow durable write, since
// another thread or process may have placed it meanwhile; moveIntoPlace covers the race that is
// still left.
void writeOnceNow(const QString& target, const QByteArray& bytes) {
  if (files::entryExists(target)) return;
  const QString folder = parentOf(target);
  // The temporary folder is made inside the target's own folder, so the final rename never crosses
  // a file system.
  paths::makePrivateFolder(folder);
  TemporaryFolder incoming(folder, kIncomingPrefix);
  const QString part = incoming.file(QStringLiteral("part"));
  files::writeNewFileDurably(part, bytes);
  if (files::entryExists(target)) return;
  moveIntoPlace(part, target);
}

// The ".mp4" name of a key, after moving a file of the older name (no extension) to it.
QString mp4FileNow(const QString& videoFolder, const QString& key) {
  // For key "k" the older name is folder/digestOf("k") and the current one is that name plus
  // ".mp4"; the current path is returned even when neither file exists.
  const QString older = videoFolder + QLatin1Char('/') + digestOf(key);
  const QString target = older + QStringLiteral(".mp4");
  if (!files::entryExists(target) && files::entryExists(older)) {
    try {
      files::renameWithoutReplacing(older, target);
    } catch (const std::system_error&) {
      if (!files::entryExists(target)) throw;
    }
  }
  return target;
}

// videoExtension throws FormatFailure for an unsupported type before any file is touched; only MP4
// has an older, extensionless name to migrate.
QString videoFileNow(const QString& root, const QString& scope, const QString& id, const QString& mimeType) {
  const QString extension = videoExtension(mimeType);
  const QString folder = kindFolder(root, scope, MediaKind::Video);
  if (extension == QLatin1String("mp4")) return mp4FileNow(folder, id);
  return folder + QLatin1Char('/') + digestOf(id) + QLatin1Char('.') + extension;
}

// The key is taken by value so that an empty one can be replaced by the hex SHA-256 of the raw
// bytes. The extension comes from the bytes, so one key stored with two formats yields two files.
QString localImagePathNow(const QString& root, const QString& scope, QString key, const QByteArray& bytes) {
  const std::optional<QString> extension = imageExtension(bytes);
  if (!extension) throw FormatFailure(QStringLiteral("无法识别图片格式"));
  if (key.isEmpty()) key = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  const QString target = kindFolder(root, scope, MediaKind::Image) + QLatin1Char('/') + imageBaseName(key) +
                         QLatin1Char('.') + *extension;
  writeOnceNow(target, bytes);
  return target;
}

// Looks for the current image names first, then falls back to the bare digest name, which is also
// where storeBytes puts non-image bytes. Those are returned unchanged; recognised image bytes
// found there are copied to the image name and the older file is deleted.
std::optional<QByteArray> storedImageNow(const QString& root, const QString& scope, const QString& key) {
  const QString folder = kindFolder(root, scope, MediaKind::Image);
  const QString base = folder + QLatin1Char('/') + imageBaseName(key);
  for (const QString& extension : kImageExtensions) {
    if (auto bytes = files::readFileIfPresent(base + QLatin1Char('.') + extension)) return bytes;
  }
  const QString older = folder + QLatin1Char('/') + digestOf(key);
  std::optional<QByteArray> bytes = files::readFileIfPresent(older);
  if (bytes && imageExtension(*bytes)) {
    localImagePathNow(root, scope, key, *bytes);
    // The bytes now live under the image name; an older file that cannot go costs only space.
    QFile::remove(older);
  }
  return bytes;
}

// Answers when anything in FOLDER (itself or an entry below it) changed last.
std::chrono::system_clock::time_point lastChangeBelow(const QString& folder) {
  auto latest = std::chrono::system_clock::time_point::min();
  const auto consider = [&latest](const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return;
    const auto changed = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    if (changed > latest) latest = changed;
  };
  consider(folder);
  // Subdirectories makes the walk recursive; Hidden and System bring in dot files and special
  // entries, which a write could also touch.
  QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
  while (entries.hasNext()) consider(entries.next());
  return latest;
}

// Looks only at the top level of the kind folder: regular files are counted or deleted, and
// subfolders and symbolic links are never counted. A missing folder answers 0, and clearing always
// answers 0.
qint64 cacheUsageNow(const QString& root, const QString& scope, MediaKind kind, bool clear) {
  const QString folder = kindFolder(root, scope, kind);
  QDir directory(folder);
  if (!directory.exists()) return 0;
  qint64 total = 0;
  const auto now = std::chrono::system_clock::now();
  const QStringList names =
      directory.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
  for (const QString& name : names) {
    const QString path = folder + QLatin1Char('/') + name;
    struct stat info {};
    // lstat rather than stat, so a symbolic link is neither counted nor deleted.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) continue;  // gone meanwhile
    if (S_ISREG(info.st_mode)) {
      if (!clear) {
        total += info.st_size;
      } else if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category(), "cannot delete " + path.toStdString());
      }
    } else if (clear && S_ISDIR(info.st_mode) && name.startsWith(kIncomingPrefix) &&
               now - lastChangeBelow(path) > kLeftoverAge) {
      files::removeTree(path);
    }
  }
  return clear ? 0 : total;
}

}  // namespace

// Answers an empty string for a value outside the three enumerators.
QString kindName(MediaKind kind) {
  switch (kind) {
    case MediaKind::Image:
      return QStringLiteral("image");
    case MediaKind::Video:
      return QStringLiteral("video");
    case MediaKind::Audio:
      return QStringLiteral("audio");
  }
  return {};
}

QString digestOf(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Every cache path is built from this folder, so changing the trailing "Halvex/media-v1" would
// leave files already stored out of reach.
QString cacheFolder(const QString& root) {
  QString base = root;
  if (base.isEmpty()) base = qEnvironmentVariable("LOCALAPPDATA");
  // Not the system's temporary folder: on Linux that is shared by every user of the computer.
  if (base.isEmpty()) base = paths::userCache();
  return paths::join(base, QStringLiteral("Halvex/media-v1"));
}

// Digesting the scope turns any account text into a fixed-length name of 64 hexadecimal digits
// that is valid as a folder name.
QString kindFolder(const QString& root, const QString& scope, MediaKind kind) {
  return paths::join(cacheFolder(root), digestOf(scope), kindName(kind));
}

std::optional<QString> imageExtension(const QByteArray& bytes) {
  // Checks the length first, so short data never reads past its end; for example, WebP needs at
  // least 12 bytes because its second pattern starts at offset 8.
  const auto startsWith = [&bytes](qsizetype offset, QByteArrayView pattern) {
    return bytes.size() >= offset + pattern.size() && QByteArrayView(bytes).sliced(offset, pattern.size()) == pattern;
  };
  if (startsWith(0, "\x89PNG\r\n\x1a\n")) return QStringLiteral("png");
  if (startsWith(0, "\xff\xd8\xff")) return QStringLiteral("jpg");
  if (startsWith(0, "RIFF") && startsWith(8, "WEBP")) return QStringLiteral("webp");
  if (startsWith(0, "GIF87a") || startsWith(0, "GIF89a")) return QStringLiteral("gif");
  if (startsWith(0, "BM")) return QStringLiteral("bmp");
  return std::nullopt;
}

QString imageBaseName(const QString& key) {
  // The match is anchored to the whole key and takes only 36 characters of lowercase hex and '-'.
  // A key with a query string or uppercase digits therefore falls back to the digest.
  static const QRegularExpression contentPath(QRegularExpression::anchoredPattern(
      QStringLiteral("/api/v1/(?:attachments/([a-f0-9-]{36})|images/([a-f0-9-]{36})/content)")));
  const QRegularExpressionMatch match = contentPath.match(key);
  if (!match.hasMatch()) return digestOf(key);
  // Exactly one group matches: group 1 for an attachment path, group 2 for an image content path.
  const QString id = match.capturedLength(1) > 0 ? match.captured(1) : match.captured(2);
  return QStringLiteral("图片-") + id;
}

QString videoExtension(const QString& mimeType) {
  // Comparison is exact and case-sensitive, so "video/MP4" throws.
  if (mimeType.isEmpty() || mimeType == QLatin1String("video/mp4")) return QStringLiteral("mp4");
  if (mimeType == QLatin1String("video/quicktime")) return QStringLiteral("mov");
  if (mimeType == QLatin1String("video/3gpp")) return QStringLiteral("3gp");
  if (mimeType == QLatin1String("video/webm")) return QStringLiteral("webm");
  throw FormatFailure(QStringLiteral("不支持的视频附件格式"));
}

bool passesVideoHeaderCheck(const QByteArray& bytes, const QString& mimeType) {
  // Both forms need 12 bytes even though the WebM check reads only 4. Every type other than
  // "video/webm", including an unsupported one, is checked for "ftyp" at bytes 4 to 7.
  if (bytes.size() < 12) return false;
  if (mimeType == QLatin1String("video/webm")) return bytes.startsWith("\x1a\x45\xdf\xa3");
  return QByteArrayView(bytes).sliced(4, 4) == QByteArrayView("ftyp");
}

QCoro::Task<QString> localImagePath(QString root, QString scope, QString key, QByteArray bytes) {
  // Each argument is captured by value, so the background job owns its copies while the awaiting
  // coroutine is suspended.
  return inBackground(fileWorkers(), [root, scope, key, bytes] { return localImagePathNow(root, scope, key, bytes); });
}

QCoro::Task<> storeBytes(QString root, QString scope, QString key, QByteArray bytes) {
  return inBackground(fileWorkers(), [root, scope, key, bytes] {
    if (imageExtension(bytes)) {
      localImagePathNow(root, scope, key, bytes);
    } else {
      // Non-image bytes get the bare digest name, the same fallback name storedImageNow reads.
      writeOnceNow(kindFolder(root, scope, MediaKind::Image) + QLatin1Char('/') + digestOf(key), bytes);
    }
  });
}

QCoro::Task<std::optional<QByteArray>> storedBytes(QString root, QString scope, MediaKind kind, QString key) {
  return inBackground(fileWorkers(), [root, scope, kind, key]() -> std::optional<QByteArray> {
    if (kind == MediaKind::Image) return storedImageNow(root, scope, key);
    const QString folder = kindFolder(root, scope, kind);
    // Video goes through mp4FileNow, which may first rename an older file; audio is looked up by
    // the bare digest with no extension.
    if (kind == MediaKind::Video) return files::readFileIfPresent(mp4FileNow(folder, key));
    return files::readFileIfPresent(folder + QLatin1Char('/') + digestOf(key));
  });
}

QCoro::Task<> storeVideoAttachment(QString root, QString scope, QString id, QString mimeType, QByteArray bytes) {
  return inBackground(fileWorkers(), [root, scope, id, mimeType, bytes] {
    // Bytes that fail the check are dropped without any error.
    if (!passesVideoHeaderCheck(bytes, mimeType)) return;
    writeOnceNow(videoFileNow(root, scope, id, mimeType), bytes);
  });
}

QCoro::Task<std::optional<QByteArray>> storedVideoAttachment(QString root, QString scope, QString id,
                                                             QString mimeType) {
  return inBackground(fileWorkers(), [root, scope, id, mimeType] {
    return files::readFileIfPresent(videoFileNow(root, scope, id, mimeType));
  });
}

// Resolves the target first and returns it at once if it exists. Otherwise it downloads into a new
// temporary folder, checks the first 12 bytes, syncs and moves the file into place. Two concurrent
// calls both download, and the second rename is absorbed by moveIntoPlace.
QCoro::Task<QString> generatedVideoPath(QString root, QString scope, QString id, VideoDownload download,
                                        QString mimeType) {
  // Each step's work is built apart: GCC 12 mishandles temporaries inside a co_await expression.
  auto findTarget = [root, scope, id, mimeType] { return videoFileNow(root, scope, id, mimeType); };
  const QString target = co_await inBackground(fileWorkers(), std::move(findTarget));
  auto isPresent = [target] { return files::entryExists(target); };
  if (co_await inBackground(fileWorkers(), std::move(isPresent))) co_return target;

  auto makeTemporary = [target] {
    const QString folder = parentOf(target);
    paths::makePrivateFolder(folder);
    return files::makeUniqueFolder(folder, kIncomingPrefix);
  };
  const QString temporary = co_await inBackground(fileWorkers(), std::move(makeTemporary));
  const QString downloaded = temporary + QStringLiteral("/video");
  // C++ forbids co_await inside a catch handler, so the failure is kept here and the awaited
  // cleanup runs after the try block.
  std::exception_ptr failure;
  try {
    co_await download(downloaded);
    auto checkAndPlace = [downloaded, target, mimeType] {
      if (!passesVideoHeaderCheck(files::readFileStart(downloaded, 12), mimeType)) {
        throw FormatFailure(QStringLiteral("视频原文件无效"));
      }
      // The data reaches the disk before the file gets its final name, so a crash cannot leave a
      // named but partly written file.
      files::syncFile(downloaded);
      moveIntoPlace(downloaded, target);
    };
    co_await inBackground(fileWorkers(), std::move(checkAndPlace));
  } catch (...) {
    failure = std::current_exception();
  }
  auto removeTemporary = [temporary] { files::removeTree(temporary); };
  // The temporary folder is removed on success too, where it is already empty after the rename.
  co_await inBackground(fileWorkers(), std::move(removeTemporary));
  if (failure) std::rethrow_exception(failure);
  co_return target;
}

QCoro::Task<qint64> cacheUsage(QString root, QString scope, MediaKind kind, bool clear) {
  return inBackground(fileWorkers(), [root, scope, kind, clear] { return cacheUsageNow(root, scope, kind, clear); });
}

// Walks every scope folder of the default cache place and removes every incoming folder regardless
// of age, then the wallpaper staging folders. NoSymLinks keeps linked folders from being followed,
// and caches with an explicit root are not visited.
void removeLeftoversNow() {
  const auto removeFoldersIn = [](const QString& folder, const QString& prefix) {
    const QDir directory(folder);
    for (const QString& name : directory.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot |
                                                                                     QDir::Hidden | QDir::NoSymLinks)) {
      files::removeTree(folder + QLatin1Char('/') + name);
    }
  };
  const QString cache = cacheFolder(QString());
  const QDir scopes(cache);
  for (const QString& scope : scopes.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
    for (const MediaKind kind : {MediaKind::Image, MediaKind::Video, MediaKind::Audio}) {
      removeFoldersIn(paths::join(cache, scope, kindName(kind)), kIncomingPrefix);
    }
  }
  removeFoldersIn(parentOf(wallpaperPath()), kWallpaperStagingPrefix);
}

QString wallpaperPath() { return paths::join(paths::appSupport(), QStringLiteral("appearance/wallpaper")); }

// Unlike cache files, the wallpaper is replaced on every save; the staging folder still keeps a
// reader from seeing a half-written image.
QCoro::Task<> saveWallpaper(QByteArray bytes) {
  return inBackground(fileWorkers(), [bytes] {
    const QString target = wallpaperPath();
    const QString folder = parentOf(target);
    paths::makePrivateFolder(folder);
    TemporaryFolder staging(folder, kWallpaperStagingPrefix);
    const QString image = staging.file(QStringLiteral("image"));
    files::writeNewFileDurably(image, bytes);
    files::renameReplacing(image, target);
  });
}

QCoro::Task<std::optional<QByteArray>> readWallpaper() {
  return inBackground(fileWorkers(), [] { return files::readFileIfPresent(wallpaperPath()); });
}

}  // namespace halvex::media
