// Raw reads of service media: attachments and image contents of a known account come from its
// disk cache once fetched; everything else is asked of the service each time.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/core/media/media_cache.h"
#include "tests/core/api/api_test_support.h"
#include "tests/support/scoped_environment.h"

namespace halvex::testing {
namespace {

// An id in UUID form, used both in the image and attachment routes and in the name of the cached
// file.
const std::string kId = "0f3c8a52-6d1e-4b7a-9c2f-81e5d4a3b6c7";
// The 8-byte PNG signature followed by other bytes; the client recognises the body as an image by
// its content.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Each case reads its path twice and counts the GETs. A count of 1 means the second read came from
// the disk cache. That happens only when an account is known, the path is an image's content or an
// attachment, and the bytes are an image.
TEST(ReadBytesTest, ImagesOfAKnownAccountAreFetchedOnce_OtherReadsAskEachTime) {
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    bool accountKnown;
    size_t expectedGets;
  };
  const std::vector<Case> cases{
      {"image content", "/api/v1/images/" + kId + "/content", kPng, true, 1},
      {"attachment", "/api/v1/attachments/" + kId, kPng, true, 1},
      {"bytes that are no image", "/api/v1/images/" + kId + "/content", "not a picture", true, 2},
      {"a path outside the cache", "/api/v1/me/avatar/a.png", kPng, true, 2},
      {"no account known yet", "/api/v1/images/" + kId + "/content", kPng, false, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // A new app-data folder and service for each case, so that a file cached by an earlier case
    // cannot serve this one.
    QTemporaryDir appData;
    const ScopedEnvironment localAppData("LOCALAPPDATA", appData.path());
    TestService service;
    ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
    api.setToken(QStringLiteral("token"));
    // A successful /api/v1/me call is what gives the client its account id, and with it a media
    // scope.
    if (test.accountKnown) {
      service.on("GET", "/api/v1/me").data(Json{{"id", "acct-1"}});
      run(api.request(QStringLiteral("/api/v1/me")));
      ASSERT_EQ(api.accountId(), QStringLiteral("acct-1"));
    }
    service.on("GET", test.path).body(test.body, "image/png");
    const QString path = QString::fromStdString(test.path);
    const QByteArray expected = QByteArray::fromStdString(test.body);
    EXPECT_EQ(runTask(api.readBytes(path)), expected);
    EXPECT_EQ(runTask(api.readBytes(path)), expected);
    EXPECT_EQ(service.requests("GET", test.path).size(), test.expectedGets);
  }
}

// The cached file is found through media::kindFolder, called with an empty first argument, the
// client's mediaScope and the image kind. It lies under LOCALAPPDATA and is named with the image
// prefix, the id and .png.
TEST(ReadBytesTest, AFetchedImageLiesUnderItsIdInTheAccountsFolder) {
  QTemporaryDir appData;
  const ScopedEnvironment localAppData("LOCALAPPDATA", appData.path());
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  api.setToken(QStringLiteral("token"));
  service.on("GET", "/api/v1/me").data(Json{{"id", "acct-1"}});
  run(api.request(QStringLiteral("/api/v1/me")));
  service.on("GET", "/api/v1/images/" + kId + "/content").body(kPng, "image/png");
  runTask(api.readBytes(QString::fromStdString("/api/v1/images/" + kId + "/content")));

  const QString folder = media::kindFolder(QString(), api.mediaScope(), media::MediaKind::Image);
  EXPECT_TRUE(folder.startsWith(QDir(appData.path()).absolutePath())) << folder.toStdString();
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/图片-") + QString::fromStdString(kId) + QStringLiteral(".png")));
}

}  // namespace
}  // namespace halvex::testing
