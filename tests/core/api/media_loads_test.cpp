// The media loads against the scripted service: one GET per attachment however many ask, a
// bounded memory cache, nothing kept across a change of token, and no bytes of one account
// handed out as another's.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "app/core/api/media_loads.h"
#include "app/core/media/media_cache.h"
#include "tests/core/api/api_test_support.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// A lowercase UUID. The generated-file tests refuse its uppercase form, a "../" prefix and a
// trailing character, so this exact shape is what passes.
const std::string kId = "0f3c8a52-6d1e-4b7a-9c2f-81e5d4a3b6c7";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
// The length 12 is given because the string starts with NUL bytes, which would end a C string at
// once. "\x18" is split from "ftypisom" so the hex escape does not swallow the 'f' as one more hex
// digit.
const std::string kMp4 = std::string("\0\0\0\x18" "ftypisom", 12) + "movie";

// Builds the path the scripted service routes on. The id goes in unescaped, so tests whose id
// holds a "/" write the expected target out in full.
std::string attachment(const std::string& id) { return "/api/v1/attachments/" + id; }

// The message of the failure TASK ends in, or "" when it succeeds.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
  // Runs TASK to its end. A LocalFailure gives its own message, which tests compare with the
  // user-facing text. Any other std::exception gives its what() text, so those tests can only
  // check that some failure happened.
  try {
    runTask(std::move(task));
  } catch (const LocalFailure& failure) {
    return failure.message();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  }
  return QString();
}

// Each test starts with an in-memory secure store and the token "token-a". LOCALAPPDATA points at
// a temporary directory, so anything written under that location goes into a directory removed
// with the test.
class MediaLoadsTest : public ApiTest {
 protected:
  MediaLoadsTest() {
    api.setSecureStore(std::make_shared<MemorySecureStore>());
    api.setToken(QStringLiteral("token-a"));
  }

  // Replaces every route with one that answers /api/v1/me with ACCOUNTID, then makes that request
  // so the api records the account. Routes added before the call are gone, so each test adds its
  // attachment routes after signing in.
  void signIn(const std::string& accountId) {
    service.clearRoutes();
    service.on("GET", "/api/v1/me").data(Json{{"id", accountId}});
    run(api.request(QStringLiteral("/api/v1/me")));
    ASSERT_EQ(api.accountId(), QString::fromStdString(accountId));
  }

  MediaLoads& loads = MediaLoads::of(api);
  QTemporaryDir appData;
  // Declared after appData, so it is set once the directory exists and restored before the
  // directory is removed.
  ScopedEnvironment localAppData{"LOCALAPPDATA", appData.path()};
};

// Both loads are created before either runs, so the second finds the first one's GET still held by
// the 100 ms delay and shares it. The count of one request proves the sharing.
TEST_F(MediaLoadsTest, LoadsOfOneAttachmentShareOneGet_ThenMemoryAnswersAtOnce) {
  service.on("GET", attachment(kId)).body(kPng, "image/png").delay(100ms);
  const QString id = QString::fromStdString(kId);
  auto first = loads.downloadAttachment(id);
  auto second = loads.downloadAttachment(id);
  EXPECT_EQ(runTask(std::move(first)), QByteArray::fromStdString(kPng));
  EXPECT_EQ(runTask(std::move(second)), QByteArray::fromStdString(kPng));
  EXPECT_EQ(service.requests("GET", attachment(kId)).size(), 1u);

  // A memory hit is complete before the event loop runs.
  auto hit = loads.downloadAttachment(id);
  // isReady before any run shows the answer came from memory at once, not through a request.
  EXPECT_TRUE(hit.isReady());
  EXPECT_EQ(runTask(std::move(hit)), QByteArray::fromStdString(kPng));
  EXPECT_EQ(service.requests("GET", attachment(kId)).size(), 1u);
}

TEST_F(MediaLoadsTest, AFailedLoadIsNotRemembered) {
  // times(1) makes this route answer 500 a single time, after which the next route answers. Two
  // requests show the failure was not remembered.
  service.on("GET", attachment("a1")).error(500, "BROKEN").times(1);
  service.on("GET", attachment("a1")).body("bytes", "application/octet-stream");
  EXPECT_FALSE(failureOf(loads.downloadAttachment(QStringLiteral("a1"))).isEmpty());
  EXPECT_EQ(runTask(loads.downloadAttachment(QStringLiteral("a1"))), QByteArray("bytes"));
  EXPECT_EQ(service.requests("GET", attachment("a1")).size(), 2u);
}

