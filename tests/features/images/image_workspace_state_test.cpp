/*
 * Tests ImageWorkspaceState against a TestService that answers the parameters, models and history
 * routes the state loads. The fixture scripts those three GET routes; open() then signs in,
 * activates the state and spins until the load ends, and load() can be rerun to see which choices
 * survive a changed answer. The generation tests add POST routes with errors or delays to check
 * Idempotency-Key reuse, the request body, the one-at-a-time rule and the summary message. The
 * last two tests call the static display helpers and drive a ResultImage widget that fetches an
 * image's content once and hands it on for editing.
 */
#include "app/features/images/image_workspace_state.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include "app/core/api/api_client.h"
#include "app/features/attachments/image_menu.h"
#include "app/features/images/image_workspace.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"

namespace halvex {
namespace {

using testing::Json;
using testing::runTask;
using testing::spinUntil;
using testing::TestService;

// Builds one image-modality parameter whose label equals its field; default_value is what the
// state falls back to when a kept choice is no longer offered.
Json parameter(const std::string& field, std::vector<std::string> options, const std::string& defaultValue) {
  return Json{{"modality", "image"}, {"field", field}, {"label", field}, {"options", options},
              {"default_value", defaultValue}};
}

class ImageWorkspaceStateTest : public ::testing::Test {
 protected:
  // The token is set for every test, but the models and history routes are only requested once the
  // state is also signed in.
  ImageWorkspaceStateTest() { api.setToken(QStringLiteral("token-1")); }

  // Replaces every scripted route with the three GET answers, so a later load sees only the new
  // parameters, models and history.
  void script(Json parameters, Json models, Json history = Json::array()) {
    service.clearRoutes();
    service.on("GET", "/api/v1/generation-parameters").data(parameters);
    service.on("GET", "/api/v1/images/models").data(models);
    service.on("GET", "/api/v1/images").data(history);
  }
  // ASSERT_TRUE inside this void helper aborts only open() itself, not the calling test.
  void open() {
    state.setSignedIn(true);
    state.setActive(true);
    ASSERT_TRUE(spinUntil([&] { return state.loaded() && !state.loading(); }));
  }
  Json standardParameters() const {
    // Three image parameters and one video parameter; the state keeps only the image ones, so
    // indices 0 to 2 are ratio, count and format.
    return Json::array({parameter("ratio", {"1:1", "auto", "16:9"}, "1:1"), parameter("count", {"1", "2", "4"}, "1"),
                        parameter("format", {"png", "jpeg"}, "png"),
                        Json{{"modality", "video"}, {"field", "duration"}, {"options", {"5"}}}});
  }
  Json standardModels() const {
    return Json::array({Json{{"id", "m1"}, {"display_name", "一号"}}, Json{{"id", "m2"}, {"display_name", "二号"}}});
  }

  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  ImageWorkspaceState state{api};
};

TEST_F(ImageWorkspaceStateTest, LoadOffersAutoRatioFirst_AndKeepsChoicesTheServiceStillOffers) {
  script(standardParameters(), standardModels(), Json::array({Json{{"id", "g1"}, {"prompt", "猫"}}}));
  open();
  // Only the image parameters; the ratio leads with "auto" once and starts on it.
  ASSERT_EQ(state.parameters().size(), 3u);
  // The service lists "1:1", "auto", "16:9"; the state moves "auto" to the front once without
  // duplicating it, and selects it even though the default is "1:1".
  EXPECT_EQ(state.parameters()[0]["options"], Json::array({"auto", "1:1", "16:9"}));
  EXPECT_EQ(state.value(QStringLiteral("ratio")), QStringLiteral("auto"));
  EXPECT_EQ(state.value(QStringLiteral("count")), QStringLiteral("1"));
  EXPECT_EQ(state.modelId(), QStringLiteral("m1"));
  ASSERT_EQ(state.history().size(), 1u);

  state.selectModel(QStringLiteral("m2"));
  state.selectValue(QStringLiteral("count"), QStringLiteral("4"));
  state.selectValue(QStringLiteral("format"), QStringLiteral("jpeg"));
  // The service drops "jpeg" and keeps "4"; model m2 stays listed.
  Json reloaded = standardParameters();
  // Index 2 is format: "jpeg" disappears and the default becomes "webp", while count still offers
  // "4".
  reloaded[2] = parameter("format", {"png", "webp"}, "webp");
  script(reloaded, standardModels());
  runTask(state.load());
  EXPECT_EQ(state.value(QStringLiteral("count")), QStringLiteral("4"));
  // The dropped "jpeg" falls back to the new default "webp", not to the first option "png".
  EXPECT_EQ(state.value(QStringLiteral("format")), QStringLiteral("webp"));
  EXPECT_EQ(state.modelId(), QStringLiteral("m2"));

  // A model no longer listed gives way to the first.
  script(reloaded, Json::array({Json{{"id", "m3"}, {"display_name", "三号"}}}));
  runTask(state.load());
  EXPECT_EQ(state.modelId(), QStringLiteral("m3"));
}

TEST_F(ImageWorkspaceStateTest, SignedOut_LoadsOnlyTheParameters) {
  script(standardParameters(), standardModels(), Json::array({Json{{"id", "g1"}}}));
  // Only setActive is called, so the state is not signed in: parameters load, but neither the
  // models nor the history route is ever requested.
  state.setActive(true);
  ASSERT_TRUE(spinUntil([&] { return state.loaded() && !state.loading(); }));
  EXPECT_EQ(state.parameters().size(), 3u);
  EXPECT_TRUE(state.models().empty());
  EXPECT_TRUE(state.history().empty());
  EXPECT_TRUE(service.requests("GET", "/api/v1/images/models").empty());
  EXPECT_TRUE(service.requests("GET", "/api/v1/images").empty());
}

TEST_F(ImageWorkspaceStateTest, ARetryOfTheSameRequestKeepsItsKey_AChangedOneGetsANewKey) {
  script(standardParameters(), standardModels());
  open();
  // The first two POSTs fail with a 400 provider error; the route below answers the third.
  service.on("POST", "/api/v1/images").error(400, "IMAGE_PROVIDER_ERROR").times(2);
  service.on("POST", "/api/v1/images")
      .data(Json{{"id", "g9"}, {"prompt", "猫"}, {"ratio", "1:1"},
                 {"images", Json::array({Json{{"id", "i1"}, {"media_type", "image/png"}}})}});

  // A failure returns false and leaves a message; the second identical call is a retry of the same
  // request.
  EXPECT_FALSE(runTask(state.generate(QStringLiteral("猫"), std::nullopt, std::nullopt)));
  EXPECT_FALSE(state.message().isEmpty());
  EXPECT_FALSE(runTask(state.generate(QStringLiteral("猫"), std::nullopt, std::nullopt)));
  // Changing count changes the request, which is why the third POST gets a new Idempotency-Key.
  state.selectValue(QStringLiteral("count"), QStringLiteral("2"));
  EXPECT_TRUE(runTask(state.generate(QStringLiteral("猫"), std::nullopt, std::nullopt)));

  const auto posts = service.requests("POST", "/api/v1/images");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));
  EXPECT_NE(posts[1].header("Idempotency-Key"), posts[2].header("Idempotency-Key"));
  const Json body = posts[2].json();
  EXPECT_EQ(body["prompt"], "猫");
  EXPECT_EQ(body["model_id"], "m1");
  // The ratio is sent verbatim as "auto", the option selected at load.
  EXPECT_EQ(body["ratio"], "auto");
  EXPECT_EQ(body["count"], 2);  // a number, not the option's text
  EXPECT_EQ(body["format"], "png");

