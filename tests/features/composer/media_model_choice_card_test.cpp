// The media model choice: the first settings read from the prompt, the price of the highlighted
// model, what a model switch and the start write into the settings, the card's rows and actions,
// and the card in the composer against the real turn engine and the scripted service.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/features/composer/composer_view.h"
#include "app/features/composer/media_model_choice_card.h"
#include "app/session/media_model_choice_rules.h"
#include "app/session/turn_engine.h"
#include "app/shell/workspace_controller.h"
#include "app/features/workspace_pages.h"
#include "tests/service/test_service.h"
#include "tests/support/signed_in_composer.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"

namespace halvex::testing {
namespace {

// Checks the media choice rules as plain functions, then the choice card built from a
// MediaModelChoiceInputs record, then the card inside a signed-in composer with the real turn
// engine. In the card fixture, each settings or model callback records its call, writes the value
// back into inputs and rebuilds the card, so later lookups see the rebuilt widgets. Widgets are
// found by object name, keeping only the one that is visible, because a rebuild may leave hidden
// ones behind. The three kind strings are what the rules and the card are given to tell image,
// video and music apart.
const QString kImage = QStringLiteral("图片");
const QString kVideo = QStringLiteral("视频");
const QString kMusic = QStringLiteral("音乐");

MediaChoice choice(std::initializer_list<std::pair<const QString, QString>> entries) { return MediaChoice(entries); }

// ---- rules ----

TEST(MediaChoiceRules, InitialSettingsAreReadFromThePrompt) {
  // Most cases offer 1:1 and 16:9; the second case offers only 1:1, so the 16比9 in the prompt is
  // not allowed and the ratio stays "auto".
  const std::vector<QString> imageRatios{QStringLiteral("1:1"), QStringLiteral("16:9")};
  struct Case {
    QString kind;
    QString prompt;
    std::vector<QString> ratios;
    Json defaults;
    MediaChoice expected;
  };
  // Worked cases: "10秒 4k 竖屏 9：16" gives duration 10, resolution 4K from a lowercase k, and ratio
  // 9:16 from a full-width colon. In "5 sheep, 12k views, 8 Seconds" only the number before
  // Seconds is a duration and 12k is no resolution, so 720p is kept. Music ignores ratios and
  // takes mode and gender from the defaults Json when it has them.
  const std::vector<Case> cases = {
      {kImage, QStringLiteral("画一张 16比9 的海报"), imageRatios, Json::object(), choice({{"ratio", "16:9"}})},
      {kImage, QStringLiteral("画一张 16比9 的海报"), {QStringLiteral("1:1")}, Json::object(), choice({{"ratio", "auto"}})},
      // The last allowed ratio wins; three digits are no ratio.
      {kImage, QStringLiteral("1:1 还是 16 ： 9 呢，不要 100:9"), imageRatios, Json::object(), choice({{"ratio", "16:9"}})},
      {kVideo, QStringLiteral("做一个10秒 4k 竖屏 9：16 视频"), imageRatios, Json::object(),
       choice({{"duration", "10"}, {"resolution", "4K"}, {"ratio", "9:16"}})},
      // Video ratios are fixed whatever is offered; 20 seconds is out of range.
      {kVideo, QStringLiteral("20秒 1080P 的 4:3 短片"), {QStringLiteral("4:3")}, Json::object(),
       choice({{"duration", "15"}, {"resolution", "1080p"}, {"ratio", "auto"}})},
      {kVideo, QStringLiteral("5 sheep, 12k views, 8 Seconds"), imageRatios, Json::object(),
       choice({{"duration", "8"}, {"resolution", "720p"}, {"ratio", "auto"}})},
      {kMusic, QStringLiteral("写首歌 16:9"), imageRatios, Json::object(), choice({{"mode", "song"}, {"gender", "auto"}})},
      {kMusic, QStringLiteral("写首歌"), imageRatios, Json{{"mode", "instrumental"}, {"gender", "f"}},
       choice({{"mode", "instrumental"}, {"gender", "f"}})},
  };
  // The kind and prompt are streamed on failure so the failing case can be told apart.
  for (const Case& test : cases) {
    EXPECT_EQ(initialMediaSettings(test.kind, test.prompt, test.ratios, test.defaults), test.expected)
        << test.kind.toStdString() << " " << test.prompt.toStdString();
  }
}

// The string "yes" is not the boolean true, so in the second call no model is preferred and the
// first, "a", is highlighted; an empty list highlights nothing.
TEST(MediaChoiceRules, TheHighlightedModelIsTheFirstPreferredElseTheFirst) {
  EXPECT_EQ(preselectedMediaModel({Json{{"id", "a"}}, Json{{"id", "b"}, {"preferred", true}}, Json{{"id", "c"}, {"preferred", true}}}),
            QStringLiteral("b"));
  EXPECT_EQ(preselectedMediaModel({Json{{"id", "a"}, {"preferred", "yes"}}, Json{{"id", "b"}}}), QStringLiteral("a"));
  EXPECT_EQ(preselectedMediaModel({}), std::nullopt);
}

// A missing price stays missing; one item returns the text unchanged even with a non-numeric
// prefix; each side of an en-dash range is multiplied (3–5 × 2 = 6–10), decimals stay short (0.1 ×
// 3 = 0.3), and one unreadable part makes the whole result nullopt.
TEST(MediaChoiceRules, BatchPriceMultipliesEachPartOfARange) {
  EXPECT_EQ(batchPrice(std::nullopt, 2), std::nullopt);
  EXPECT_EQ(batchPrice(QStringLiteral("约 3"), 1), QStringLiteral("约 3"));  // one item: the text as it stands
  EXPECT_EQ(batchPrice(QStringLiteral("3–5"), 2), QStringLiteral("6–10"));
  EXPECT_EQ(batchPrice(QStringLiteral("0.1"), 3), QStringLiteral("0.3"));
  EXPECT_EQ(batchPrice(QStringLiteral("1.25–x"), 2), std::nullopt);
}

// priceText is what the start button shows; rateLine exists only when the price comes from a
// per-second rate.
TEST(MediaChoiceRules, PriceOfTheHighlightedModel) {
  struct Case {
    const char* what;
    QString kind;
    Json model;
    MediaChoice settings;
    QString priceText;
    std::optional<QString> rateLine;
  };
  // rate_1080p is a string on purpose: "3.5" is still read as a number.
  const Json video{{"id", "v"}, {"rate_720p", 2}, {"rate_1080p", "3.5"}};
  // Worked numbers: 2 × 10 s × 2 clips = 40 and 3.5 × 6 = 21, where one clip drops the "× 条" part.
  // A "1080p/10" fee (30) wins over the bare "10" (20). A seconds fee is multiplied by count (20 ×
  // 3 = 60), while an image fee keyed by count is taken as it stands (count 4 gives 7). A missing
  // fee key gives the usage text, but an unreadable rate or count gives the pending text. A fixed
  // cost is quoted only for one image.
  const std::vector<Case> cases = {
      {"per second, two clips", kVideo, video, choice({{"duration", "10"}, {"resolution", "720p"}, {"count", "2"}}),
       QStringLiteral("40 算力"), QStringLiteral("2 算力/秒 × 10 秒 × 2 条 = 40 算力")},
      {"per second, one clip", kVideo, video, choice({{"duration", "6"}, {"resolution", "1080p"}, {"count", "1"}}),
       QStringLiteral("21 算力"), QStringLiteral("3.5 算力/秒 × 6 秒 = 21 算力")},
      // 4K is not offered by this model: the price is the one of 720p.
      {"unknown resolution", kVideo, video, choice({{"duration", "5"}, {"resolution", "4K"}}), QStringLiteral("10 算力"),
       QStringLiteral("2 算力/秒 × 5 秒 = 10 算力")},
      {"unreadable rate", kVideo, Json{{"rate_720p", "贵"}}, choice({{"duration", "5"}}), QStringLiteral("费用待确认"), std::nullopt},
      {"video fee by resolution and seconds", kVideo,
       Json{{"resolutions", {"1080p"}}, {"generation_fees", {{"1080p/10", 30}, {"10", 20}}}},
       choice({{"duration", "10"}, {"resolution", "1080p"}}), QStringLiteral("30 算力"), std::nullopt},
      {"video fee by seconds", kVideo, Json{{"generation_fees", {{"10", 20}}}},
       choice({{"duration", "10"}, {"resolution", "720p"}, {"count", "3"}}), QStringLiteral("60 算力"), std::nullopt},
      {"video fee missing", kVideo, Json{{"generation_fees", {{"15", 20}}}}, choice({{"duration", "10"}}),
       QStringLiteral("按实际用量计费"), std::nullopt},
      {"music range", kMusic, Json{{"generation_fees", {{"1", "3–5"}}}}, choice({{"count", "2"}}), QStringLiteral("6–10 算力"),
       std::nullopt},
      {"image fixed cost, one", kImage, Json{{"fixed_cost", 4}}, choice({{"count", "1"}}), QStringLiteral("4 算力"), std::nullopt},
      {"image fixed cost, two", kImage, Json{{"fixed_cost", 4}}, choice({{"count", "2"}}), QStringLiteral("费用待确认"),
       std::nullopt},
      {"image batch fee", kImage, Json{{"generation_fees", {{"1", 2}, {"4", 7}}}}, choice({{"count", "4"}}),
       QStringLiteral("7 算力"), std::nullopt},
      {"image batch fee missing", kImage, Json{{"generation_fees", {{"1", 2}}}}, choice({{"count", "2"}}),
       QStringLiteral("按实际用量计费"), std::nullopt},
      {"count is no number", kImage, Json{{"generation_fees", {{"1", 2}}}}, choice({{"count", "两"}}),
       QStringLiteral("费用待确认"), std::nullopt},
      {"no price at all", kMusic, Json{{"id", "m"}}, choice({{"count", "1"}}), QStringLiteral("费用待确认"), std::nullopt},
  };
  for (const Case& test : cases) {
    // The model is passed by pointer; every case here passes one that exists.
    const MediaQuote quote = quoteMediaModel(test.kind, &test.model, test.settings);
    EXPECT_EQ(quote.priceText, test.priceText) << test.what;
    EXPECT_EQ(quote.rateLine, test.rateLine) << test.what;
  }
}

// settingsForModelSwitch answers nullopt when nothing has to change, and a whole new record
// otherwise.
TEST(MediaChoiceRules, SwitchingModelAndStartingAdjustTheSettings) {
  const Json wide{{"id", "w"}, {"resolutions", {"1080p", "4K"}}, {"rate_4K", 5}};
  const Json plain{{"id", "p"}};
  const MediaChoice fourK = choice({{"resolution", "4K"}, {"duration", "10"}});
  // A model without the chosen resolution sets 720p; one that has it changes nothing.
  EXPECT_EQ(settingsForModelSwitch(kVideo, plain, fourK), choice({{"resolution", "720p"}, {"duration", "10"}}));
  EXPECT_EQ(settingsForModelSwitch(kVideo, wide, fourK), std::nullopt);
  // For images a switch never changes the settings here, whatever the model offers.
  EXPECT_EQ(settingsForModelSwitch(kImage, plain, choice({{"ratio", "1:1"}})), std::nullopt);

  // Starting adds a "rate" entry taken from the model's rate for the chosen resolution (rate_4K 5
  // becomes "5"). The plain model lists no resolutions, so 4K becomes 720p and no rate is added.
  EXPECT_EQ(settingsToStart(kVideo, &wide, fourK), choice({{"resolution", "4K"}, {"duration", "10"}, {"rate", "5"}}));
  EXPECT_EQ(settingsToStart(kVideo, &plain, fourK), choice({{"resolution", "720p"}, {"duration", "10"}}));
  // Instrumental music is started with the voice set to "auto", whatever gender was picked.
  EXPECT_EQ(settingsToStart(kMusic, &plain, choice({{"mode", "instrumental"}, {"gender", "f"}})),
            choice({{"mode", "instrumental"}, {"gender", "auto"}}));
}

// Only counts and ratios from these offered lists are taken over from an earlier request.
TEST(MediaChoiceRules, AnEarlierMediaRequestOfTheSameKindReplacesInitialValues) {
  const std::vector<QString> counts{QStringLiteral("1"), QStringLiteral("2")};
  const std::vector<QString> ratios{QStringLiteral("1:1"), QStringLiteral("4:3")};
  const MediaChoice image = choice({{"ratio", "auto"}, {"count", "1"}});
  EXPECT_EQ(applyMediaRequest(kImage, image, choice({{"kind", "图片"}, {"count", "2"}, {"ratio", "4:3"}}), counts, ratios),
            choice({{"ratio", "4:3"}, {"count", "2"}}));
  // Values not offered, and requests of another kind, leave the settings alone.
  EXPECT_EQ(applyMediaRequest(kImage, image, choice({{"kind", "图片"}, {"count", "3"}, {"ratio", "16:9"}}), counts, ratios), image);
  EXPECT_EQ(applyMediaRequest(kImage, image, choice({{"kind", "视频"}, {"count", "2"}}), counts, ratios), image);
  // Video takes the requested duration and resolution but keeps ratio "auto", because video ratios
  // are fixed.
  EXPECT_EQ(applyMediaRequest(kVideo, choice({{"duration", "15"}, {"resolution", "720p"}, {"ratio", "auto"}}),
                              choice({{"kind", "视频"}, {"duration", "5"}, {"resolution", "1080p"}, {"ratio", "4:3"}}), counts,
                              ratios),
            choice({{"duration", "5"}, {"resolution", "1080p"}, {"ratio", "auto"}}));
  // A request of kind 音频 still applies to the music kind; the mode is taken, and instrumental
  // forces gender back to "auto".
  EXPECT_EQ(applyMediaRequest(kMusic, choice({{"mode", "song"}, {"gender", "m"}}),
                              choice({{"kind", "音频"}, {"mode", "instrumental"}, {"gender", "f"}}), counts, ratios),
            choice({{"mode", "instrumental"}, {"gender", "auto"}}));
}

// ---- the card alone ----

struct CardCalls {
  // Every record the card passed to onSettingsChanged, in order.
  std::vector<MediaChoice> settings;
  std::vector<QString> selected;
  std::vector<std::optional<QString>> finished;
  // The names of all callbacks interleaved, so tests can check which fired before which.
  std::vector<QString> order;
};

// A fixture that plays the card's owner, keeping the card and the record it was last built from.
class MediaChoiceCard : public ::testing::Test {
 protected:
  MediaChoiceCard() {
    MediaModelChoiceActions actions;
    actions.onSettingsChanged = [this](MediaChoice settings) {
      calls.order.push_back(QStringLiteral("settings"));
      calls.settings.push_back(settings);
      // The owner stores the record and builds again, as the composer does.
      inputs.settings = std::move(settings);
      card->build(inputs);
    };
    actions.onModelSelected = [this](QString id) {
      calls.order.push_back(QStringLiteral("model"));
      calls.selected.push_back(id);
      inputs.highlightedId = id;
      card->build(inputs);
    };
    // Finishing does not rebuild, so the card stays as it was when the callback fired.
    actions.onFinished = [this](std::optional<QString> id) {
      calls.order.push_back(QStringLiteral("finished"));
      calls.finished.push_back(id);
    };
    // The callbacks use card, which is set here before any of them can fire.
    card = std::make_unique<MediaModelChoiceCard>(std::move(actions));
    card->resize(640, 600);
  }