TEST_F(MediaLoadsTest, ATokenChangeEmptiesTheCache_AndALoadRunningAcrossItReachesItsCallerOnly) {
  service.on("GET", attachment("kept")).body("kept bytes", "application/octet-stream");
  service.on("GET", attachment("slow")).body("slow bytes", "application/octet-stream").delay(300ms);
  runTask(loads.downloadAttachment(QStringLiteral("kept")));
  ASSERT_TRUE(loads.holds(QStringLiteral("kept")));

  auto slow = loads.downloadAttachment(QStringLiteral("slow"));
  // The slow load is still waiting when the token changes. The change drops "kept" at once, while
  // the slow load goes on with the old token.
  api.setToken(QStringLiteral("token-b"));
  EXPECT_FALSE(loads.holds(QStringLiteral("kept")));
  EXPECT_EQ(loads.cachedBytes(), 0);
  // The new account's load of the same id is its own request, not the old one's.
  auto again = loads.downloadAttachment(QStringLiteral("slow"));
  // The load started under the old token still resolves for its own caller.
  EXPECT_EQ(runTask(std::move(slow)), QByteArray("slow bytes"));
  EXPECT_EQ(runTask(std::move(again)), QByteArray("slow bytes"));
  const auto requests = service.requests("GET", attachment("slow"));
  ASSERT_EQ(requests.size(), 2u);
  // One request under each token; the two go out on connections of their own, in either order.
  std::set<std::string> tokens{requests[0].header("authorization").value_or(""),
                               requests[1].header("authorization").value_or("")};
  // Compared as a set because the two requests may be recorded in either order.
  EXPECT_EQ(tokens, (std::set<std::string>{"Bearer token-a", "Bearer token-b"}));
  EXPECT_TRUE(loads.holds(QStringLiteral("slow")));
  // Ten bytes is one copy of "slow bytes", so the two finished loads leave a single entry.
  EXPECT_EQ(loads.cachedBytes(), 10);
}

TEST_F(MediaLoadsTest, TheMemoryCacheHoldsAtMost32MiB_LeastRecentlyUsedGoFirst) {
  // A body of exactly kMemoryLimit bytes fits. The 40 MiB body is never held, so it must be over
  // the limit.
  const std::string exactly(MediaLoads::kMemoryLimit, 'x');
  const std::string tooLarge(40 * 1024 * 1024, 'y');
  service.on("GET", attachment("small")).body("small", "application/octet-stream");
  service.on("GET", attachment("other")).body("other", "application/octet-stream");
  service.on("GET", attachment("large")).body(tooLarge, "application/octet-stream");
  service.on("GET", attachment("exact")).body(exactly, "application/octet-stream");

  runTask(loads.downloadAttachment(QStringLiteral("small")));
  // An entry larger than the whole limit reaches its caller whole but is not stored. Storing
  // nothing evicts nothing, so "small" stays.
  EXPECT_EQ(runTask(loads.downloadAttachment(QStringLiteral("large"))).size(), qsizetype(tooLarge.size()));
  EXPECT_FALSE(loads.holds(QStringLiteral("large")));
  EXPECT_TRUE(loads.holds(QStringLiteral("small")));

  runTask(loads.downloadAttachment(QStringLiteral("exact")));
  EXPECT_TRUE(loads.holds(QStringLiteral("exact")));
  // Adding the exact-size entry to "small" makes kMemoryLimit + 5 bytes, so the least recently
  // used "small" goes. That leaves a total equal to the limit, which is allowed.
  EXPECT_FALSE(loads.holds(QStringLiteral("small")));
  EXPECT_EQ(loads.cachedBytes(), MediaLoads::kMemoryLimit);

  // A newer entry pushes the exact one out, since both together pass the limit.
  runTask(loads.downloadAttachment(QStringLiteral("other")));
  EXPECT_FALSE(loads.holds(QStringLiteral("exact")));
  // The same arithmetic the other way round: the limit plus 5 overflows again, so the older exact
  // entry goes and 5 bytes of "other" remain.
  EXPECT_EQ(loads.cachedBytes(), 5);
}

