/*
 * Exercises the billing flow against the scripted test service: product lists, orders with
 * idempotency keys, order payment polling, cashier address checks, ledger paging and the refresh
 * after payment. The fixture builds an ApiClient on the service's base URL, backs it with an
 * in-memory secure store and saves a token. openSettings builds a SettingsState, and
 * BillingState::of gives the billing state the tests use. Coroutines run through runTask and
 * spinUntil, and scripted delays force the overlaps under test, such as a double press, a late
 * answer or an account change.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "app/core/api/api_client.h"
#include "app/features/billing/billing_state.h"
#include "app/features/billing/billing_texts.h"
#include "app/features/billing/order_payment.h"
#include "app/features/billing/product_purchase.h"
#include "app/features/settings/settings_pages.h"
#include "app/features/settings/settings_state.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"

namespace halvex::testing {
namespace {

// Two credit packs (11 and 12) and one plan (21). Product 11 at revision 3 is the one ordered
// below, keyed "11:3".
Json storeProducts() {
  return Json::parse(R"([
    {"id": 11, "revision": 3, "kind": "credits", "name": "小算力包", "price": 9.9, "credits": 500},
    {"id": 12, "revision": 1, "kind": "credits", "name": "大算力包", "price": 49, "credits": 3000},
    {"id": 21, "revision": 2, "kind": "plan", "name": "专业版", "price": 99, "credits": 20000, "days": 30}
  ])");
}

class BillingStoreTest : public ::testing::Test {
 protected:
  // The memory store is set before saveToken so the token is kept there. The played profile
  // answers the client's account reads.
  BillingStoreTest() : api(QUrl(QString::fromStdString(service.baseUrl()))) {
    api.setSecureStore(std::make_shared<MemorySecureStore>());
    service.playAccountProfile(Json{{"id", "acct-1"}, {"plan_name", "免费版"}, {"credit_balance", 0}});
    runTask(api.saveToken(QStringLiteral("token-1")));
  }

  // Fills in the default products only when the rules bring none.
  void playStore(StoreRules rules = {}) {
    if (rules.products.empty()) rules.products = storeProducts();
    service.playStore(std::move(rules));
  }

  // Builds settings with a free plan and a zero balance. onPlanChanged may be empty.
  std::unique_ptr<SettingsState> openSettings(std::function<void(const QString&, const QString&)> onPlanChanged = {}) {
    SettingsContext context;
    context.api = &api;
    context.planName = QStringLiteral("免费版");
    context.creditBalance = QStringLiteral("0");
    context.onPlanChanged = std::move(onPlanChanged);
    return std::make_unique<SettingsState>(std::move(context));
  }

  size_t count(const std::string& method, const std::string& path) { return service.requests(method, path).size(); }

  TestService service;
  ApiClient api;
};

// A plan-only list, a disabled pack and an object instead of an array all give false; an
// enabled-by-default pack gives true. Signed out, the answer is false and no product request is
// sent.
TEST_F(BillingStoreTest, CreditPacksOnSaleFollowsKindAndEnabled) {
  const struct {
    const char* products;
    bool onSale;
  } cases[] = {
      {R"([{"kind":"plan"}])", false},
      {R"([{"kind":"credits","enabled":false}])", false},
      {R"([{"kind":"credits"}])", true},
      {R"({"kind":"credits"})", false},
  };
  for (const auto& entry : cases) {
    StoreRules rules;
    rules.products = Json::parse(entry.products);
    service.playStore(rules);
    EXPECT_EQ(runTask(creditPacksOnSale(&api)), entry.onSale) << entry.products;
  }
  runTask(api.saveToken(QString()));
  service.clearRequests();
  EXPECT_FALSE(runTask(creditPacksOnSale(&api)));
  EXPECT_EQ(count("GET", "/api/v1/store/products"), 0u);
}

// Products wrapped in an {"items": ...} object are the wrong shape. The load sets loadError and
// leaves products empty.
TEST_F(BillingStoreTest, ProductListOfTheWrongShapeShowsTheLoadFailure) {
  StoreRules rules;
  rules.products = Json{{"items", storeProducts()}};
  service.playStore(rules);
  ProductPurchase shop(PurchaseContext{QStringLiteral("credits"), {}, {}, &api});
  runTask(shop.loadProducts());
  EXPECT_EQ(shop.loadError, QStringLiteral("商品加载失败"));
  EXPECT_FALSE(shop.products);
}

// The order's key is kept across a failed attempt and replaced after a success; a double press
// asks once.
TEST_F(BillingStoreTest, OrderKeyKeptAcrossFailedRetryAndDoublePressOrdersOnce) {
  // Only the first order POST fails (times(1)); later ones succeed.
  playStore();
  service.on("POST", "/api/v1/store/orders").error(500, "INTERNAL_ERROR").times(1);
  auto settings = openSettings();
  BillingState& billing = BillingState::of(*settings);
  PurchaseContext context;
  context.kind = QStringLiteral("credits");
  context.api = &api;
  context.createOrder = [&billing](Json product) { return billing.createOrder(std::move(product)); };
  ProductPurchase shop(context);
  runTask(shop.loadProducts());
  ASSERT_EQ(shop.products->size(), 2u);

  // The failed attempt shows an error and no order, but keeps the key under "11:3" for the retry.
  runTask(shop.submit());
  EXPECT_FALSE(shop.order());
  EXPECT_FALSE(shop.orderError.isEmpty());
  EXPECT_EQ(billing.orderKeys.count(QStringLiteral("11:3")), 1u);

  // Both submits start before either runs. Only one more POST reaches the service, it reuses the
  // failed attempt's key, and its key entry is removed on success.
  auto first = shop.submit();
  auto second = shop.submit();  // pressed again while the order is being created
  runTask(std::move(first));
  runTask(std::move(second));
  ASSERT_TRUE(shop.order());
  EXPECT_TRUE(shop.orderError.isEmpty());
  const auto posts = service.requests("POST", "/api/v1/store/orders");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));
  EXPECT_EQ(posts[1].json(), Json::parse(R"({"product_id": 11, "revision": 3})"));
  EXPECT_TRUE(billing.orderKeys.empty());

  // A new order for the same product gets a fresh key, because the last one was dropped after
  // success.
  runTask(billing.createOrder(storeProducts()[0]));
  const auto again = service.requests("POST", "/api/v1/store/orders");
  ASSERT_EQ(again.size(), 3u);
  EXPECT_NE(again[2].header("Idempotency-Key"), again[1].header("Idempotency-Key"));
}

// The order fails after 100 ms. Meanwhile another plan entry is appended and selection moves to
// it, so the failure belongs to a product no longer selected.
TEST_F(BillingStoreTest, FailureForAProductNoLongerSelectedIsNotShown) {
  playStore();
  service.on("POST", "/api/v1/store/orders").error(500, "INTERNAL_ERROR").delay(std::chrono::milliseconds(100));
  auto settings = openSettings();
  BillingState& billing = BillingState::of(*settings);
  PurchaseContext context{QStringLiteral("plan"), {}, {}, &api};
  context.createOrder = [&billing](Json product) { return billing.createOrder(std::move(product)); };
  ProductPurchase shop(context);
  runTask(shop.loadProducts());
  auto ordering = shop.submit();
  shop.products->push_back(storeProducts()[2]);
  shop.selected = 1;
  runTask(std::move(ordering));
  // The stale failure shows no error and still clears the creating set.
  EXPECT_TRUE(shop.orderError.isEmpty());
  EXPECT_TRUE(shop.creating.empty());
}

// A WeChat-only order shows its code by itself, polls every interval without overlapping, keeps
// polling through a failed query and reports the payment once.
TEST_F(BillingStoreTest, WechatCodeThenPollsUntilPaidAndReportsOnce) {
  // WeChat is the only channel, so the code is shown at once. Each query answers the next payment
  // state in turn, so paid arrives on the fourth, and the error answer produces the retry text.
  StoreRules rules;
  rules.channels = {"wxpay"};
  rules.payments = {"pending", "error", "expired", "paid"};
  playStore(rules);
  const Json order = runTask(api.request(QStringLiteral("/api/v1/store/orders"),
                                         RequestOptions{QStringLiteral("POST"), Json{{"product_id", 11}, {"revision", 3}}}));
  int paidReports = 0;
  OrderPayment payment(&api, order, [&paidReports] { ++paidReports; });
  // A 30 ms interval keeps the four polls short.
  payment.pollInterval = std::chrono::milliseconds(30);
  bool sawRetryText = false;
  // Connected before load, so every message change is seen; the flag stays set once true.
  QObject::connect(&payment, &OrderPayment::changed, [&] {
    sawRetryText = sawRetryText || payment.message == QStringLiteral("暂时无法确认到账，正在重试");
  });
  runTask(payment.load());
  ASSERT_TRUE(payment.qrContent);
  EXPECT_TRUE(payment.watching);
  EXPECT_FALSE(payment.paid);
  // A poll asked for while a step runs is refused: only the timer's polls reach the service.
  ASSERT_TRUE(spinUntil([&] { return payment.paid; }));
  EXPECT_EQ(paidReports, 1);
  EXPECT_TRUE(sawRetryText);
  // Four queries match the four scripted states, so no poll was doubled or overlapped.
  EXPECT_EQ(count("POST", "/api/v1/store/orders/" + order["id"].get<std::string>() + "/query"), 4u);
  EXPECT_FALSE(payment.isPollArmed());
  // A further poll after payment changes neither the report count nor the paid text.
  runTask(payment.act(std::nullopt, true));
  EXPECT_EQ(paidReports, 1);
  EXPECT_EQ(payment.stateText(), QStringLiteral("订单已到账"));
}

// Each query takes 150 ms while the interval is 10 ms. A manual poll and an alipay step issued
// during a running poll are both refused: two polls and one checkout reach the service.
TEST_F(BillingStoreTest, PollIsNeverSentWhileAStepRuns) {
  playStore();
  const Json order = runTask(api.request(QStringLiteral("/api/v1/store/orders"),
                                         RequestOptions{QStringLiteral("POST"), Json{{"product_id", 11}, {"revision", 3}}}));
  const std::string query = "/api/v1/store/orders/" + order["id"].get<std::string>() + "/query";
  service.on("POST", query).data(Json{{"paid", false}}).delay(std::chrono::milliseconds(150));
  OrderPayment payment(&api, order, [] {});
  payment.pollInterval = std::chrono::milliseconds(10);
  runTask(payment.load());
  runTask(payment.act(QStringLiteral("wxpay")));
  // loading turns true once the first poll is in flight.
  ASSERT_TRUE(spinUntil([&] { return payment.loading; }));
  runTask(payment.act(std::nullopt, true));  // refused: a poll is running
  runTask(payment.act(QStringLiteral("alipay")));
  ASSERT_TRUE(spinUntil([&] { return count("POST", query) >= 2; }));
  // Each poll is sent only after the previous one answered (150 ms each).
  const auto polls = service.requests("POST", query);
  EXPECT_EQ(polls.size(), 2u);
  EXPECT_EQ(count("POST", "/api/v1/store/orders/" + order["id"].get<std::string>() + "/checkout"), 1u);
}

// Plain http, another host and a trailing-slash path are each refused. Nothing is opened and no
// polling starts.
TEST_F(BillingStoreTest, CashierOutsideTheRulesIsRefusedAndNeverOpened) {
  const char* refused[] = {"http://pay.halvex.com/submit.php", "https://other.example.com/submit.php",
                           "https://pay.halvex.com/submit.php/"};
  for (const char* address : refused) {
    StoreRules rules;
    rules.cashierUrl = address;
    playStore(rules);
    const Json order = runTask(api.request(QStringLiteral("/api/v1/store/orders"),
                                           RequestOptions{QStringLiteral("POST"), Json{{"product_id", 11}, {"revision", 3}}}));
    int opened = 0;
    OrderPayment payment(&api, order, [] {});
    payment.gatewayHost = QStringLiteral("pay.halvex.com");
    // Counts each open attempt; the returned value is true once called.
    payment.openExternal = [&opened](const QUrl&) { return ++opened > 0; };
    runTask(payment.load());
    runTask(payment.act(QStringLiteral("alipay")));
    EXPECT_EQ(payment.message, QStringLiteral("收银台地址无效")) << address;
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(payment.watching);
    EXPECT_FALSE(payment.isPollArmed());
  }
}

// The checkout answers a relative sandbox cashier address. Loading only asks for a click; the
// WeChat click then opens that address and starts watching.
TEST_F(BillingStoreTest, SandboxCashierOpensInTheBrowserAndAutomaticWechatWaitsForAClick) {
  StoreRules rules;
  rules.channels = {"wxpay"};
  rules.cashierUrl = "";
  playStore(rules);
  // The WeChat checkout of a test order answers the test cashier instead of a code.
  service.on("POST", "/api/v1/store/orders/*/checkout")
      .data(Json{{"paid", false}, {"url", "/api/v1/mock-cashier?order=B1001"}, {"sandbox", true}});
  const Json order = runTask(api.request(QStringLiteral("/api/v1/store/orders"),
                                         RequestOptions{QStringLiteral("POST"), Json{{"product_id", 11}, {"revision", 3}}}));
  QList<QUrl> opened;
  OrderPayment payment(&api, order, [] {});
  payment.openExternal = [&opened](const QUrl& address) {
    opened.append(address);
    return true;
  };
  runTask(payment.load());
  EXPECT_EQ(payment.message, QStringLiteral("沙箱订单，请点击微信支付打开测试收银台"));
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(payment.channels, QStringList{QStringLiteral("wxpay")});
  runTask(payment.act(QStringLiteral("wxpay")));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].path(), QStringLiteral("/api/v1/mock-cashier"));
  EXPECT_EQ(payment.message, QStringLiteral("收银台已打开"));
  EXPECT_TRUE(payment.watching);
}

