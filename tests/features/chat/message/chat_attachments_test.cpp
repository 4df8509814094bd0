/*
 * Tests the chat attachment helpers, running each coroutine to completion with runTask.
 * readChatFiles adds picked files to a shared draft list, allowing at most four files, 64 MiB per
 * file and 64 MiB in total, and reports each refusal as a LocalFailure sentence. saveChatFile asks
 * a chooser callback for a path and writes there through writeFileReplacing. Other tests cover how
 * chatVideoType and isChatImage classify files and how DraftFile is written as JSON.
 */
#include "app/features/attachments/chat_attachments.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

#include "app/core/api/local_failure.h"
#include "tests/support/coro_test.h"

namespace halvex {
namespace {

using testing::runTask;

constexpr qint64 kMiB = 1024 * 1024;

// Builds a shared draft list named f0, f1, … with payloads of the given sizes, so {1, 2, 3} gives
// f0 of 1 byte, f1 of 2 bytes and f2 of 3 bytes.
DraftFiles filesOfSizes(std::initializer_list<qint64> sizes) {
  auto files = std::make_shared<std::vector<DraftFile>>();
  int number = 0;
  for (qint64 size : sizes) files->push_back({QStringLiteral("f%1").arg(number++), QByteArray(size, 'x')});
  return files;
}

// A picked file whose size and bytes are already known, so no disk read happens; the path is
// passed whole, and only its last segment is expected to become the name.
PickedChatFile known(const QString& path, qint64 size) { return {path, size, QByteArray(size, 'y')}; }

// Returns the refusal sentence, or "(accepted)" when readChatFiles finishes; any exception other
// than LocalFailure escapes and fails the test.
QString failureOf(DraftFiles current, std::vector<PickedChatFile> picked) {
  try {
    runTask(readChatFiles(std::move(current), std::move(picked)));
  } catch (const LocalFailure& failure) {
    return failure.message();
  }
  return QStringLiteral("(accepted)");
}

TEST(ReadChatFiles, RefusalsCarryTheirSentences) {
  struct Case {
    const char* what;
    DraftFiles current;
    std::vector<PickedChatFile> picked;
    QString message;
  };
  // Count: 4 present + 1 picked = 5, and 2 + 3 = 5, both over four. Two 40 MiB files are each
  // under 64 MiB but sum to 80 MiB. An attached 64 MiB file plus 1 byte breaks the total.
  const std::vector<Case> cases = {
      {"a fifth file", filesOfSizes({1, 1, 1, 1}), {known("e.txt", 1)}, "每条消息最多可添加 4 个附件"},
      {"three picked onto two", filesOfSizes({1, 1}), {known("a", 1), known("b", 1), known("c", 1)},
       "每条消息最多可添加 4 个附件"},
      {"one byte over the file limit", noDraftFiles(), {known(R"(C:\docs\big.bin)", 64 * kMiB + 1)},
       "附件「big.bin」超过 64 MiB"},
      {"the second 40 MiB file", noDraftFiles(), {known("a.bin", 40 * kMiB), known("b.bin", 40 * kMiB)},
       "附件总大小不能超过 64 MiB"},
      {"total with what is attached", filesOfSizes({64 * kMiB}), {known("one.txt", 1)}, "附件总大小不能超过 64 MiB"},
  };
  for (const Case& item : cases) EXPECT_EQ(failureOf(item.current, item.picked), item.message) << item.what;
}

// Limits are inclusive: 3 + 1 = 4 files is accepted, and so is one file of exactly 64 MiB.
TEST(ReadChatFiles, ValuesEqualToTheLimitsPass) {
  DraftFiles three = filesOfSizes({1, 2, 3});
  DraftFiles four = runTask(readChatFiles(three, {known("d.txt", 4)}));
  ASSERT_EQ(four->size(), 4u);
  EXPECT_EQ(four->back().name, "d.txt");
  // The result is a new list, so the caller's shared list still holds three entries.
  EXPECT_EQ(three->size(), 3u) << "the given list is never changed";

  // A backslash path is cut to its last segment, so the name is "exact.bin".
  DraftFiles full = runTask(readChatFiles(noDraftFiles(), {known(R"(D:\x\exact.bin)", 64 * kMiB)}));
  ASSERT_EQ(full->size(), 1u);
  EXPECT_EQ(full->front().name, "exact.bin");
  EXPECT_EQ(full->front().bytes.size(), 64 * kMiB);
}

TEST(ReadChatFiles, NothingPickedReturnsTheSameListEvenOverLimits) {
  DraftFiles tooMany = filesOfSizes({1, 1, 1, 1, 1});
  // An empty pick returns the same shared pointer without checking any limit, even with five files
  // already present.
  EXPECT_EQ(runTask(readChatFiles(tooMany, {})), tooMany);
}

TEST(ReadChatFiles, ReadsFromDiskAndTurnsFileSystemFailuresIntoSentences) {
  QTemporaryDir folder;
  const QString path = folder.filePath("notes.md");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("hello");
  file.close();

  // A nullopt size and nullopt bytes make readChatFiles read the path from disk.
  DraftFiles read = runTask(readChatFiles(noDraftFiles(), {{path, std::nullopt, std::nullopt}}));
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().name, "notes.md");
  EXPECT_EQ(read->front().bytes, "hello");

