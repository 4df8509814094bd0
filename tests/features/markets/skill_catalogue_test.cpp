// The skill catalogue as the marketplace reads it: strict decoding, the fee label and composer
// reference, the load's failure texts, filters and featured rotation, install changes with their
// notice, and the download reports, against the scripted service.

#include <gtest/gtest.h>

#include "app/core/api/api_client.h"
#include "app/features/markets/skill_marketplace_state.h"
#include "app/session/skill_download_reports.h"
#include "tests/support/coro_test.h"
#include "tests/support/service_fixture.h"
#include "tests/support/signed_in_api.h"

namespace halvex {
namespace {

using testing::runTask;
using testing::spinUntil;

// Tests the marketplace skill model and SkillMarketplaceState against the scripted service.
// skillJson returns one valid catalogue entry, and each case then varies or breaks single fields
// through its extra object. The fixture builds a state whose callbacks only record what they
// receive, so tests read install requests, tried references, notices, the last try action and back
// presses from its fields. The download-report tests work on "installed-skill-acct-1:<id>" and
// "reported-skill-acct-1:<id>" preferences directly through the API client.
Json skillJson(const char* id, Json extra = Json::object()) {
  Json entry{{"id", id},          {"name", std::string("技能") + id}, {"category", "办公"}, {"description", "描述"},
             {"instructions", "步骤"}, {"version", "1.0"}, {"platforms", Json::array({"windows"})},
             {"feeMode", "free"}, {"fee", 0}};
  // Extra keys overwrite the base ones, so a case can swap a field for a wrong-typed value or add
  // optional fields such as icon or execution.
  for (auto& [key, value] : extra.items()) entry[key] = value;
  return entry;
}

TEST(MarketplaceSkill, DecodesTheEntryAsItsDerivedValuesNeedIt) {
  struct Case {
    Json extra;
    QString feeLabel;
  };
  // Each fee mode gives its own label; "free" ignores the fee of 30, and a fee keeps its written
  // form, so 2.0 stays "2.0" rather than "2".
  const std::vector<Case> fees{
      {{{"feeMode", "free"}, {"fee", 30}}, QStringLiteral("免费")},
      {{{"feeMode", "per_call"}, {"fee", 3}}, QStringLiteral("3 算力 / 次")},
      {{{"feeMode", "monthly"}, {"fee", 10}}, QStringLiteral("10 算力 / 计费单位")},
      {{{"feeMode", "per_call"}, {"fee", 0.5}}, QStringLiteral("0.5 算力 / 次")},
      {{{"feeMode", "per_call"}, {"fee", Json::parse("2.0")}}, QStringLiteral("2.0 算力 / 次")},
  };
  for (const Case& each : fees) {
    EXPECT_EQ(MarketplaceSkill::fromJson(skillJson("a", each.extra)).feeLabel(), each.feeLabel) << each.extra.dump();
  }

  // Optional fields decode leniently: a null icon gives an empty icon, the string "true" does not
  // make the skill executable, 12.9 uses becomes 12, a null download count gives none, and 08:00
  // at +08:00 is 00:00 UTC.
  const MarketplaceSkill plain = MarketplaceSkill::fromJson(
      skillJson("a", {{"icon", nullptr}, {"executable", "true"}, {"usageCount", 12.9}, {"downloadCount", nullptr},
                      {"published_at", "2025-03-01T08:00:00+08:00"}}));
  EXPECT_TRUE(plain.icon.isEmpty());
  EXPECT_FALSE(plain.executable);
  EXPECT_EQ(plain.usageCount, 12);
  EXPECT_FALSE(plain.downloadCount);
  ASSERT_TRUE(plain.publishedAt);
  EXPECT_EQ(plain.publishedAt->toUTC(), QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC));
  // The composer reference holds only id, name, description, feeMode and fee, in that order, and
  // gains "execution" only when the entry has one.
  EXPECT_FALSE(plain.composerReference().contains("execution"));
  EXPECT_EQ(plain.composerReference().dump(),
            R"({"id":"a","name":"技能a","description":"描述","feeMode":"free","fee":0})");