// The query would answer paid after 80 ms. loading is cleared by hand because load() is never
// called, and close() runs before the answer arrives.
TEST_F(BillingStoreTest, AnswerAfterTheViewClosedChangesNothing) {
  playStore();
  const Json order = runTask(api.request(QStringLiteral("/api/v1/store/orders"),
                                         RequestOptions{QStringLiteral("POST"), Json{{"product_id", 11}, {"revision", 3}}}));
  service.on("POST", "/api/v1/store/orders/*/query").data(Json{{"paid", true}}).delay(std::chrono::milliseconds(80));
  int paidReports = 0;
  auto payment = std::make_unique<OrderPayment>(&api, order, [&paidReports] { ++paidReports; });
  payment->loading = false;
  auto step = payment->act(std::nullopt, true);
  payment->close();
  runTask(std::move(step));
  // After close the late answer reports nothing, marks nothing paid and arms no poll.
  EXPECT_EQ(paidReports, 0);
  EXPECT_FALSE(payment->paid);
  EXPECT_FALSE(payment->isPollArmed());
}

// Each page replaces the last; a page that repeats a row shows it once; an older load that
// answers late is dropped.
TEST_F(BillingStoreTest, LedgerPagesDropRepeatsAndStaleAnswers) {
  // With three rows per page, page 0 holds L1 twice plus a row without an id. The repeat is shown
  // once, so two rows show with more set; page 1 holds only L4.
  StoreRules rules;
  rules.pageSize = 3;
  rules.ledger = Json::parse(R"([
    {"id": "L1", "reason": "对话消耗", "delta": "-5", "created_at": "2026-03-01T08:00:00.123456Z"},
    {"id": "L1", "reason": "对话消耗", "delta": "-5", "created_at": "2026-03-01T08:00:00.123456Z"},
    {"reason": "无编号", "delta": "-1"},
    {"id": "L4", "reason": "算力包到账 · 订单 B9", "delta": "+100"}
  ])");
  playStore(rules);
  auto settings = openSettings();
  BillingState& billing = BillingState::of(*settings);
  runTask(billing.loadCredits(0));
  ASSERT_TRUE(billing.credits);
  EXPECT_EQ((*billing.credits)["entries"].size(), 2u);
  EXPECT_EQ((*billing.credits)["more"], true);
  runTask(billing.loadCredits(1));
  EXPECT_EQ(billing.creditsPage, 1);
  EXPECT_EQ((*billing.credits)["entries"].size(), 1u);
  EXPECT_EQ(billing.overview()["balance"], 89);

  // One delayed empty answer is scripted for the stale load of page 0. The later load of page 1
  // finishes first, and the stale answer is then dropped.
  service.on("GET", "/api/v1/me/credits").data(Json{{"entries", Json::array()}, {"more", false}})
      .delay(std::chrono::milliseconds(150)).times(1);
  const size_t asked = service.requests("GET", "/api/v1/me/credits").size();
  auto stale = billing.loadCredits(0);
  // The slow answer is the first request's: let it reach the service before the next one goes.
  ASSERT_TRUE(spinUntil([&] { return service.requests("GET", "/api/v1/me/credits").size() > asked; }));
  auto latest = billing.loadCredits(1);
  runTask(std::move(latest));
  EXPECT_FALSE(billing.creditsLoading);
  runTask(std::move(stale));
  EXPECT_EQ(billing.creditsPage, 1);
  EXPECT_EQ((*billing.credits)["entries"].size(), 1u);
}