  ASSERT_TRUE(QDir(folder.path()).mkdir("photos"));
  // A folder is refused with a sentence suggesting it be compressed first.
  EXPECT_EQ(failureOf(noDraftFiles(), {{folder.filePath("photos"), std::nullopt, std::nullopt}}),
            "请选择文件，文件夹可压缩后添加");
  // One missing file fails the whole pick, even though the first file can be read, and the
  // sentence names the missing file.
  EXPECT_EQ(failureOf(noDraftFiles(), {{path, std::nullopt, std::nullopt},
                                       {folder.filePath("gone.txt"), std::nullopt, std::nullopt}}),
            "无法读取附件「gone.txt」");
}

TEST(ReadChatFiles, ContentThatGrewPastItsKnownLengthIsRefused) {
  // The stated size of 10 is under the limit, but the actual bytes are 64 MiB + 1, and the
  // per-file limit applies to the bytes.
  PickedChatFile grown{"grown.bin", 10, QByteArray(64 * kMiB + 1, 'z')};
  EXPECT_EQ(failureOf(noDraftFiles(), {grown}), "附件「grown.bin」超过 64 MiB");
}

TEST(SaveChatFile, WritesTheChosenPathAndCancelWritesNothing) {
  QTemporaryDir folder;
  const QString target = folder.filePath("report.pdf");
  QString suggested;
  // The chooser gets the suggested name and returns the path to write to, or nullopt.
  runTask(saveChatFile("report.pdf", "content", [&](QString name) -> QCoro::Task<std::optional<QString>> {
    suggested = name;
    std::optional<QString> chosen = target;
    co_return chosen;
  }));
  EXPECT_EQ(suggested, "report.pdf");
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "content");

  runTask(saveChatFile("other.pdf", "x", [](QString) -> QCoro::Task<std::optional<QString>> {
    std::optional<QString> cancelled;
    co_return cancelled;
  }));
  // A cancelled save writes nothing, not even a hidden temporary file.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.pdf"});
}

TEST(SaveChatFile, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  QTemporaryDir folder;
  const QString target = folder.filePath("keep.txt");
  writeFileReplacing(target, "old content");
  // The third argument is called with a path during the write; if it throws, the old content stays
  // and no leftover file remains, hidden ones included.
  EXPECT_THROW(writeFileReplacing(target, "new content that never lands",
                                  [](const QString&) { throw std::runtime_error("disk full"); }),
               std::runtime_error);
  QFile kept(target);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "old content");
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.txt"});

  writeFileReplacing(target, "replaced");
  kept.close();
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "replaced");
}

TEST(AttachmentClassification, VideoTypesAndImages) {
  struct VideoCase {
    QString name;
    std::optional<QString> mediaType;
    std::optional<QString> type;
  };
  // Media type parameters and letter case are ignored, and so is extension case. A bare "mp4"
  // still matches. The malformed "video/x mp4" falls back to the extension, giving nothing for
  // .txt. .avi and image/png give no video type.
  const std::vector<VideoCase> videos = {
      {"clip.bin", QStringLiteral("Video/MP4; codecs=\"avc1\""), QStringLiteral("video/mp4")},
      {"CLIP.MOV", std::nullopt, QStringLiteral("video/quicktime")},
      {"a.m4v", std::nullopt, QStringLiteral("video/mp4")},
      {"a.webm", std::nullopt, QStringLiteral("video/webm")},
      {"a.3gp", std::nullopt, QStringLiteral("video/3gpp")},
      {"a.avi", std::nullopt, std::nullopt},
      {"mp4", std::nullopt, QStringLiteral("video/mp4")},
      {"a.webm", QStringLiteral("video/x mp4"), QStringLiteral("video/webm")},
      {"a.txt", QStringLiteral("video/x mp4"), std::nullopt},
      {"a.txt", QStringLiteral("image/png"), std::nullopt},
  };
  for (const VideoCase& item : videos) {
    EXPECT_EQ(chatVideoType(item.name, item.mediaType), item.type) << item.name.toStdString();
  }

  struct ImageCase {
    QString name;
    std::optional<QString> mediaType;
    bool image;
  };
  // Only the last extension counts. .tiff needs an explicit image/tiff type, and "Image/png" on a
  // .bin file is not treated as an image.
  const std::vector<ImageCase> images = {
      {"PHOTO.JPEG", std::nullopt, true}, {"a.jpg", std::nullopt, true},  {"a.gif", std::nullopt, true},
      {"a.tiff", std::nullopt, false},    {"a.tiff", QStringLiteral("image/tiff"), true},
      {"a.png.txt", std::nullopt, false}, {"a.bin", QStringLiteral("Image/png"), false},
  };
  for (const ImageCase& item : images) {
    EXPECT_EQ(isChatImage(item.name, item.mediaType), item.image) << item.name.toStdString();
  }
}

TEST(DraftFileJson, HasExactlyNameAndBase64Bytes) {
  const Json json = DraftFile{"a.txt", QByteArray("\x01\x02\x03", 3)}.toJson();
  // The bytes 01 02 03 encode in Base64 as "AQID", and no keys other than name and bytes appear.
  EXPECT_EQ(json, Json({{"name", "a.txt"}, {"bytes", "AQID"}}));
}

}  // namespace
}  // namespace halvex