TEST_F(MediaLoadsTest, APreviewIsTheFullAttachmentWhenHeld_ElseItsOwnReducedLoad) {
  service.on("GET", attachment("full")).body("full bytes", "application/octet-stream");
  service.on("GET", attachment("shown")).body("preview bytes", "application/octet-stream");
  runTask(loads.downloadAttachment(QStringLiteral("full")));
  // "full" is already held, so the preview is answered with the full bytes.
  EXPECT_EQ(runTask(loads.attachmentPreview(QStringLiteral("full"))), QByteArray("full bytes"));

  EXPECT_EQ(runTask(loads.attachmentPreview(QStringLiteral("shown"))), QByteArray("preview bytes"));
  const auto requests = service.requests("GET", attachment("shown"));
  ASSERT_EQ(requests.size(), 1u);
  // With no full copy held, the preview asks with preview=true. It is cached under the id plus
  // "?preview=true", so a later full load of "shown" is not answered with the reduced bytes.
  EXPECT_EQ(requests[0].query("preview"), "true");
  EXPECT_TRUE(loads.holds(QStringLiteral("shown?preview=true")));
  EXPECT_FALSE(loads.holds(QStringLiteral("shown")));
}

TEST_F(MediaLoadsTest, AnIdIsOneSegmentOfTheAttachmentPath_DotSegmentsAreRefused) {
  service.on("GET", "/api/v1/me").data(Json{{"id", "someone"}});
  // "", "." and ".." are refused before any request. Since /api/v1/me has a route, a request that
  // slipped through would show up in service.requests().
  for (const char* id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(failureOf(loads.downloadAttachment(QString::fromUtf8(id))), QStringLiteral("附件内容不可用"));
  }
  EXPECT_TRUE(service.requests().empty());

  // Whatever the service answers for an id holding "/", it is asked under the attachments path.
  failureOf(loads.downloadAttachment(QStringLiteral("../me")));
  failureOf(loads.downloadAttachment(QStringLiteral("a/b?preview=true")));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The "/" is sent as %2F, so "../me" stays one segment under the attachments path and does not
  // reach /api/v1/me.
  EXPECT_EQ(requests[0].target, "/api/v1/attachments/..%2Fme");
  EXPECT_EQ(requests[1].target, "/api/v1/attachments/a%2Fb?preview=true");
}

TEST_F(MediaLoadsTest, AVideoLoadSpanningAnAccountSwitchIsRefused_AVideoIsStoredForTheAccount) {
  signIn("acct-1");
  service.on("GET", attachment("v1")).body(kMp4, "video/mp4");
  EXPECT_EQ(runTask(loads.loadVideoAttachment(QStringLiteral("v1"), QStringLiteral("video/mp4"))),
            QByteArray::fromStdString(kMp4));
  // The token change empties memory. Signing in as the same account again lets the next load come
  // from that account's file on disk, which is why only one GET is made.
  api.setToken(QStringLiteral("token-b"));
  signIn("acct-1");
  // Gone from memory with the token, still in the account's video cache on disk.
  EXPECT_EQ(runTask(loads.loadVideoAttachment(QStringLiteral("v1"), QStringLiteral("video/mp4"))),
            QByteArray::fromStdString(kMp4));
  EXPECT_EQ(service.requests("GET", attachment("v1")).size(), 1u);

  // Answered whole, so the switch is what refuses it, whichever step it comes in.
  service.on("GET", attachment("v2")).body(kMp4, "video/mp4").delay(300ms);
  // The 300 ms delay keeps the load in flight across the token change. The answer then arrives
  // whole, so "账号已切换" can only come from the switch itself.
  auto spanning = loads.loadVideoAttachment(QStringLiteral("v2"), QStringLiteral("video/mp4"));
  api.setToken(QStringLiteral("token-c"));
  EXPECT_EQ(failureOf(std::move(spanning)), QStringLiteral("账号已切换"));
}