  // isVisibleTo works against the card itself, so it holds although the card is never shown;
  // nullptr when no visible match exists.
  template <typename T = QAbstractButton>
  T* find(const QString& name) {
    for (T* item : card->findChildren<T*>(name)) {
      if (item->isVisibleTo(card.get())) return item;
    }
    return nullptr;
  }
  QString text(const QString& name) {
    auto* item = find<QLabel>(name);
    return item ? item->text() : QString();
  }
  void click(const QString& name) {
    QAbstractButton* button = find(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    // click() emits the button's signals directly, with no mouse events.
    button->click();
  }

  // Fields are positional: kind, settings, offered ratios, offered counts, models, highlighted id
  // and a base URL.
  MediaModelChoiceInputs inputs;
  CardCalls calls;
  // Declared last so it is destroyed first, before the calls and inputs its callbacks write to.
  std::unique_ptr<MediaModelChoiceCard> card;
};

TEST_F(MediaChoiceCard, VideoCard_ShowsThePerSecondPrice_AndASwitchResetsAnUnofferedResolution) {
  // The ratios list is empty, yet a 9:16 chip is still expected, since video ratios do not depend
  // on it.
  inputs = {kVideo,
            choice({{"duration", "10"}, {"resolution", "1080p"}, {"ratio", "9:16"}, {"count", "2"}}),
            {},
            {QStringLiteral("1"), QStringLiteral("2")},
            {Json{{"id", "v1"}, {"display_name", "快剪"}, {"rate_720p", 2}, {"rate_1080p", 3}},
             Json{{"id", "v2"}, {"display_name", "精修"}, {"resolutions", {"720p"}}, {"rate_720p", 2}}},
            QStringLiteral("v1"),
            QUrl(QStringLiteral("http://127.0.0.1:9"))};
  card->build(inputs);
  EXPECT_EQ(text(QStringLiteral("mediaChoiceTitle")), QStringLiteral("这次用哪个模型生成视频？"));
  // v1's 1080p rate of 3 × 10 s × 2 clips gives 60.
  EXPECT_EQ(text(QStringLiteral("mediaChoiceRateLine")), QStringLiteral("3 算力/秒 × 10 秒 × 2 条 = 60 算力"));
  EXPECT_EQ(find(QStringLiteral("mediaChoiceStart"))->text(), QStringLiteral("开始生成 · 60 算力"));
  EXPECT_TRUE(find(QStringLiteral("mediaModel:v1"))->isChecked());
  EXPECT_TRUE(find(QStringLiteral("mediaChip:ratio:9:16"))->isChecked());
  EXPECT_TRUE(find(QStringLiteral("mediaChip:resolution:1080p"))->isChecked());
  EXPECT_TRUE(find(QStringLiteral("mediaChip:count:2"))->isChecked());
  EXPECT_EQ(find(QStringLiteral("mediaChip:count:2"))->text(), QStringLiteral("2 条"));
  auto* slider = find<QSlider>(QStringLiteral("mediaDuration"));
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->value(), 10);
  EXPECT_EQ(text(QStringLiteral("mediaDurationText")), QStringLiteral("10 秒"));