  // An unparseable or numeric published_at leaves publishedAt empty instead of failing the entry.
  EXPECT_FALSE(MarketplaceSkill::fromJson(skillJson("a", {{"published_at", "下周"}})).publishedAt);
  EXPECT_FALSE(MarketplaceSkill::fromJson(skillJson("a", {{"published_at", 20250301}})).publishedAt);
  const MarketplaceSkill laike = MarketplaceSkill::fromJson(skillJson("a", {{"execution", "laikeSidebar"}, {"executable", true}}));
  EXPECT_EQ(laike.composerReference()["execution"], "laikeSidebar");
  EXPECT_TRUE(laike.executable);
}

class SkillMarketplaceTest : public testing::ScriptedServiceTest {
 protected:
  SkillMarketplaceTest() { testing::signInApi(service, api); }

  std::unique_ptr<SkillMarketplaceState> makeState() {
    SkillMarketplaceState::Inputs inputs;
    inputs.api = &api;
    inputs.accountId = QStringLiteral("acct-1");
    // Records each request as "id=state" and answers with changeAnswers, so a test can make the
    // service refuse a change.
    inputs.changeSkillInstallation = [this](QString id, SkillInstallState wanted) -> QCoro::Task<bool> {
      changes.push_back(id + QLatin1Char('=') + skillInstallStateName(wanted));
      co_return changeAnswers;
    };
    inputs.tryInstalledSkill = [this](const Json& reference) { tried.push_back(reference); };
    // Keeps only the latest try action, which a test presses later to see what the state does at
    // that moment.
    inputs.showInstalled = [this](const QString& name, std::function<void()> onTry) {
      notices.push_back(name);
      lastTry = std::move(onTry);
    };
    inputs.isPageCurrent = [] { return true; };
    inputs.back = [this] { ++backs; };
    return std::make_unique<SkillMarketplaceState>(std::move(inputs), false);
  }

  // Turns the positions returned by featuredSkills() and gridSkills() into catalogue ids for
  // comparison.
  std::vector<QString> names(const SkillMarketplaceState& state, const std::vector<int>& places) {
    std::vector<QString> result;
    for (const int place : places) result.push_back(state.catalogue()[place].id);
    return result;
  }