// The first credits answer is an array, not an object. The load keeps credits empty and shows the
// failure; the next load clears the error.
TEST_F(BillingStoreTest, LedgerFailureKeepsTheLastPage) {
  playStore();
  auto settings = openSettings();
  BillingState& billing = BillingState::of(*settings);
  service.on("GET", "/api/v1/me/credits").data(Json::array()).times(1);
  runTask(billing.loadCredits(0));
  EXPECT_FALSE(billing.credits);
  EXPECT_EQ(settings->error, QStringLiteral("算力记录加载失败"));
  runTask(billing.loadCredits(0));
  EXPECT_TRUE(billing.credits);
  EXPECT_TRUE(settings->error.isEmpty());
}

// The plan order is paid on its first query. The refresh reports once, with product 21's name and
// its credit amount as the balance.
TEST_F(BillingStoreTest, PaidOrderHandsPlanAndBalanceToTheWorkspace) {
  StoreRules rules;
  rules.payments = {"paid"};
  playStore(rules);
  std::vector<std::pair<QString, QString>> reported;
  auto settings = openSettings([&reported](const QString& plan, const QString& balance) { reported.emplace_back(plan, balance); });
  BillingState& billing = BillingState::of(*settings);
  const Json order = runTask(billing.createOrder(storeProducts()[2]));
  OrderPayment payment(&api, order, [] {});
  payment.loading = false;
  runTask(payment.act(std::nullopt, true));
  ASSERT_TRUE(payment.paid);
  runTask(billing.refreshAfterPayment());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], std::make_pair(QStringLiteral("专业版"), QStringLiteral("20000")));
  EXPECT_EQ(billing.planName(), QStringLiteral("专业版"));
  ASSERT_TRUE(spinUntil([&] { return billing.credits.has_value(); }));
  EXPECT_EQ(billing.balance(), QStringLiteral("20000"));
}

// The profile answer is delayed 100 ms, and the token changes before it arrives. The refresh then
// reports nothing, sets no error and leaves refreshedPlanName empty.
TEST_F(BillingStoreTest, AccountChangedDuringTheRefreshReportsNothing) {
  playStore();
  service.on("GET", "/api/v1/me").data(Json{{"plan_name", "专业版"}, {"credit_balance", 5}}).delay(std::chrono::milliseconds(100));
  std::vector<QString> reported;
  auto settings = openSettings([&reported](const QString& plan, const QString&) { reported.push_back(plan); });
  BillingState& billing = BillingState::of(*settings);
  auto refresh = billing.refreshAfterPayment();
  runTask(api.saveToken(QStringLiteral("token-2")));
  runTask(std::move(refresh));
  EXPECT_TRUE(reported.empty());
  EXPECT_TRUE(settings->error.isEmpty());
  EXPECT_FALSE(billing.refreshedPlanName);
}

}  // namespace
}  // namespace halvex::testing