TEST_F(MediaLoadsTest, AnImagesLocalFileIsNamedAfterItsAttachment_AndRefusedToTheNextAccount) {
  signIn("acct-1");
  service.on("GET", attachment(kId)).body(kPng, "image/png");
  const QByteArray bytes = runTask(loads.downloadAttachment(QString::fromStdString(kId)));
  const QString path = runTask(loads.localImageFile(bytes));
  // Bytes that came from a known attachment are named after its id, with a fixed prefix and the
  // extension taken from the PNG signature.
  EXPECT_TRUE(QFileInfo(path).fileName() == QStringLiteral("图片-") + QString::fromStdString(kId) + ".png")
      << path.toStdString();
  EXPECT_TRUE(QFileInfo::exists(path));

  // Bytes that came from nowhere here are named by their digest.
  const QByteArray unknown = QByteArray::fromStdString(kPng) + "more";
  // Bytes that match no loaded attachment are named by media::digestOf of the hex SHA-256 of the
  // bytes, still with .png from their signature.
  EXPECT_EQ(QFileInfo(runTask(loads.localImageFile(unknown))).fileName(),
            media::digestOf(QString::fromLatin1(QCryptographicHash::hash(unknown, QCryptographicHash::Sha256).toHex())) +
                ".png");
  // Bytes with no recognized image signature give the format message, not a file.
  EXPECT_EQ(failureOf(loads.localImageFile(QByteArray("not a picture"))), QStringLiteral("无法识别图片格式"));

  api.setToken(QStringLiteral("token-b"));
  signIn("acct-2");
  // These bytes were loaded under acct-1, so after signing in as acct-2 they are refused, not
  // written for the new account.
  EXPECT_EQ(failureOf(loads.localImageFile(bytes)), QStringLiteral("账号已切换"));
}

TEST_F(MediaLoadsTest, ResolvingAGeneratedFile_RefusesBadIdsAndKindsBeforeAnyRequest) {
  signIn("acct-1");
  const auto resolve = [&](const std::string& id, const char* kind) {
    return failureOf(loads.resolveGeneratedFile(QString::fromStdString(id), QString::fromLatin1(kind), std::nullopt,
                                                CancelToken()));
  };
  // The same UUID in capitals fails, as do a "../" prefix and a trailing character, all with the
  // id message.
  const std::string upper = "0F3C8A52-6D1E-4B7A-9C2F-81E5D4A3B6C7";
  EXPECT_EQ(resolve(upper, "image"), QStringLiteral("生成文件标识无效"));
  EXPECT_EQ(resolve("../" + kId, "image"), QStringLiteral("生成文件标识无效"));
  EXPECT_EQ(resolve(kId + "x", "video"), QStringLiteral("生成文件标识无效"));
  EXPECT_EQ(resolve(kId, "audio"), QStringLiteral("生成文件类型无效"));
  // With no token, even a well-formed id fails with the id message.
  api.setToken(QString());
  EXPECT_EQ(resolve(kId, "image"), QStringLiteral("生成文件标识无效"));
  // Neither the attachment path nor the video content path was asked for, so each refusal above
  // came before any request.
  EXPECT_TRUE(service.requests("GET", attachment(kId)).empty());
  EXPECT_TRUE(service.requests("GET", "/api/v1/videos/" + kId + "/content").empty());
}

