/*
 * Tests the per-account media cache on disk: folders keyed by the SHA-256 of the account scope,
 * how image files are named and their bytes sniffed, video header checks, write-once storage under
 * racing writers, renaming of older extensionless files, usage counting and clearing, removal of
 * leftover temporary folders, and the wallpaper file. Coroutines are driven to completion with
 * runTask, and localFailureOf turns a LocalFailure into its message so a test can compare failures
 * as values. The fixture points LOCALAPPDATA and XDG_CACHE_HOME into a fresh temporary folder, so
 * every test starts with an empty cache.
 */
#include "app/core/media/media_cache.h"

#include "app/core/media/cache_users.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <optional>
#include <vector>

#include "app/core/api/local_failure.h"
#include "app/core/platform/durable_files.h"
#include "tests/support/coro_test.h"
#include "tests/support/scoped_environment.h"

namespace halvex::media {
namespace {

using halvex::testing::runTask;
using halvex::testing::ScopedEnvironment;

// The explicit sizes keep every byte of these samples; kMp4 begins with NUL bytes, which a plain
// C-string constructor would stop at, leaving it empty.
const QByteArray kPng("\x89PNG\r\n\x1a\n-png-body", 18);
const QByteArray kJpeg("\xff\xd8\xff\xe0-jpeg", 9);
const QByteArray kMp4("\x00\x00\x00\x18" "ftypmp42-rest-of-video", 26);
const QByteArray kWebm("\x1a\x45\xdf\xa3" "webm-body-bytes", 19);
const QString kScope = QStringLiteral("http://127.0.0.1:8080/account-1");
const QString kId = QStringLiteral("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");

// Awaits the task and returns the message of a LocalFailure it throws, or nullopt when it
// completes; any other exception passes through to the caller.
QCoro::Task<std::optional<QString>> localFailureOf(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (const LocalFailure& failure) {
    co_return failure.message();
  }
  co_return std::nullopt;
}

// Adapts a value-returning task to Task<> so localFailureOf can await it.
template <typename T>
QCoro::Task<> discardValue(QCoro::Task<T> task) {
  co_await std::move(task);
}

std::optional<QString> formatFailureOf(QCoro::Task<QString> task) {
  return runTask(localFailureOf(discardValue(std::move(task))));
}

// Returns a marker instead of empty bytes, so a missing file never equals expected content that
// happens to be empty.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  // Parent folders are made first so leftovers can be planted deep inside kind folders; the ASSERT
  // below ends only this helper, not the calling test.
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QStringList entriesOf(const QString& folder) {
  // Hidden entries are listed too, and sorting by name makes comparisons with a QStringList
  // independent of directory order. A folder that does not exist lists as empty.
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

unsigned modeOf(const QString& path) {
  struct stat info {};
  // Only the permission bits are kept; a path that cannot be stat'ed gives 0, which fails any mode
  // expectation.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// Every test gets its own LOCALAPPDATA and cache folder; the cache root stays empty (default).
class MediaCacheTest : public ::testing::Test {
 protected:
  // An empty root means the default location derived from the environment set up below.
  QString imageFolder() const { return kindFolder(QString(), kScope, MediaKind::Image); }
  QString videoFolder() const { return kindFolder(QString(), kScope, MediaKind::Video); }

  // Declaration order matters: scratch is built before the environment members use its paths, and
  // they are destroyed first, restoring the variables before the folder goes away.
  QTemporaryDir scratch;
  ScopedEnvironment localAppData{"LOCALAPPDATA", scratch.filePath(QStringLiteral("local"))};
  ScopedEnvironment cache{"XDG_CACHE_HOME", scratch.filePath(QStringLiteral("cache"))};
};

TEST_F(MediaCacheTest, FolderOfAKindIsKeyedByTheDigestOfTheScope) {
  const QString digest =
      QString::fromLatin1(QCryptographicHash::hash(kScope.toUtf8(), QCryptographicHash::Sha256).toHex());
  // The layout is root/Halvex/media-v1/<hex SHA-256 of the UTF-8 scope>/<kind>; an explicit root
  // is used as is in place of the default one.
  EXPECT_EQ(imageFolder(), scratch.filePath(QStringLiteral("local/Halvex/media-v1/")) + digest + QStringLiteral("/image"));
  EXPECT_EQ(kindFolder(QStringLiteral("/media/root"), kScope, MediaKind::Audio),
            QStringLiteral("/media/root/Halvex/media-v1/") + digest + QStringLiteral("/audio"));
  {
    // Without LOCALAPPDATA: the user's own cache folder, never the shared temporary folder.
    ScopedEnvironment unset("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(kindFolder(QString(), kScope, MediaKind::Video),
              scratch.filePath(QStringLiteral("cache/Halvex/media-v1/")) + digest + QStringLiteral("/video"));
  }

  // Storing an image is what creates the folders checked below.
  const QString path = runTask(localImagePath(QString(), kScope, QStringLiteral("k"), kPng));
  EXPECT_TRUE(path.startsWith(imageFolder() + QLatin1Char('/')));
  // Every folder the cache made is the user's alone.
  for (QString folder = imageFolder(); folder != scratch.filePath(QStringLiteral("local")); folder = QFileInfo(folder).path()) {
    // The walk checks the image folder, the scope digest folder, media-v1 and Halvex, stopping
    // before the local folder itself.
    EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
  }
}

TEST_F(MediaCacheTest, ImageNamesUseTheIdOfContentPathsOnly) {
  struct Case {
    QString key;
    QString baseName;
  };
  // Only an exact lowercase id in /api/v1/attachments/<id> or /api/v1/images/<id>/content names
  // the file after the id. A query, an uppercase id, a trailing newline or /images/<id> without
  // /content all fall back to digestOf of the whole key.
  const Case cases[] = {
      {QStringLiteral("/api/v1/attachments/") + kId, QStringLiteral("图片-") + kId},
      {QStringLiteral("/api/v1/images/") + kId + QStringLiteral("/content"), QStringLiteral("图片-") + kId},
      {QStringLiteral("/api/v1/attachments/") + kId + QStringLiteral("?preview=true"),
       digestOf(QStringLiteral("/api/v1/attachments/") + kId + QStringLiteral("?preview=true"))},
      {QStringLiteral("/api/v1/attachments/") + kId.toUpper(), digestOf(QStringLiteral("/api/v1/attachments/") + kId.toUpper())},
      {QStringLiteral("/api/v1/attachments/") + kId + QStringLiteral("\n"),
       digestOf(QStringLiteral("/api/v1/attachments/") + kId + QStringLiteral("\n"))},
      {QStringLiteral("/api/v1/images/") + kId, digestOf(QStringLiteral("/api/v1/images/") + kId)},
  };
  for (const Case& c : cases) EXPECT_EQ(imageBaseName(c.key), c.baseName) << c.key.toStdString();

  const QString path = runTask(localImagePath(QString(), kScope, cases[0].key, kPng));
  // The stored name is the base name plus the extension sniffed from the bytes, here png.
  EXPECT_EQ(path, imageFolder() + QStringLiteral("/图片-") + kId + QStringLiteral(".png"));
  EXPECT_EQ(contentOf(path), kPng);
}

TEST_F(MediaCacheTest, AnEmptyKeyNamesTheImageByTheDigestOfItsBytes) {
  // With no key the name is digestOf applied to the hex SHA-256 of the bytes, so the same bytes
  // stored twice land on one path and one file.
  const QString first = runTask(localImagePath(QString(), kScope, QString(), kJpeg));
  const QString second = runTask(localImagePath(QString(), kScope, QString(), kJpeg));
  const QString bytesDigest =
      QString::fromLatin1(QCryptographicHash::hash(kJpeg, QCryptographicHash::Sha256).toHex());
  EXPECT_EQ(first, imageFolder() + QLatin1Char('/') + digestOf(bytesDigest) + QStringLiteral(".jpg"));
  EXPECT_EQ(first, second);
  EXPECT_EQ(entriesOf(imageFolder()).size(), 1);
}

TEST(ImageSniffingTest, LeadingBytesDecideTheExtension) {
  struct Case {
    QByteArray bytes;
    std::optional<QString> extension;
  };
  // The whole signature must be present, so the PNG sample one byte short and a two-byte JPEG
  // start are refused. A RIFF container counts only when it names WEBP, GIF needs version 87a or
  // 89a, and textual SVG is never recognised.
  const Case cases[] = {
      {kPng, QStringLiteral("png")},
      {QByteArray("\x89PNG\r\n\x1a", 7), std::nullopt},  // shorter than the signature
      {kJpeg, QStringLiteral("jpg")},
      {QByteArray("\xff\xd8", 2), std::nullopt},
      {QByteArray("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), QStringLiteral("webp")},
      {QByteArray("RIFF\x10\x00\x00\x00WAVEfmt ", 16), std::nullopt},
      {QByteArray("RIFF"), std::nullopt},
      {QByteArray("GIF89a..."), QStringLiteral("gif")},
      {QByteArray("GIF87a"), QStringLiteral("gif")},
      {QByteArray("GIF88a"), std::nullopt},
      {QByteArray("BM\x36\x00"), QStringLiteral("bmp")},
      {QByteArray("B"), std::nullopt},
      {QByteArray(), std::nullopt},
      {QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(imageExtension(c.bytes), c.extension) << c.bytes.toHex().toStdString();
}

TEST(VideoFormatTest, HeaderCheckAndExtensionsByMimeType) {
  // The check needs at least 12 bytes (11 fail for both formats), an empty MIME type accepts the
  // MP4 header, quicktime accepts it too, and a header that contradicts the declared type is
  // refused.
  EXPECT_TRUE(passesVideoHeaderCheck(kMp4.left(12), QString()));
  EXPECT_FALSE(passesVideoHeaderCheck(kMp4.left(11), QStringLiteral("video/mp4")));
  EXPECT_TRUE(passesVideoHeaderCheck(kMp4, QStringLiteral("video/quicktime")));
  EXPECT_FALSE(passesVideoHeaderCheck(kMp4, QStringLiteral("video/webm")));
  EXPECT_TRUE(passesVideoHeaderCheck(kWebm, QStringLiteral("video/webm")));
  EXPECT_FALSE(passesVideoHeaderCheck(kWebm.left(11), QStringLiteral("video/webm")));
  EXPECT_FALSE(passesVideoHeaderCheck(kWebm, QStringLiteral("video/mp4")));

  // An empty type defaults to mp4; any other type must match a known one exactly.
  EXPECT_EQ(videoExtension(QString()), QStringLiteral("mp4"));
  EXPECT_EQ(videoExtension(QStringLiteral("video/mp4")), QStringLiteral("mp4"));
  EXPECT_EQ(videoExtension(QStringLiteral("video/quicktime")), QStringLiteral("mov"));
  EXPECT_EQ(videoExtension(QStringLiteral("video/3gpp")), QStringLiteral("3gp"));
  EXPECT_EQ(videoExtension(QStringLiteral("video/webm")), QStringLiteral("webm"));
  // Matching is on the whole string, so even video/mp4 with a codecs parameter is refused with the
  // same format message.
  for (const char* refused : {"video/x-msvideo", "image/png", "video/mp4; codecs=avc1"}) {
    try {
      videoExtension(QString::fromLatin1(refused));
      ADD_FAILURE() << refused << " was accepted";
    } catch (const FormatFailure& failure) {
      EXPECT_EQ(failure.message(), QStringLiteral("不支持的视频附件格式"));
    }
  }
}

TEST_F(MediaCacheTest, NonImageBytesAreRefusedAndNothingIsWritten) {
  // The emptiness check also passes when the folder was never made, so it shows that no file and
  // no leftover was written.
  const std::optional<QString> failure =
      formatFailureOf(localImagePath(QString(), kScope, QStringLiteral("k"), QByteArray("plain text")));
  EXPECT_EQ(failure, QStringLiteral("无法识别图片格式"));
  EXPECT_TRUE(entriesOf(imageFolder()).isEmpty());
}

TEST_F(MediaCacheTest, AStoredKeyIsNeverRewritten) {
  const QString path = runTask(localImagePath(QString(), kScope, QStringLiteral("key"), kPng));
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
  const QByteArray other = kPng + "-different";
  // A second store of the same key with other bytes returns the first path; the unchanged inode
  // shows the file was neither rewritten nor replaced by a rename, and the single entry shows no
  // second file.
  EXPECT_EQ(runTask(localImagePath(QString(), kScope, QStringLiteral("key"), other)), path);
  runTask(storeBytes(QString(), kScope, QStringLiteral("key"), other));
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
  EXPECT_EQ(contentOf(path), kPng);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(entriesOf(imageFolder()), QStringList{QFileInfo(path).fileName()});
}

TEST_F(MediaCacheTest, RacingWritersLeaveOneWholeFileAndNoTemporaryFolders) {
  // Many writers of one key with different bytes, all at once on the worker threads.
  std::vector<QCoro::Task<QString>> writers;
  std::vector<QByteArray> candidates;
  // 24 candidates share the PNG header but each has a 200000-byte tail of its own letter, a to x,
  // so any file mixed from two writers would match none of them.
  for (int i = 0; i < 24; ++i) {
    candidates.push_back(kPng + QByteArray(200000, static_cast<char>('a' + i)));
    writers.push_back(localImagePath(QString(), kScope, QStringLiteral("raced"), candidates.back()));
  }
  QStringList paths;
  for (auto& writer : writers) paths.append(runTask(std::move(writer)));
  paths.removeDuplicates();
  ASSERT_EQ(paths.size(), 1);
  const QByteArray kept = contentOf(paths.first());
  // Every writer reports one path, the kept bytes equal exactly one whole candidate, and no
  // incoming- folder is left beside the file.
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), kept), candidates.end());
  EXPECT_EQ(entriesOf(imageFolder()), QStringList{QFileInfo(paths.first()).fileName()});
}

TEST_F(MediaCacheTest, RenameWithoutReplacingLeavesAnExistingTarget) {
  const QString folder = scratch.filePath(QStringLiteral("plain"));
  ASSERT_TRUE(QDir().mkpath(folder));
  writeFile(folder + QStringLiteral("/target"), "first");
  writeFile(folder + QStringLiteral("/second"), "second");
  // When the target exists the rename fails and leaves both files as they were; to a free name it
  // succeeds.
  EXPECT_FALSE(files::renameWithoutReplacing(folder + QStringLiteral("/second"), folder + QStringLiteral("/target")));
  EXPECT_EQ(contentOf(folder + QStringLiteral("/target")), "first");
  EXPECT_EQ(contentOf(folder + QStringLiteral("/second")), "second");
  EXPECT_TRUE(files::renameWithoutReplacing(folder + QStringLiteral("/second"), folder + QStringLiteral("/new")));
  EXPECT_EQ(contentOf(folder + QStringLiteral("/new")), "second");
}

TEST_F(MediaCacheTest, StoredBytesFindsEachKindAndMovesOlderFiles) {
  const QString key = QStringLiteral("/api/v1/files/x");
  // Nothing stored yet answers nullopt rather than throwing.
  EXPECT_EQ(runTask(storedBytes(QString(), kScope, MediaKind::Image, key)), std::nullopt);

  // An older image file (digest, no extension) is read once and moved to its image name.
  const QString olderImage = imageFolder() + QLatin1Char('/') + digestOf(key);
  writeFile(olderImage, kJpeg);
  // The extensionless file is sniffed as JPEG and renamed to digestOf(key).jpg; the third read
  // finds the new name.
  EXPECT_EQ(runTask(storedBytes(QString(), kScope, MediaKind::Image, key)), kJpeg);
  EXPECT_FALSE(QFile::exists(olderImage));
  EXPECT_EQ(contentOf(imageFolder() + QLatin1Char('/') + digestOf(key) + QStringLiteral(".jpg")), kJpeg);
  EXPECT_EQ(runTask(storedBytes(QString(), kScope, MediaKind::Image, key)), kJpeg);

  // Bytes that are no image stay where they are and are returned as they are.
  runTask(storeBytes(QString(), kScope, QStringLiteral("raw"), QByteArray("{\"json\":1}")));
  EXPECT_EQ(runTask(storedBytes(QString(), kScope, MediaKind::Image, QStringLiteral("raw"))), QByteArray("{\"json\":1}"));
  EXPECT_TRUE(QFile::exists(imageFolder() + QLatin1Char('/') + digestOf(QStringLiteral("raw"))));

  // An older MP4 (no extension) gets the ".mp4" name when first asked for.
  const QString olderVideo = videoFolder() + QLatin1Char('/') + digestOf(key);
  writeFile(olderVideo, kMp4);
  EXPECT_EQ(runTask(storedBytes(QString(), kScope, MediaKind::Video, key)), kMp4);
  EXPECT_FALSE(QFile::exists(olderVideo));
  EXPECT_TRUE(QFile::exists(olderVideo + QStringLiteral(".mp4")));

  const QString audio = kindFolder(QString(), kScope, MediaKind::Audio) + QLatin1Char('/') + digestOf(key);
  writeFile(audio, "audio bytes");
  // Audio is read under the plain digest name, with no renaming shown.
  EXPECT_EQ(runTask(storedBytes(QString(), kScope, MediaKind::Audio, key)), QByteArray("audio bytes"));
}

TEST_F(MediaCacheTest, VideoAttachmentsAreStoredOnlyWithAValidHeader) {
  // Eleven MP4 bytes fail the header check: nothing is stored, no failure is thrown, and the
  // lookup answers nullopt.
  runTask(storeVideoAttachment(QString(), kScope, kId, QStringLiteral("video/mp4"), kMp4.left(11)));
  EXPECT_TRUE(entriesOf(videoFolder()).isEmpty());
  EXPECT_EQ(runTask(storedVideoAttachment(QString(), kScope, kId, QStringLiteral("video/mp4"))), std::nullopt);

  runTask(storeVideoAttachment(QString(), kScope, kId, QStringLiteral("video/mp4"), kMp4));
  runTask(storeVideoAttachment(QString(), kScope, kId, QStringLiteral("video/webm"), kWebm));
  // Each type gets its own file, digestOf(id) plus the extension, so an MP4 and a WebM of one id
  // sit side by side; an empty type looks up the mp4 one.
  EXPECT_EQ(entriesOf(videoFolder()),
            (QStringList{digestOf(kId) + QStringLiteral(".mp4"), digestOf(kId) + QStringLiteral(".webm")}));
  EXPECT_EQ(runTask(storedVideoAttachment(QString(), kScope, kId, QString())), kMp4);
  EXPECT_EQ(runTask(storedVideoAttachment(QString(), kScope, kId, QStringLiteral("video/webm"))), kWebm);

  auto refused = [&]() -> QCoro::Task<> {
    // An unsupported type fails on lookup as well as on storing.
    co_await storedVideoAttachment(QString(), kScope, kId, QStringLiteral("video/avi"));
  };
  EXPECT_EQ(runTask(localFailureOf(refused())), QStringLiteral("不支持的视频附件格式"));
}

TEST_F(MediaCacheTest, GeneratedVideoIsDownloadedOnceIntoPlace) {
  int downloads = 0;
  QString givenPath;
  // The download callback writes to whatever path it is given, so the test can see that the cache
  // hands it a file named video inside a fresh incoming- folder.
  VideoDownload download = [&](QString path) -> QCoro::Task<> {
    ++downloads;
    givenPath = path;
    writeFile(path, kMp4);
    co_return;
  };
  const QString path = runTask(generatedVideoPath(QString(), kScope, kId, download, QStringLiteral("video/mp4")));
  EXPECT_EQ(path, videoFolder() + QLatin1Char('/') + digestOf(kId) + QStringLiteral(".mp4"));
  EXPECT_EQ(contentOf(path), kMp4);
  EXPECT_TRUE(givenPath.startsWith(videoFolder() + QStringLiteral("/incoming-")));
  EXPECT_TRUE(givenPath.endsWith(QStringLiteral("/video")));
  // The second call finds digestOf(id).mp4 and returns it without downloading again; the single
  // entry shows the incoming- folder was removed after the move.
  EXPECT_EQ(runTask(generatedVideoPath(QString(), kScope, kId, download, QStringLiteral("video/mp4"))), path);
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(entriesOf(videoFolder()), QStringList{QFileInfo(path).fileName()});
}

TEST_F(MediaCacheTest, GeneratedVideoThatIsNoVideoLeavesNothing) {
  // Too short a file and an HTML page both fail the header check after download and give the
  // invalid-video message.
  VideoDownload truncated = [](QString path) -> QCoro::Task<> {
    writeFile(path, kMp4.left(11));
    co_return;
  };
  EXPECT_EQ(formatFailureOf(generatedVideoPath(QString(), kScope, kId, truncated, QString())),
            QStringLiteral("视频原文件无效"));
  VideoDownload page = [](QString path) -> QCoro::Task<> {
    writeFile(path, "<html><body>error page</body></html>");
    co_return;
  };
  EXPECT_EQ(formatFailureOf(generatedVideoPath(QString(), kScope, kId, page, QStringLiteral("video/webm"))),
            QStringLiteral("视频原文件无效"));
  // A failing download passes its own message through, even after writing some bytes.
  VideoDownload failing = [](QString path) -> QCoro::Task<> {
    writeFile(path, kMp4.left(6));
    throw LocalFailure(QStringLiteral("下载失败"));
    co_return;
  };
  EXPECT_EQ(formatFailureOf(generatedVideoPath(QString(), kScope, kId, failing, QString())), QStringLiteral("下载失败"));
  // None of the three attempts leaves a file or an incoming- folder behind.
  EXPECT_TRUE(entriesOf(videoFolder()).isEmpty());
}

TEST_F(MediaCacheTest, UsageCountsPlainFilesAndClearingRemovesOnlyLeftovers) {
  // With no folder yet, usage is 0.
  EXPECT_EQ(runTask(cacheUsage(QString(), kScope, MediaKind::Image, false)), 0);
  runTask(localImagePath(QString(), kScope, QStringLiteral("a"), kPng));
  runTask(storeBytes(QString(), kScope, QStringLiteral("b"), QByteArray(1000, 'x')));
  // A write in progress (young) and one a crash left behind (untouched for two hours).
  const QString running = imageFolder() + QStringLiteral("/incoming-running");
  const QString crashed = imageFolder() + QStringLiteral("/incoming-crashed");
  writeFile(running + QStringLiteral("/part"), QByteArray(5000, 'r'));
  writeFile(crashed + QStringLiteral("/part"), QByteArray(7000, 'c'));
  // Both the file and its folder are dated two hours back, while the running write stays fresh.
  const time_t twoHoursAgo = std::time(nullptr) - 2 * 3600;
  const struct utimbuf old {twoHoursAgo, twoHoursAgo};
  ::utime(QFile::encodeName(crashed + QStringLiteral("/part")).constData(), &old);
  ::utime(QFile::encodeName(crashed).constData(), &old);

  // Usage counts only plain files: 18 PNG bytes plus 1000 stored bytes gives 1018, and the 5000
  // and 7000 bytes inside incoming- folders are left out.
  EXPECT_EQ(runTask(cacheUsage(QString(), kScope, MediaKind::Image, false)), kPng.size() + 1000);
  // Clearing answers 0 and removes the stored files and the old incoming- folder, but keeps the
  // young one, which may still be in use.
  EXPECT_EQ(runTask(cacheUsage(QString(), kScope, MediaKind::Image, true)), 0);
  EXPECT_EQ(entriesOf(imageFolder()), QStringList{QStringLiteral("incoming-running")});
  EXPECT_EQ(runTask(cacheUsage(QString(), kScope, MediaKind::Image, false)), 0);
  // A kind without a folder yet answers 0 and clearing it makes nothing.
  EXPECT_EQ(runTask(cacheUsage(QString(), kScope, MediaKind::Video, true)), 0);
  EXPECT_FALSE(QFile::exists(videoFolder()));
}

// However young a temporary folder is, it can belong to a running write only while another
// process of ours runs; a start without one removes them all, and only them.
TEST_F(MediaCacheTest, ALoneStartRemovesTheLeftoversOfCrashedWritesAndNoOtherStartDoes) {
  // The first user finds no leftovers and still reports success.
  std::optional<CacheUsers> running(std::in_place);
  EXPECT_TRUE(running->removedLeftovers());  // nothing there yet
  const QString kept = runTask(localImagePath(QString(), kScope, QStringLiteral("a"), kPng));
  runTask(saveWallpaper(kPng));
  const QString wallpaperFolder = QFileInfo(wallpaperPath()).path();
  // Leftovers are planted in two kinds of this scope, in a kind of another account and in the
  // wallpaper folder, to show the sweep covers them all.
  const QStringList leftovers = {imageFolder() + QStringLiteral("/incoming-a1"),
                                 videoFolder() + QStringLiteral("/incoming-b2"),
                                 kindFolder(QString(), QStringLiteral("other-account"), MediaKind::Audio) +
                                     QStringLiteral("/incoming-c3"),
                                 wallpaperFolder + QStringLiteral("/wallpaper-d4")};
  for (const QString& folder : leftovers) writeFile(folder + QStringLiteral("/part"), "half");

  std::optional<CacheUsers> second(std::in_place);
  // While another user is alive, a start removes nothing, however stale the folders look.
  EXPECT_FALSE(second->removedLeftovers());
  for (const QString& folder : leftovers) EXPECT_TRUE(QFileInfo::exists(folder)) << folder.toStdString();

  running.reset();
  second.reset();
  // Once both users are gone a lone start sweeps every leftover, yet keeps the stored image and
  // the wallpaper file; the lock file it uses is readable by its owner only.
  const CacheUsers lone;
  EXPECT_TRUE(lone.removedLeftovers());
  for (const QString& folder : leftovers) EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
  EXPECT_EQ(entriesOf(imageFolder()), QStringList{QFileInfo(kept).fileName()});
  EXPECT_EQ(entriesOf(wallpaperFolder), QStringList{QStringLiteral("wallpaper")});
  EXPECT_EQ(modeOf(CacheUsers::lockPath()), 0600u);
}

TEST_F(MediaCacheTest, WallpaperIsReplacedInOneStep) {
  // Before any save there is no wallpaper, and reading it answers nullopt.
  EXPECT_EQ(runTask(readWallpaper()), std::nullopt);
  EXPECT_EQ(wallpaperPath(), scratch.filePath(QStringLiteral("local/Halvex/appearance/wallpaper")));
  runTask(saveWallpaper(kPng));
  runTask(saveWallpaper(kJpeg));
  EXPECT_EQ(runTask(readWallpaper()), kJpeg);
  // After two saves only the wallpaper file remains, with the latest bytes and no wallpaper-
  // temporary folder; its folder is the user's alone.
  EXPECT_EQ(entriesOf(QFileInfo(wallpaperPath()).path()), QStringList{QStringLiteral("wallpaper")});
  EXPECT_EQ(modeOf(QFileInfo(wallpaperPath()).path()), 0700u);
}

}  // namespace
}  // namespace halvex::media
