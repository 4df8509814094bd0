// Expert avatars: which picture an avatar value names, a service picture loaded once without the
// sign-in, and the default in place of one that fails.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/core/widgets/expert_avatar.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

TEST(ExpertAvatarSource, ServicePicturesBuiltInsAndTheDefault) {
  const QUrl base(QStringLiteral("http://127.0.0.1:9000/"));
  struct Case {
    const char* avatar;
    ExpertAvatarSource expected;
  };
  const std::vector<Case> cases{
      {"https://cdn.example.com/a.png", {QUrl(QStringLiteral("https://cdn.example.com/a.png")), {}}},
      {"/api/v1/expert-avatars/7.png", {QUrl(QStringLiteral("http://127.0.0.1:9000/api/v1/expert-avatars/7.png")), {}}},
      {"writer", {{}, QStringLiteral("writer")}},
      {"design", {{}, QStringLiteral("design")}},
      // Anything else, plain http and other service paths included, is the default picture.
      {"Writer", {{}, QStringLiteral("dev")}},
      {"http://cdn.example.com/a.png", {{}, QStringLiteral("dev")}},
      {"/api/v1/me", {{}, QStringLiteral("dev")}},
      {"", {{}, QStringLiteral("dev")}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.avatar);
    EXPECT_EQ(expertAvatarSource(base, QString::fromUtf8(test.avatar)), test.expected);
  }
  EXPECT_NE(ExpertAvatarPictures::builtIn(QStringLiteral("shop")), ExpertAvatarPictures::builtIn(QStringLiteral("dev")));
}

std::string pngOf(QColor color) {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

TEST(ExpertAvatarPicturesLoad, AServicePictureLoadsOnceWithoutTheSignIn_AFailedOneShowsTheDefault) {
  TestService service;
  service.on("GET", "/api/v1/expert-avatars/red.png").body(pngOf(Qt::red), "image/png");
  service.on("GET", "/api/v1/expert-avatars/gone.png").status(404).data(Json::object());
  const QUrl base(QString::fromStdString(service.baseUrl()));
  ExpertAvatarPictures& pictures = ExpertAvatarPictures::shared();
  const QImage fallback = ExpertAvatarPictures::builtIn(QStringLiteral("dev"));

  ExpertAvatar avatar(base, QStringLiteral("/api/v1/expert-avatars/red.png"), 20);
  EXPECT_EQ(avatar.size(), QSize(20, 20));
  EXPECT_EQ(avatar.picture(), fallback);  // while it loads
  ASSERT_TRUE(spinUntil([&] { return avatar.picture() != fallback; }));
  EXPECT_EQ(avatar.picture().pixelColor(4, 4), QColor(Qt::red));
  pictures.picture(base, QStringLiteral("/api/v1/expert-avatars/red.png"));
  const auto asked = service.requests("GET", "/api/v1/expert-avatars/red.png");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].header("authorization").has_value());

  bool arrived = false;
  QObject listener;
  QObject::connect(&pictures, &ExpertAvatarPictures::pictureArrived, &listener, [&](const QUrl& address) {
    arrived = arrived || address.path() == QStringLiteral("/api/v1/expert-avatars/gone.png");
  });
  EXPECT_EQ(pictures.picture(base, QStringLiteral("/api/v1/expert-avatars/gone.png")), fallback);
  ASSERT_TRUE(spinUntil([&] { return arrived; }));
  EXPECT_EQ(pictures.picture(base, QStringLiteral("/api/v1/expert-avatars/gone.png")), fallback);
  EXPECT_EQ(service.requests("GET", "/api/v1/expert-avatars/gone.png").size(), 1u);
}

}  // namespace
}  // namespace halvex::testing