  std::vector<QString> changes;
  bool changeAnswers = true;
  std::vector<Json> tried;
  std::vector<QString> notices;
  std::function<void()> lastTry;
  int backs = 0;
};

TEST_F(SkillMarketplaceTest, AMalformedEntryFailsTheLoadAndKeepsTheListBefore) {
  service.on("GET", "/api/v1/catalog/skills").data(Json::array({skillJson("a"), skillJson("b")})).times(1);
  auto state = makeState();
  runTask(state->loadSkills());
  ASSERT_EQ(state->catalogue().size(), 2u);
  EXPECT_TRUE(state->failureText().isEmpty());

  // Wrong field types (a string fee, a numeric platform, a numeric icon, a string usage count), a
  // non-object entry or an object instead of an array must each fail the whole load with the
  // catalogue failure text, keep the two earlier entries and end loading.
  const std::vector<Json> broken{
      Json::array({skillJson("a"), skillJson("b", {{"fee", "3"}})}),
      Json::array({skillJson("a", {{"platforms", Json::array({1})}})}),
      Json::array({skillJson("a", {{"icon", 5}})}),
      Json::array({skillJson("a", {{"usageCount", "12"}})}),
      Json::array({Json::array()}),
      Json::object(),
  };
  for (const Json& data : broken) {
    service.clearRoutes();
    service.on("GET", "/api/v1/catalog/skills").data(data);
    runTask(state->loadSkills());
    EXPECT_EQ(state->failureText(), QStringLiteral("技能目录暂时无法加载")) << data.dump();
    EXPECT_EQ(state->catalogue().size(), 2u) << data.dump();
    EXPECT_FALSE(state->isLoading());
  }

  service.clearRoutes();
  // An HTTP error gives a failure text of its own, different from the one for malformed data.
  service.on("GET", "/api/v1/catalog/skills").error(503, "SERVICE_UNAVAILABLE");
  runTask(state->loadSkills());
  EXPECT_FALSE(state->failureText().isEmpty());
  EXPECT_NE(state->failureText(), QStringLiteral("技能目录暂时无法加载"));

  service.clearRoutes();
  // An empty array is a valid answer: it empties the catalogue and clears the earlier failure.
  service.on("GET", "/api/v1/catalog/skills").data(Json::array());
  runTask(state->loadSkills());
  EXPECT_TRUE(state->catalogue().empty());
  EXPECT_TRUE(state->failureText().isEmpty());
}

TEST_F(SkillMarketplaceTest, ALoadAskedForWhileOneRunsIsDroppedAndTheRefreshFollowsTheSection) {
  // The 300 ms delay keeps the load started by setActive still running when loadSkills is called.
  service.on("GET", "/api/v1/catalog/skills").data(Json::array({skillJson("a")})).delay(300ms);
  auto state = makeState();
  state->setActive(true, false);
  EXPECT_TRUE(state->isLoading());
  runTask(state->loadSkills());  // returns at once: one load at a time
  EXPECT_TRUE(spinUntil([&] { return !state->isLoading(); }));
  EXPECT_EQ(service.requests("GET", "/api/v1/catalog/skills").size(), 1u);
  // After the load, refreshing stays on while the section is active and stops when it is left.
  EXPECT_TRUE(state->isRefreshing());
  state->setActive(false, false);
  EXPECT_FALSE(state->isRefreshing());
}

TEST_F(SkillMarketplaceTest, FiltersSortsAndRotatesTheFeaturedWindow) {
  service.on("GET", "/api/v1/catalog/skills")
      .data(Json::array({skillJson("A", {{"usageCount", 5}, {"category", " 写作 "}}),
                         skillJson("B", {{"name", "Poster 海报"}}),
                         skillJson("C", {{"usageCount", 9}, {"category", "推荐"}}),
                         skillJson("D", {{"category", ""}}),
                         skillJson("E", {{"usageCount", 5}, {"description", "海报文案"}})}))
      .times(1);
  auto state = makeState();
  runTask(state->loadSkills());
  // The expected categories trim " 写作 " and leave out both the empty category and the "推荐" entry.
  EXPECT_EQ(state->categories(), QStringList({QStringLiteral("写作"), QStringLiteral("办公")}));

  // The featured window shows three catalogue entries in order and moves one step per rotation;
  // after five presses in all over five entries it is back at A, B, C.
  EXPECT_EQ(names(*state, state->featuredSkills()), (std::vector<QString>{"A", "B", "C"}));
  EXPECT_TRUE(state->canRotateFeatured());
  state->rotateFeatured();
  EXPECT_EQ(names(*state, state->featuredSkills()), (std::vector<QString>{"B", "C", "D"}));
  for (int press = 0; press < 4; ++press) state->rotateFeatured();
  EXPECT_EQ(names(*state, state->featuredSkills()), (std::vector<QString>{"A", "B", "C"}));

  // By usage, C (9) leads, A and E (5 each) keep their catalogue order, then B and D (0).
  state->setSortOrder(QStringLiteral("使用量"));
  EXPECT_EQ(names(*state, state->gridSkills()), (std::vector<QString>{"C", "A", "E", "B", "D"}));

  // A category narrows the grid, not the featured block; a search narrows both.
  state->pressCategory(QStringLiteral("办公"));
  // D has an empty category, so only E and B fall under the default category, still in usage
  // order.
  EXPECT_EQ(names(*state, state->gridSkills()), (std::vector<QString>{"E", "B"}));
  EXPECT_EQ(state->featuredSkills().size(), 3u);
  // The search is trimmed and ignores case, so "  POSTER " matches B's name but not E's
  // description; with one featured skill left, rotation is off.
  state->setSearchText(QStringLiteral("  POSTER "));
  EXPECT_EQ(names(*state, state->gridSkills()), (std::vector<QString>{"B"}));
  EXPECT_EQ(names(*state, state->featuredSkills()), (std::vector<QString>{"B"}));
  EXPECT_FALSE(state->canRotateFeatured());

  // A chosen category that leaves the catalogue shows all, and applies again when it is back.
  state->setSearchText(QString());
  service.clearRoutes();
  service.on("GET", "/api/v1/catalog/skills").data(Json::array({skillJson("X", {{"category", "数据"}})})).times(1);
  runTask(state->loadSkills());
  // The selection is kept while its category is absent: selectedCategory() reads empty and the
  // grid shows all, then the same category applies again once an entry carries it.
  EXPECT_FALSE(state->selectedCategory());
  EXPECT_EQ(state->gridSkills().size(), 1u);
  // The earlier route allowed one answer, which the load above used, so this route answers the
  // next load.
  service.on("GET", "/api/v1/catalog/skills").data(Json::array({skillJson("X", {{"category", "数据"}}), skillJson("Y")}));
  runTask(state->loadSkills());
  EXPECT_EQ(state->selectedCategory(), QStringLiteral("办公"));
  EXPECT_EQ(names(*state, state->gridSkills()), (std::vector<QString>{"Y"}));
}

TEST_F(SkillMarketplaceTest, OnlyAFirstInstallShowsTheNoticeAndItsTryFollowsTheStateAtThePress) {
  service.on("GET", "/api/v1/catalog/skills").data(Json::array({skillJson("a", {{"executable", true}})}));
  auto state = makeState();
  state->setActive(true, false);
  ASSERT_TRUE(spinUntil([&] { return !state->catalogue().empty(); }));
  const MarketplaceSkill skill = state->catalogue().front();

  // A first install succeeds, shows one notice and hands over a try action.
  EXPECT_TRUE(runTask(state->setInstalled(skill, true)));
  ASSERT_EQ(notices.size(), 1u);
  ASSERT_TRUE(lastTry);
  // The try action reads the install state when pressed, so after the skill is disabled it does
  // nothing.
  state->setInstalled({{QStringLiteral("a"), SkillInstallState::Disabled}});
  lastTry();  // switched off since: nothing
  EXPECT_TRUE(tried.empty());

  // Switching a disabled skill back on is no first install.
  EXPECT_TRUE(runTask(state->changeInstallation(skill, SkillInstallState::Enabled)));
  EXPECT_EQ(notices.size(), 1u);
  state->setInstalled({{QStringLiteral("a"), SkillInstallState::Enabled}});
  lastTry();
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(tried.front()["id"], "a");

  // Uninstalled and installed again: the notice comes again; a refused change shows none.
  state->setInstalled({});
  // After an uninstall, installing again counts as a first install and shows a new notice; a
  // refused change returns false and shows none.
  EXPECT_TRUE(runTask(state->setInstalled(skill, true)));
  EXPECT_EQ(notices.size(), 2u);
  state->setInstalled({});
  changeAnswers = false;
  EXPECT_FALSE(runTask(state->setInstalled(skill, true)));
  EXPECT_EQ(notices.size(), 2u);
  // Every request, the refused one included, asked for the enabled state, four in all.
  EXPECT_EQ(changes, (std::vector<QString>{"a=enabled", "a=enabled", "a=enabled", "a=enabled"}));
}

TEST_F(SkillMarketplaceTest, BackStepsOutOfTheInstalledViewThenTheNarrowLandingThenTheMarket) {
  auto state = makeState();
  state->showSkills();
  state->showInstalledView(true);
  // Narrow back steps out of the installed view, then out of the market to the landing while
  // closing and clearing the search, and only then calls the back callback; wide back calls it at
  // once.
  state->backFromMarket(true);
  EXPECT_FALSE(state->installedViewShown());
  state->toggleSearch();
  state->setSearchText(QStringLiteral("ppt"));
  state->backFromMarket(true);
  EXPECT_TRUE(state->landingShown());
  EXPECT_FALSE(state->searchOpen());
  EXPECT_TRUE(state->searchText().isEmpty());
  EXPECT_EQ(backs, 0);
  state->backFromMarket(true);
  EXPECT_EQ(backs, 1);
  state->showSkills();
  state->backFromMarket(false);
  EXPECT_EQ(backs, 2);
}

TEST_F(SkillMarketplaceTest, LeavingTheSectionNarrowComesBackOnTheLandingWithTheSearchClosed) {
  service.on("GET", "/api/v1/catalog/skills").data(Json::array());
  auto state = makeState();
  state->setActive(true, true);
  state->showExperts();
  state->toggleSearch();
  state->setSearchText(QStringLiteral("周报"));
  // Leaving the section narrow resets it to the landing with the experts layer and the search
  // closed, and stops refreshing.
  state->setActive(false, true);
  EXPECT_TRUE(state->landingShown());
  EXPECT_FALSE(state->expertsShown());
  EXPECT_FALSE(state->searchOpen());
  EXPECT_TRUE(state->searchText().isEmpty());
  EXPECT_FALSE(state->isRefreshing());

  // Wide, the layers stay as they were.
  state->setActive(true, false);
  state->showExperts();
  state->setActive(false, false);
  EXPECT_TRUE(state->expertsShown());
}

class SkillDownloadReportTest : public testing::ScriptedServiceTest {
 protected:
  SkillDownloadReportTest() { testing::signInApi(service, api); }
  void install(const char* id, const char* state = "enabled") {
    runTask(api.setPreference(QStringLiteral("installed-skill-acct-1:") + QString::fromUtf8(id), Json(state)));
  }
  bool reported(const char* id) const {
    const auto value = api.preference(QStringLiteral("reported-skill-acct-1:") + QString::fromUtf8(id));
    return value && *value == Json(true);
  }
};

TEST_F(SkillDownloadReportTest, ReportsEachInstalledSkillOnceAndStopsAtTheFirstFailure) {
  install("s1");
  install("s 2", "absent");
  install("s3", "disabled");
  runTask(api.setPreference(QStringLiteral("reported-skill-acct-1:s1"), Json(true)));
  // The specific route for "s 2" answers once with a 500; the wildcard route answers every other
  // download report.
  service.on("PUT", "/api/v1/catalog/skills/s 2/download").error(500, "INTERNAL").times(1);
  service.on("PUT", "/api/v1/catalog/skills/*/download").data(nullptr);

  // s1 already has its reported flag and is skipped; "s 2" fails, so the run stops before s3,
  // which shows "s 2" is visited first and that its "absent" state does not keep it from being
  // reported.
  runTask(syncSkillDownloads(&api, QStringLiteral("acct-1")));
  ASSERT_EQ(service.requests("PUT", "/api/v1/catalog/skills/s 2/download").size(), 1u);
  EXPECT_EQ(service.requests("PUT", "/api/v1/catalog/skills/s3/download").size(), 0u);
  EXPECT_EQ(service.requests("PUT", "/api/v1/catalog/skills/s1/download").size(), 0u);
  // The space in the id is percent-encoded in the request target.
  EXPECT_EQ(service.requests().back().target, "/api/v1/catalog/skills/s%202/download");

  // Two runs at once report each remaining skill once.
  service.clearRequests();
  bool firstDone = false;
  const auto runToEnd = [](ApiClient* client, bool* done) -> QCoro::Task<> {
    co_await syncSkillDownloads(client, QStringLiteral("acct-1"));
    *done = true;
  };
  // The first run is started without waiting, so both runs overlap; together they send one report
  // each for "s 2" and s3 and set both flags.
  auto first = runToEnd(&api, &firstDone);
  runTask(syncSkillDownloads(&api, QStringLiteral("acct-1")));
  ASSERT_TRUE(spinUntil([&] { return firstDone; }));
  EXPECT_EQ(service.requests("PUT", "/api/v1/catalog/skills/s 2/download").size(), 1u);
  EXPECT_EQ(service.requests("PUT", "/api/v1/catalog/skills/s3/download").size(), 1u);
  EXPECT_TRUE(reported("s 2"));
  EXPECT_TRUE(reported("s3"));
}

TEST_F(SkillDownloadReportTest, ACatalogueLoadReportsOnlyWhenAnEntryCarriesADownloadCount) {
  install("s1");
  service.on("PUT", "/api/v1/catalog/skills/*/download").data(nullptr);
  service.on("GET", "/api/v1/catalog/skills").data(Json::array({skillJson("s1")})).times(1);
  service.on("GET", "/api/v1/catalog/skills").data(Json::array({skillJson("s1", {{"downloadCount", 4}})}));
  // A state built with only the API client and account id still reports downloads after a load.
  SkillMarketplaceState::Inputs inputs;
  inputs.api = &api;
  inputs.accountId = QStringLiteral("acct-1");
  SkillMarketplaceState state(std::move(inputs), false);
  runTask(state.loadSkills());
  // The 200 ms spin gives a report time to be sent; none is, since the entry has no download
  // count.
  spinUntil([] { return false; }, 200ms);
  EXPECT_FALSE(reported("s1"));
  runTask(state.loadSkills());
  EXPECT_TRUE(spinUntil([&] { return reported("s1"); }));
}

}  // namespace
}  // namespace halvex
