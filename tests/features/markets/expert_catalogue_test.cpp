// The expert catalogue: the profile's rules, the market's loads with their generations, the
// mine tabs, filters and order, against the scripted service.

#include <gtest/gtest.h>

#include "app/core/api/api_failure.h"
#include "app/features/markets/expert_marketplace_state.h"
#include "tests/support/coro_test.h"
#include "tests/support/service_fixture.h"
#include "tests/support/signed_in_api.h"

namespace halvex {
namespace {

using testing::runTask;
using testing::spinUntil;

// Puts id and profile in the entry, then copies each extra member to the top level beside them,
// overwriting on a shared key.
Json expertJson(const char* id, Json profile, Json extra = Json::object()) {
  Json entry{{"id", id}, {"profile", std::move(profile)}};
  for (auto& [key, value] : extra.items()) entry[key] = value;
  return entry;
}

TEST(ExpertProfile, ReadsItsMapByTheRulesOfEachField) {
  // Tags split on 、, commas and full-width commas, with blanks trimmed and empty pieces dropped;
  // examples split on line breaks the same way. created is the string "true", which does not count
  // as true, while purchased is a real boolean.
  const ExpertProfile expert(expertJson("e1", {{"name", "写手"}, {"tags", " 文案、营销,, 短视频 ，、"}, {"examples", " 写标题 \n\n 改稿\n"}},
                                        {{"created", "true"}, {"purchased", true}, {"created_at", nullptr}}));
  EXPECT_EQ(expert.tags(), QStringList({QStringLiteral("文案"), QStringLiteral("营销"), QStringLiteral("短视频")}));
  EXPECT_EQ(expert.examples(), QStringList({QStringLiteral("写标题"), QStringLiteral("改稿")}));
  EXPECT_FALSE(expert.created());
  EXPECT_TRUE(expert.purchased());
  // A missing uses reads as 0, and a null created_at and an absent author both read as empty text.
  EXPECT_EQ(expert.uses(), 0);
  EXPECT_TRUE(expert.createdAt().isEmpty());
  EXPECT_TRUE(expert.field("author").isEmpty());

  // The constructor refuses a non-string id, a non-object profile and a fractional uses.
  EXPECT_THROW(ExpertProfile(Json{{"id", 1}, {"profile", Json::object()}}), ResponseFormatError);
  EXPECT_THROW(ExpertProfile(Json{{"id", "e"}, {"profile", "x"}}), ResponseFormatError);
  EXPECT_THROW(ExpertProfile(Json{{"id", "e"}, {"profile", Json::object()}, {"uses", 1.5}}), ResponseFormatError);
  // A non-string name passes construction and only throws when name() reads it.
  EXPECT_THROW(ExpertProfile(expertJson("e", {{"name", 3}})).name(), ResponseFormatError);
}

class ExpertMarketTest : public testing::ScriptedServiceTest {
 protected:
  // Signing in sends one profile request, which the request count in the first test allows for.
  ExpertMarketTest() { testing::signInApi(service, api); }