  // Moving the slider fires one settings callback; the price drops to 3 × 5 × 2 = 30.
  slider->setValue(5);
  ASSERT_EQ(calls.settings.size(), 1u);
  EXPECT_EQ(calls.settings.back().at(QStringLiteral("duration")), QStringLiteral("5"));
  EXPECT_EQ(find(QStringLiteral("mediaChoiceStart"))->text(), QStringLiteral("开始生成 · 30 算力"));

  // v2 offers only 720p, so the card first reports the reset resolution and only then the model
  // choice.
  click(QStringLiteral("mediaModel:v2"));
  EXPECT_EQ(calls.order, (std::vector<QString>{"settings", "settings", "model"}));
  EXPECT_EQ(calls.settings.back().at(QStringLiteral("resolution")), QStringLiteral("720p"));
  EXPECT_EQ(calls.selected, std::vector<QString>{QStringLiteral("v2")});
  // After the rebuild the 1080p chip no longer exists for v2.
  EXPECT_EQ(find(QStringLiteral("mediaChip:resolution:1080p")), nullptr);
  EXPECT_TRUE(find(QStringLiteral("mediaChip:resolution:720p"))->isChecked());

  // Start reports the final settings, now carrying v2's 720p rate "2", before finished with v2's
  // id.
  click(QStringLiteral("mediaChoiceStart"));
  ASSERT_EQ(calls.finished, std::vector<std::optional<QString>>{QStringLiteral("v2")});
  EXPECT_EQ(calls.order.back(), QStringLiteral("finished"));
  EXPECT_EQ(calls.settings.back().at(QStringLiteral("rate")), QStringLiteral("2"));
}

TEST_F(MediaChoiceCard, MusicCard_InstrumentalHidesTheVoiceRow_AndStartsWithAutomaticVoice) {
  inputs = {kMusic, choice({{"mode", "song"}, {"gender", "f"}, {"count", "2"}}), {}, {QStringLiteral("1"), QStringLiteral("2")},
            {Json{{"id", "s1"}, {"display_name", "歌手"}, {"generation_fees", {{"1", "3–5"}}}}}, QStringLiteral("s1"), QUrl()};
  card->build(inputs);
  // The "3–5" fee for one song doubles per side for two: 6–10.
  EXPECT_EQ(find(QStringLiteral("mediaChoiceStart"))->text(), QStringLiteral("开始生成 · 6–10 算力"));
  EXPECT_TRUE(find(QStringLiteral("mediaChip:gender:f"))->isChecked());

  // Instrumental removes the voice row; the picked count of 2 survives the start.
  click(QStringLiteral("mediaChip:mode:instrumental"));
  EXPECT_EQ(find(QStringLiteral("mediaChip:gender:f")), nullptr);
  EXPECT_TRUE(find(QStringLiteral("mediaChip:mode:instrumental"))->isChecked());
  click(QStringLiteral("mediaChoiceStart"));
  EXPECT_EQ(calls.settings.back(), choice({{"mode", "instrumental"}, {"gender", "auto"}, {"count", "2"}}));
  EXPECT_EQ(calls.finished, std::vector<std::optional<QString>>{QStringLiteral("s1")});
}

// With no models the card shows an empty note, a start button without a price that is disabled,
// and a cancel that finishes with no id and reports no settings.
TEST_F(MediaChoiceCard, WithoutModels_OnlyCancelWorks) {
  inputs = {kImage, choice({{"ratio", "auto"}, {"count", "1"}}), {QStringLiteral("1:1")}, {QStringLiteral("1")}, {},
            std::nullopt, QUrl()};
  card->build(inputs);
  EXPECT_EQ(text(QStringLiteral("mediaChoiceEmpty")), QStringLiteral("暂无可用的图片模型"));
  QAbstractButton* start = find(QStringLiteral("mediaChoiceStart"));
  EXPECT_EQ(start->text(), QStringLiteral("开始生成"));
  EXPECT_FALSE(start->isEnabled());
  click(QStringLiteral("mediaChoiceCancel"));
  EXPECT_EQ(calls.finished, std::vector<std::optional<QString>>{std::nullopt});
  EXPECT_TRUE(calls.settings.empty());
}

// ---- the card in the composer ----

class MediaChoiceComposer : public SignedInComposerTest {
 protected:
  MediaChoiceComposer() : SignedInComposerTest("海报") {}