  // One image of the two asked for: both said, the one listed first.
  EXPECT_EQ(state.message(), QStringLiteral("已生成 1 张，共请求 2 张。"));
  ASSERT_FALSE(state.history().empty());
  EXPECT_EQ(state.history().front()["id"], "g9");
  EXPECT_FALSE(state.generating());
  // After success nothing is pending or generating, so a new generate is not held back.
  EXPECT_FALSE(state.pendingPrompt());
}

TEST_F(ImageWorkspaceStateTest, AnEditedImageGoesByItsId_AnyOtherPictureWhole) {
  const DraftFile picture{QStringLiteral("猫.png"), QByteArray("\x89PNG-bytes")};
  // With both a picture and an edited image id, the body refers to the image by reference_id and
  // leaves the picture out.
  const Json body = ImageWorkspaceState::generationBody(QStringLiteral("画"), QStringLiteral("m"), Json::object(),
                                                        picture, QStringLiteral("img-7"));
  EXPECT_EQ(body["reference_id"], "img-7");
  EXPECT_FALSE(body.contains("reference"));
  EXPECT_EQ(body["count"], 1);  // a list without a count asks for one image
  // Without an id, the whole picture goes in as reference, exactly as DraftFile::toJson renders
  // it.
  const Json whole = ImageWorkspaceState::generationBody(QStringLiteral("画"), QStringLiteral("m"), Json::object(),
                                                         picture, std::nullopt);
  EXPECT_EQ(whole["reference"], picture.toJson());
  EXPECT_FALSE(whole.contains("reference_id"));
}