  static std::vector<QString> ids(const std::vector<const ExpertProfile*>& experts) {
    std::vector<QString> result;
    for (const ExpertProfile* expert : experts) result.push_back(expert->id());
    return result;
  }
};

TEST_F(ExpertMarketTest, AHiddenPageRequestsNothingAndAShownOneLoadsTheCatalogue) {
  service.on("GET", "/api/v1/catalog/experts")
      .data(Json::array({expertJson("a", {{"name", "甲"}, {"category", "写作"}}, {{"uses", 3}, {"created_at", "2025-01-02"}}),
                         "not a map",
                         expertJson("b", {{"name", "乙"}, {"category", "电商运营"}, {"tags", "选品"}}, {{"uses", 9}}),
                         expertJson("c", {{"name", "丙"}, {"category", "写作"}}, {{"created_at", "2025-03-01"}})}));
  ExpertMarketplaceState state(&api);
  // Waits 100 ms with nothing to stop it, giving a hidden page time to request something if it
  // would.
  spinUntil([] { return false; }, 100ms);
  // Before activation the state already reports loading, although nothing beyond the sign-in
  // profile was requested.
  EXPECT_TRUE(state.isLoading());
  EXPECT_TRUE(service.requests().size() == 1u);  // only the sign-in's profile
  state.setActive(true);
  ASSERT_TRUE(spinUntil([&] { return !state.isLoading(); }));
  // The string entry is skipped, leaving a, b, c in service order; categories are distinct and in
  // first-seen order.
  EXPECT_EQ(ids(state.shownExperts()), (std::vector<QString>{"a", "b", "c"}));
  EXPECT_EQ(state.categories(), QStringList({QStringLiteral("写作"), QStringLiteral("电商运营")}));

  state.setSortOrder(QStringLiteral("最热"));
  // "最热" orders by uses descending: b with 9, a with 3, then c with none; "最新" puts c's later
  // created_at first, then a, then b with none.
  EXPECT_EQ(ids(state.shownExperts()), (std::vector<QString>{"b", "a", "c"}));
  state.setSortOrder(QStringLiteral("最新"));
  EXPECT_EQ(ids(state.shownExperts()), (std::vector<QString>{"c", "a", "b"}));
  // The leading space is trimmed, and the text matches b's tag.
  state.setSearchText(QStringLiteral(" 选品"));
  EXPECT_EQ(ids(state.shownExperts()), (std::vector<QString>{"b"}));
  state.setSearchText(QStringLiteral("无此专家"));
  EXPECT_TRUE(state.shownExperts().empty());
  EXPECT_EQ(state.emptyText(), QStringLiteral("没有找到匹配的专家"));
}

TEST_F(ExpertMarketTest, OnlyTheNewestLoadChangesThePage) {
  service.on("GET", "/api/v1/me/experts").data(Json::array({expertJson("mine", {{"name", "我的"}}, {{"created", true}})})).delay(400ms);
  service.on("GET", "/api/v1/catalog/experts").data(Json::array({expertJson("a", {{"name", "甲"}})}));
  ExpertMarketplaceState state(&api);
  // Switching to mine and straight back starts the slow mine load and then the catalogue load.
  state.showMine(true);
  state.showMine(false);  // the mine answer still runs and must be dropped
  ASSERT_TRUE(spinUntil([&] { return !state.isLoading(); }));
  ASSERT_TRUE(spinUntil([&] { return service.requests("GET", "/api/v1/me/experts").size() == 1; }));
  // Waits past the 400 ms delay so the late mine answer has arrived; it must neither replace the
  // catalogue nor flip isMine.
  spinUntil([] { return false; }, 600ms);
  EXPECT_EQ(ids(state.shownExperts()), (std::vector<QString>{"a"}));
  EXPECT_FALSE(state.isMine());
}

TEST_F(ExpertMarketTest, AMalformedEntryFailsTheLoadWithItsTextAndKeepsTheList) {
  service.on("GET", "/api/v1/catalog/experts").data(Json::array({expertJson("a", {{"name", "甲"}})})).times(1);
  ExpertMarketplaceState state(&api);
  // This first load succeeds once, giving one expert that the failing loads below must keep.
  runTask(state.load());
  ASSERT_EQ(state.experts().size(), 1u);
  // A non-array answer, an entry with no id and a description that is not text each fail the whole
  // load.
  for (const Json& data : {Json(Json::object()), Json::array({Json{{"profile", Json::object()}}}),
                           Json::array({expertJson("x", {{"description", 4}})})}) {
    service.clearRoutes();
    service.on("GET", "/api/v1/catalog/experts").data(data);
    runTask(state.load(true));
    EXPECT_EQ(state.error(), QStringLiteral("专家目录暂时无法加载")) << data.dump();
    EXPECT_EQ(state.experts().size(), 1u);
  }
}

TEST_F(ExpertMarketTest, MineTabsShowWhatTheUserCreatedOrBought) {
  service.on("GET", "/api/v1/me/experts")
      .data(Json::array({expertJson("made", {{"name", "甲"}}, {{"created", true}}),
                         expertJson("bought", {{"name", "乙"}}, {{"purchased", true}})}));
  ExpertMarketplaceState state(&api);
  state.showMine(true);
  ASSERT_TRUE(spinUntil([&] { return !state.isLoading(); }));
  // The mine view opens on the created tab, so only the expert with created true is shown.
  EXPECT_EQ(ids(state.shownExperts()), (std::vector<QString>{"made"}));
  state.setMineTab(ExpertMarketplaceState::kPurchasedTab);
  EXPECT_EQ(ids(state.shownExperts()), (std::vector<QString>{"bought"}));
  service.clearRoutes();
  service.on("GET", "/api/v1/me/experts").data(Json::array());
  // An empty reload on the purchased tab gives that tab's own empty text.
  runTask(state.load());
  EXPECT_EQ(state.emptyText(), QStringLiteral("还没有购买任何专家"));
}

}  // namespace
}  // namespace halvex