  void start() { startComposer(true, {720, 700}); }

  // Sends TEXT; the stream offers two image models with a fee table and asks for a choice.
  void sendAndWaitForTheCard(const QString& text) {
    // times(1) lets this route answer only the first send, so the next request reaches whatever
    // route is registered later.
    service.on("POST", streamPathOf("c1"))
        .times(1)
        .events({{{"type", "choose_image_model"},
                  {"models", Json::array({{{"id", "m1"}, {"display_name", "写实"}, {"generation_fees", {{"1", 2}, {"2", 3}}}},
                                          {{"id", "m2"}, {"display_name", "插画"}, {"preferred", true}, {"fixed_cost", 1}}})},
                  {"ratio_field", {{"options", {"1:1", "16:9"}}}},
                  {"count_field", {{"options", {"1", "2"}}, {"default_value", "1"}}}}});
    controller->workspace().composer().setText(text);
    emit controller->workspace().changed();
    startDetached(controller->turns().sendMessage(), QStringLiteral("test send"));
    MediaModelChoiceCard* card = composer->mediaChoiceCard();
    // spinUntil runs the event loop until the card is shown; a failure ends this helper.
    ASSERT_TRUE(spinUntil([&] { return card->isVisible(); }));
  }

  QAbstractButton* button(const QString& name) {
    // Unlike the card fixture, visibility is judged against the composer, which is really shown.
    for (QAbstractButton* item : composer->mediaChoiceCard()->findChildren<QAbstractButton*>(name)) {
      if (item->isVisibleTo(composer.get())) return item;
    }
    return nullptr;
  }
  void click(const QString& name) {
    QAbstractButton* item = button(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    // A real mouse click through QTest, so the composer's own event handling takes part.
    QTest::mouseClick(item, Qt::LeftButton);
  }
  std::vector<RecordedRequest> streams() { return service.requests("POST", streamPathOf("c1")); }
};

TEST_F(MediaChoiceComposer, PickingAModelAndParameters_RequestsTheStreamAgainWithThem) {
  start();
  sendAndWaitForTheCard(QStringLiteral("画一张 16比9 的海报"));
  const TurnHandle turn = controller->turns().pending();
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->selectedModelId, QStringLiteral("m2"));
  EXPECT_TRUE(button(QStringLiteral("mediaModel:m2"))->isChecked());
  EXPECT_TRUE(button(QStringLiteral("mediaChip:ratio:16:9"))->isChecked());
  EXPECT_TRUE(button(QStringLiteral("mediaChip:count:1"))->isChecked());
  EXPECT_EQ(button(QStringLiteral("mediaChoiceStart"))->text(), QStringLiteral("开始生成 · 1 算力"));