TEST_F(MediaLoadsTest, AGeneratedImageOrVideoResolvesToItsCachedFile_AVideoDownloadedOnce) {
  signIn("acct-1");
  const QString id = QString::fromStdString(kId);
  service.on("GET", attachment(kId)).body(kPng, "image/png");
  const QString image = runTask(loads.resolveGeneratedFile(id, QStringLiteral("image"), std::nullopt, CancelToken()));
  EXPECT_EQ(QFileInfo(image).fileName(), QStringLiteral("图片-") + id + ".png");
  QFile imageFile(image);
  ASSERT_TRUE(imageFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(imageFile.readAll(), QByteArray::fromStdString(kPng));

  const std::string video = "/api/v1/videos/" + kId + "/content";
  // The video body is the MP4 header plus 300,000 filler bytes, and the file read back must equal
  // it byte for byte.
  const std::string movie = kMp4 + std::string(300000, 'm');
  service.on("GET", video).body(movie, "video/mp4");
  const QString generated = runTask(loads.resolveGeneratedFile(id, QStringLiteral("video"), std::nullopt, CancelToken()));
  // Resolving again gives the same path with no second request, so the stored file answers.
  EXPECT_EQ(runTask(loads.resolveGeneratedFile(id, QStringLiteral("video"), std::nullopt, CancelToken())), generated);
  EXPECT_EQ(service.requests("GET", video).size(), 1u);
  QFile videoFile(generated);
  ASSERT_TRUE(videoFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(videoFile.readAll(), QByteArray::fromStdString(movie));
  // The video content request carries the current token as a Bearer header.
  EXPECT_EQ(service.requests("GET", video).front().headers.find("authorization")->second, "Bearer token-a");

  // A video attachment is read as the attachment; an answer that is no video leaves no file.
  const std::string other = "1f3c8a52-6d1e-4b7a-9c2f-81e5d4a3b6c7";
  // Given a video MIME type, the id is read through the attachment path, and an HTML answer is
  // refused as no video.
  service.on("GET", attachment(other)).body("<html>sign in</html>", "text/html");
  EXPECT_EQ(failureOf(loads.resolveGeneratedFile(QString::fromStdString(other), QStringLiteral("video"),
                                                 QStringLiteral("video/mp4"), CancelToken())),
            QStringLiteral("视频原文件无效"));
  EXPECT_EQ(service.requests("GET", attachment(other)).size(), 1u);
  // No file in the cache directory has that id in its name, so the refused answer left nothing
  // behind.
  EXPECT_TRUE(QDir(QFileInfo(generated).path()).entryList({QStringLiteral("*") + QString::fromStdString(other) + "*"},
                                                          QDir::Files).isEmpty());
}

TEST_F(MediaLoadsTest, ResolvingAVideo_FailsWhenRefused_Cancelled_OrSpanningAnAccountSwitch) {
  signIn("acct-1");
  const QString id = QString::fromStdString(kId);
  const std::string video = "/api/v1/videos/" + kId + "/content";
  // This route answers 404 a single time; the later routes answer the next attempts.
  service.on("GET", video).error(404, "NOT_FOUND").times(1);
  EXPECT_FALSE(failureOf(loads.resolveGeneratedFile(id, QStringLiteral("video"), std::nullopt, CancelToken())).isEmpty());

  service.on("GET", video).body(kMp4, "video/mp4").delay(300ms);
  CancelToken cancel;
  auto cancelled = loads.resolveGeneratedFile(id, QStringLiteral("video"), std::nullopt, cancel);
  // Cancelling after 50 ms, while the 300 ms delay still holds the answer back, must end the
  // resolve with a failure.
  QTimer::singleShot(50ms, [cancel] { cancel.cancel(); });
  EXPECT_FALSE(failureOf(std::move(cancelled)).isEmpty());

  auto spanning = loads.resolveGeneratedFile(id, QStringLiteral("video"), std::nullopt, CancelToken());
  // Here the token changes mid-load instead, and the result is the switch message, not the file.
  QTimer::singleShot(50ms, [this] { api.setToken(QStringLiteral("token-b")); });
  EXPECT_EQ(failureOf(std::move(spanning)), QStringLiteral("账号已切换"));
}

TEST_F(MediaLoadsTest, TheAvatarIsLoadedOncePerTokenAndName_AFailureIsAskedAgain) {
  // The 503 answers only the first avatar request. The failure is not remembered, so the two calls
  // that follow share one fresh GET, and the call after that is answered without a request, for
  // two GETs in all.
  service.on("GET", "/api/v1/me/avatar/v1").error(503, "BUSY").times(1);
  service.on("GET", "/api/v1/me/avatar/v1").body(kPng, "image/png");
  service.on("GET", "/api/v1/me/avatar/v2").body("second", "image/png");
  EXPECT_FALSE(failureOf(loads.profileAvatar(QStringLiteral("v1"))).isEmpty());
  auto first = loads.profileAvatar(QStringLiteral("v1"));
  auto second = loads.profileAvatar(QStringLiteral("v1"));
  EXPECT_EQ(runTask(std::move(first)), QByteArray::fromStdString(kPng));
  EXPECT_EQ(runTask(std::move(second)), QByteArray::fromStdString(kPng));
  EXPECT_EQ(runTask(loads.profileAvatar(QStringLiteral("v1"))), QByteArray::fromStdString(kPng));
  EXPECT_EQ(service.requests("GET", "/api/v1/me/avatar/v1").size(), 2u);

  EXPECT_EQ(runTask(loads.profileAvatar(QStringLiteral("v2"))), QByteArray("second"));
  api.setToken(QStringLiteral("token-b"));
  runTask(loads.profileAvatar(QStringLiteral("v2")));
  // The token change drops what was held, so v2 is asked for a second time under the new token.
  EXPECT_EQ(service.requests("GET", "/api/v1/me/avatar/v2").size(), 2u);
}

}  // namespace
}  // namespace halvex::testing