TEST_F(ImageWorkspaceStateTest, NothingToSendWith_SaysSo_AndAnotherGenerationWaitsItsTurn) {
  script(standardParameters(), Json::array());
  open();
  // An empty model list leaves no model selected, so generate refuses locally and sends no POST.
  EXPECT_FALSE(state.modelId());
  EXPECT_FALSE(runTask(state.generate(QStringLiteral("猫"), std::nullopt, std::nullopt)));
  EXPECT_EQ(state.message(), QStringLiteral("暂无可用图片模型或生成参数"));
  EXPECT_TRUE(service.requests("POST", "/api/v1/images").empty());

  script(standardParameters(), standardModels());
  runTask(state.load());
  // The 300 ms delay keeps the first generation in flight while the second is attempted.
  service.on("POST", "/api/v1/images").delay(std::chrono::milliseconds(300)).data(Json{{"id", "g"}, {"images", Json::array()}});
  // first is held unawaited, yet generating() already reads true below.
  auto first = state.generate(QStringLiteral("一"), std::nullopt, std::nullopt);
  EXPECT_TRUE(state.generating());
  // A second generate while one is running returns false and sends nothing; the single POST
  // counted below confirms it.
  EXPECT_FALSE(runTask(state.generate(QStringLiteral("二"), std::nullopt, std::nullopt)));
  EXPECT_TRUE(runTask(std::move(first)));
  EXPECT_EQ(service.requests("POST", "/api/v1/images").size(), 1u);
}

TEST(ImageWorkspaceDisplay, ShowsOptionsInTheirOwnWords) {
  // Each case is field, option value and shown text: ratios keep their text except "auto", counts,
  // durations and resolutions gain a unit, formats are upper-cased, and an unknown field such as
  // style passes through.
  const std::vector<std::tuple<QString, QString, QString>> cases{
      {"ratio", "auto", "自适应"}, {"ratio", "16:9", "16:9"}, {"count", "2", "2 张"},  {"duration", "5", "5 秒"},
      {"format", "png", "PNG"},    {"resolution", "1024", "1024 px"}, {"style", "水彩", "水彩"},
  };
  for (const auto& [field, value, shown] : cases) {
    EXPECT_EQ(ImageWorkspaceState::displayValue(field, value), shown) << field.toStdString();
  }
  // aspectRatio turns "w:h" into w divided by h; "auto" and a zero width give no ratio.
  EXPECT_EQ(ImageWorkspaceState::aspectRatio(Json{{"ratio", "16:9"}}), 16.0 / 9.0);
  EXPECT_FALSE(ImageWorkspaceState::aspectRatio(Json{{"ratio", "auto"}}));
  EXPECT_FALSE(ImageWorkspaceState::aspectRatio(Json{{"ratio", "0:1"}}));
}


TEST(ResultImageTest, ATileReadsItsPictureOnce_AndHandsItOnForEditing) {
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  api.setToken(QStringLiteral("token-1"));
  // A 40 by 20 red picture encoded as PNG, so its natural ratio is 40 / 20 = 2.0.
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  picture.save(&buffer, "PNG");
  service.on("GET", "/api/v1/images/img-1/content").body(png.toStdString(), "image/png");
  // Bytes labelled image/png that do not decode, so this tile must end in failed().
  service.on("GET", "/api/v1/images/broken/content").body("not a picture", "image/png");
  std::optional<DraftFile> edited;
  // The edit callback stores the DraftFile it is handed; broken gets an empty callback.
  ResultImage tile(api, QStringLiteral("img-1"), QStringLiteral("image/png"), [&](DraftFile file) { edited = file; });
  ResultImage broken(api, QStringLiteral("broken"), QStringLiteral("image/png"), {});
  // The resize and the edit click below reuse the bytes already read, as the final count of one
  // request shows.
  tile.resize(200, 100);
  ASSERT_TRUE(spinUntil([&] { return tile.hasBytes() && broken.failed(); }));
  EXPECT_EQ(tile.naturalRatio(), 2.0);
  // Only a tile whose bytes decoded gets an ImageMenu child.
  EXPECT_NE(tile.findChild<ImageMenu*>(), nullptr);
  EXPECT_EQ(broken.findChild<ImageMenu*>(), nullptr);
  auto* edit = tile.findChild<QAbstractButton*>(QStringLiteral("imageEdit"));
  ASSERT_NE(edit, nullptr);
  edit->click();
  ASSERT_TRUE(edited);
  // The edit hands over the exact fetched bytes, under a name built from the image id and the png
  // extension.
  EXPECT_EQ(edited->name, QStringLiteral("图片-img-1.png"));
  EXPECT_EQ(edited->bytes, png);
  EXPECT_EQ(service.requests("GET", "/api/v1/images/img-1/content").size(), 1u);
}

}  // namespace
}  // namespace halvex