  // Registered before the clicks, since pressing start sends the next request at once.
  service.on("POST", streamPathOf("c1")).events({{{"type", "done"}, {"message", {{"id", "m9"}, {"content", "图好了"}}}}});
  click(QStringLiteral("mediaModel:m1"));
  // The pending turn follows the highlighted model as soon as it is clicked, before start.
  EXPECT_EQ(turn->selectedModelId, QStringLiteral("m1"));
  click(QStringLiteral("mediaChip:count:2"));
  click(QStringLiteral("mediaChip:ratio:1:1"));
  EXPECT_EQ(turn->mediaSettings, choice({{"ratio", "1:1"}, {"count", "2"}}));
  // m1's fee for two images is 3.
  EXPECT_EQ(button(QStringLiteral("mediaChoiceStart"))->text(), QStringLiteral("开始生成 · 3 算力"));
  click(QStringLiteral("mediaChoiceStart"));
  EXPECT_FALSE(composer->mediaChoiceCard()->isVisible());
  // A later completion of the answered choice changes nothing.
  controller->turns().chooseMediaModel(turn, QStringLiteral("m2"));
  ASSERT_TRUE(spinUntil([&] { return controller->turns().activeTurns().empty(); }));

  const auto requests = streams();
  ASSERT_EQ(requests.size(), 2u);
  // The choices travel in the query of the repeated request, while its body matches the first one.
  EXPECT_EQ(requests[1].query("imageModel"), "m1");
  EXPECT_EQ(requests[1].query("ratio"), "1:1");
  EXPECT_EQ(requests[1].query("count"), "2");
  EXPECT_EQ(requests[0].body, requests[1].body);
}

TEST_F(MediaChoiceComposer, Cancel_ReturnsTheTextToTheComposerWithoutASecondRequest) {
  start();
  sendAndWaitForTheCard(QStringLiteral("画只猫"));
  click(QStringLiteral("mediaChoiceCancel"));
  EXPECT_FALSE(composer->mediaChoiceCard()->isVisible());
  // Cancelling ends the turn without sending again.
  ASSERT_TRUE(spinUntil([&] { return controller->turns().activeTurns().empty(); }));
  EXPECT_EQ(controller->workspace().composer().text(), QStringLiteral("画只猫"));
  EXPECT_EQ(streams().size(), 1u);
  // Checked again after the turn has ended, so the card does not come back.
  EXPECT_FALSE(composer->mediaChoiceCard()->isVisible());
}

}  // namespace
}  // namespace halvex::testing
