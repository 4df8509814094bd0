/*
 * Exercises the touch shop page of the product purchase dialog against a scripted TestService
 * backend, with the window sized like a phone and an Android theme installed. playStore tells the
 * service which products, payment channels and payment states to serve, and context builds a
 * PurchaseContext whose createOrder posts the chosen product to the store's orders path. Tests
 * either open the shop through showProductPurchaseDialog, which is started detached and reports
 * its answer into an optional, or build a page directly with openPage. The page rebuilds its
 * widgets and leaves the old ones hidden until they are deleted, so every lookup goes through
 * helpers that keep only widgets visible to the page.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <memory>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/features/billing/order_payment.h"
#include "app/features/billing/order_payment_view.h"
#include "app/features/billing/product_purchase.h"
#include "app/features/billing/product_purchase_dialog.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"

namespace halvex::testing {
namespace {

// The Android platform is what makes the shop open as the touch page; the desktop test installs a
// Windows theme and gets the plain dialog instead.
AppTheme touchTheme(Brightness brightness = Brightness::Light) {
  AppTheme theme;
  theme.colorScheme = ColorScheme::fromSeed(0xFF009F80, brightness);
  theme.platform = TargetPlatform::Android;
  theme.disableAnimations = true;
  return theme;
}

Json touchPlans(int count) {
  Json plans = Json::array();
  for (int index = 0; index < count; ++index) {
    plans.push_back(Json{{"id", 40 + index}, {"revision", 1}, {"kind", "plan"}, {"name", "套餐" + std::to_string(index)},
                         {"price", 10 * (index + 1)}, {"credits", 1000 * (index + 1)}, {"days", 30}});
  }
  return plans;
}

// The dialog's answer lands in result only when the dialog closes, so tests spin until result has
// a value; the dialog reports true for the "完成" button after payment and false for reject.
QCoro::Task<> openShop(QWidget* parent, PurchaseContext shop, std::optional<bool>* result) {
  *result = co_await showProductPurchaseDialog(parent, std::move(shop));
}

// The segments on screen (a rebuilt page's old ones wait hidden for their deletion).
QList<QPushButton*> segmentsOf(QWidget* page) {
  QList<QPushButton*> shown;
  for (auto* segment : page->findChildren<QPushButton*>(QStringLiteral("shopSegment"))) {
    // isVisibleTo(page) checks visibility relative to the page, so a hidden stale segment is
    // skipped.
    if (segment->isVisibleTo(page)) shown << segment;
  }
  return shown;
}

// Forces a rebuild and lets it settle, so later lookups see the new widgets and the old ones are
// gone.
void rebuildNow(ProductPurchaseDialog* page) {
  page->rebuild();
  // The new content is shown through a queued call, and a change may still rebuild once more.
  spinUntil([] { return false; }, std::chrono::milliseconds(30));
  // Delivers pending deleteLater events now, so replaced widgets stop showing up in findChildren.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// findChildren searches the whole subtree; the first match visible to the page wins, and nullptr
// comes back when none is.
template <typename T>
T* shownChild(QWidget* page, const QString& name) {
  for (auto* child : page->findChildren<T*>(name)) {
    if (child->isVisibleTo(page)) return child;
  }
  return nullptr;
}

QString textOf(QWidget* page, const QString& name) {
  if (auto* label = shownChild<QLabel>(page, name)) return label->text();
  if (auto* button = shownChild<QAbstractButton>(page, name)) return button->text();
  return QStringLiteral("<none>");
}

class BillingTouchTest : public ::testing::Test {
 protected:
  // The service is constructed before api because it is declared first, so its base URL is ready
  // here; runTask waits until the token is stored in the in-memory store.
  BillingTouchTest() : api(QUrl(QString::fromStdString(service.baseUrl()))) {
    api.setSecureStore(std::make_shared<MemorySecureStore>());
    runTask(api.saveToken(QStringLiteral("token-1")));
    // 390 by 844 is the size the touch page is expected to fill, and the segment widths below are
    // worked from its 390 width.
    window.resize(390, 844);
    AppTheme::install(&window, touchTheme());
    window.show();
  }

  // The payments list is the sequence of payment states the service gives for an order; the first
  // test waits for the payment to reach paid by polling.
  void playStore(Json products, std::vector<std::string> channels = {"wxpay", "alipay"}) {
    StoreRules rules;
    rules.products = std::move(products);
    rules.channels = std::move(channels);
    rules.payments = {"pending", "paid"};
    service.playStore(std::move(rules));
  }

  // planName and balance feed the header texts "当前套餐 · 免费版" and "算力余额 120".
  PurchaseContext context(const QString& kind) {
    PurchaseContext shop;
    shop.kind = kind;
    shop.planName = QStringLiteral("免费版");
    shop.balance = QStringLiteral("120");
    shop.api = &api;
    ApiClient* client = &api;
    const QString path = QStringLiteral("/api/v1/store/orders");
    const QString post = QStringLiteral("POST");
    // The order body carries only the product's id and revision; the first test checks that
    // product_id is 12 for the second segment.
    shop.createOrder = [client, path, post](Json product) -> QCoro::Task<Json> {
      Json body = Json::object();
      body["product_id"] = product["id"];
      body["revision"] = product["revision"];
      RequestOptions options;
      options.method = post;
      options.data = std::move(body);
      // The closure holds a raw pointer to the fixture's api, so a created order must finish
      // before the fixture is destroyed.
      Json order = co_await client->request(path, std::move(options));
      co_return order;
    };
    // paidReports counts how many times the shop's own onPaid is reached.
    shop.onPaid = [this] { ++paidReports; };
    return shop;
  }

  // A touch shop page over the window, its products loaded.
  std::unique_ptr<ProductPurchaseDialog> openPage(PurchaseContext shop) {
    // touch is set directly, so the page is built as the touch page whatever the installed theme
    // says.
    shop.touch = true;
    auto page = std::make_unique<ProductPurchaseDialog>(std::move(shop), &window);
    page->show();
    // A failed load also ends the wait, which lets the failed-load test open a page; the wait
    // failing is recorded but the page is still returned.
    EXPECT_TRUE(spinUntil([&] { return page->purchase().products || page->purchase().loadError; }));
    rebuildNow(page.get());
    return page;
  }

  // Counts the order posts the service received, which proves a segment tap orders nothing and a
  // double click orders once.
  size_t orderPosts() { return service.requests("POST", "/api/v1/store/orders").size(); }

  // Declaration order matters: service must be built before api reads its base URL, and members
  // are destroyed in reverse order, the window first.
  TestService service;
  ApiClient api;
  QWidget window;
  int paidReports = 0;
};

// With the platform switch on, the shop opens as the touch page; a segment only selects, the
// purchase button orders the selected pack once and the page turns into the payment, whose paid
// report goes to the shop's own onPaid and whose "完成" answers paid.
TEST_F(BillingTouchTest, TouchPageOrdersTheSelectedPackAndShowsItsPayment) {
  // For the credits shop only the two credits packs become segments: id 11 at ¥9.90 and id 12 at
  // ¥12; the plan with id 21 is left out.
  playStore(Json::parse(R"([
    {"id": 11, "revision": 3, "kind": "credits", "name": "小算力包", "price": 9.9, "credits": 500},
    {"id": 21, "revision": 2, "kind": "plan", "name": "专业版", "price": 99, "credits": 20000, "days": 30},
    {"id": 12, "revision": 1, "kind": "credits", "name": "大算力包", "price": 12, "credits": 3000, "enabled": false}
  ])"),
            {"wxpay"});
  std::optional<bool> result;
  // Only wxpay is offered as a payment channel for this shop.
  startDetached(openShop(&window, context(QStringLiteral("credits")), &result), QStringLiteral("open the shop"));
  ProductPurchaseDialog* page = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    page = window.findChild<ProductPurchaseDialog*>();
    // Two visible segments show that the products have loaded and the page has been rebuilt.
    return page && segmentsOf(page).size() == 2;
  }));
  ASSERT_TRUE(page->findChild<QWidget*>(QStringLiteral("shopTouchPage")));
  EXPECT_EQ(page->size(), window.size());
  EXPECT_EQ(textOf(page, QStringLiteral("shopTitle")), QStringLiteral("购买算力"));
  EXPECT_EQ(textOf(page, QStringLiteral("shopPlan")), QStringLiteral("当前套餐 · 免费版"));
  EXPECT_EQ(textOf(page, QStringLiteral("shopViewBalance")), QStringLiteral("算力余额 120"));
  // The price is shown with two decimals, so 9.9 reads ¥9.90.
  EXPECT_EQ(textOf(page, QStringLiteral("shopSubmit")), QStringLiteral("购买算力 · ¥9.90"));
  // The width left after 40 pixels is shared by the segments: (390 - 40) / 2 = 175.
  EXPECT_EQ(segmentsOf(page)[0]->width(), (page->width() - 40) / 2);

  segmentsOf(page)[1]->click();
  // The button text following the price of pack 12 shows the selection took effect.
  ASSERT_TRUE(spinUntil([&] { return textOf(page, QStringLiteral("shopSubmit")) == QStringLiteral("购买算力 · ¥12.00"); }));
  EXPECT_EQ(page->purchase().selected, 1);
  EXPECT_EQ(orderPosts(), 0u);

  auto* buy = shownChild<QPushButton>(page, QStringLiteral("shopSubmit"));
  // The second click comes while the first order is still being created, and the service must
  // still see only one post.
  buy->click();
  buy->click();
  ASSERT_TRUE(spinUntil([&] { return page->paymentView() != nullptr; }));
  OrderPaymentDialog* payment = page->paymentView();
  // A short poll interval lets the payment reach paid within the spin's timeout.
  payment->payment().pollInterval = std::chrono::milliseconds(20);
  ASSERT_TRUE(spinUntil([&] { return textOf(page, QStringLiteral("shopTitle")) == QStringLiteral("订单支付"); }));
  EXPECT_EQ(orderPosts(), 1u);
  EXPECT_EQ(service.requests("POST", "/api/v1/store/orders")[0].json()["product_id"], 12);
  // Once the payment is shown, the bottom bar and the balance button are gone.
  EXPECT_FALSE(shownChild<QWidget>(page, QStringLiteral("shopBottomBar")));
  EXPECT_FALSE(shownChild<QWidget>(page, QStringLiteral("shopViewBalance")));
  // The payment view is still the same object, so switching to the payment did not build a second
  // one.
  EXPECT_EQ(page->paymentView(), payment);
  ASSERT_TRUE(spinUntil([&] { return payment->payment().paid; }));
  EXPECT_EQ(paidReports, 1);
  // The page hands the shop's onPaid on as it is: its copy of the order is left as created.
  EXPECT_FALSE(page->purchase().order()->contains("paid"));
  QPushButton* done = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    // The button is found by its text, and only one that is visible counts.
    for (auto* button : page->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("完成") && button->isVisible()) done = button;
    }
    return done != nullptr;
  }));
  done->click();
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  // true is the answer for a paid order closed with "完成".
  EXPECT_TRUE(*result);
}

TEST_F(BillingTouchTest, DesktopThemeOpensTheDialogInstead) {
  playStore(touchPlans(2));
  AppTheme desktop;
  desktop.platform = TargetPlatform::Windows;
  // This replaces the fixture's touch theme on the window before the shop is opened.
  AppTheme::install(&window, desktop);
  std::optional<bool> result;
  startDetached(openShop(&window, context(QStringLiteral("plan")), &result), QStringLiteral("open the shop"));
  ProductPurchaseDialog* dialog = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (dialog = window.findChild<ProductPurchaseDialog*>()) != nullptr; }));
  EXPECT_FALSE(dialog->purchase().context().touch);
  EXPECT_FALSE(dialog->findChild<QWidget*>(QStringLiteral("shopTouchPage")));
  // Rejecting the desktop dialog gives false as the answer.
  dialog->reject();
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
}

// Six plans: four segments at a time in a scrolling row; a tap selects and clears the order
// failure without ordering; while an order is being created the segments and the button rest.
TEST_F(BillingTouchTest, SixPlansScrollFourAtATimeAndRestWhileOrdering) {
  playStore(touchPlans(6));
  auto page = openPage(context(QStringLiteral("plan")));
  auto segments = segmentsOf(page.get());
  ASSERT_EQ(segments.size(), 6);
  // Four segments share the row: (390 - 40) / 4 = 87 pixels each.
  EXPECT_EQ(segments[0]->width(), (page->width() - 40) / 4);
  auto* row = page->findChild<QScrollArea*>(QStringLiteral("shopSegments"));
  // A positive maximum means the six segments are wider than the row, so it scrolls.
  ASSERT_TRUE(spinUntil([&] { return row->horizontalScrollBar()->maximum() > 0; }));
  // For plans the button text carries no price, unlike the credits shop.
  EXPECT_EQ(textOf(page.get(), QStringLiteral("shopSubmit")), QStringLiteral("购买套餐"));

  // An order failure is set by hand, so the tap can be seen clearing it.
  page->purchase().orderError = QStringLiteral("下单失败，请重试");
  segments[5]->click();
  EXPECT_EQ(page->purchase().selected, 5);
  rebuildNow(page.get());
  EXPECT_TRUE(segmentsOf(page.get())[5]->isChecked());
  EXPECT_TRUE(page->purchase().orderError.isEmpty());
  EXPECT_EQ(orderPosts(), 0u);
  auto* summary = shownChild<QWidget>(page.get(), QStringLiteral("shopPlanSummary"));
  ASSERT_TRUE(summary);
  QStringList summaryTexts;
  for (auto* label : summary->findChildren<QLabel*>()) summaryTexts << label->text();
  // Index 5 of touchPlans is "套餐5" with 30 days at 10 * 6 = ¥60.00.
  EXPECT_EQ(summaryTexts, (QStringList{QStringLiteral("套餐5 · 30 天"), QStringLiteral("¥60.00")}));
  QStringList details;
  for (auto* label : shownChild<QWidget>(page.get(), QStringLiteral("shopTouchDetails"))->findChildren<QLabel*>()) details << label->text();
  ASSERT_EQ(details.size(), 7);
  // 6000 is the 1000 * 6 credits of plan index 5.
  EXPECT_EQ(details[0], QStringLiteral("套餐算力 6000（有效期 30 天）"));
  EXPECT_EQ(details[6], QStringLiteral("技能与专家均可使用"));

  // One failing order, held back 300 ms, leaves time to observe the ordering state; times(1)
  // limits this answer to that single post.
  service.on("POST", "/api/v1/store/orders").error(500, "INTERNAL_ERROR").delay(std::chrono::milliseconds(300)).times(1);
  shownChild<QPushButton>(page.get(), QStringLiteral("shopSubmit"))->click();
  ASSERT_TRUE(spinUntil([&] { return textOf(page.get(), QStringLiteral("shopSubmit")) == QStringLiteral("正在下单"); }));
  EXPECT_FALSE(shownChild<QPushButton>(page.get(), QStringLiteral("shopSubmit"))->isEnabled());
  for (auto* segment : segmentsOf(page.get())) EXPECT_FALSE(segment->isEnabled());
  // A selection while ordering is ignored, so the selected plan stays 5.
  page->purchase().selectTouchProduct(0);
  EXPECT_EQ(page->purchase().selected, 5);
  ASSERT_TRUE(spinUntil([&] { return !page->purchase().submitting(); }));
  rebuildNow(page.get());
  EXPECT_TRUE(shownChild<QLabel>(page.get(), QStringLiteral("orderError"))->isVisibleTo(page.get()));
  // A failed order leaves no order behind.
  EXPECT_FALSE(page->purchase().order());
}

// No products: the empty text and no bottom bar; a failed load: its text and "重新加载", which
// loads again.
TEST_F(BillingTouchTest, EmptyAndFailedLoadsShowNoPurchase) {
  // An empty product list still counts as loaded, so openPage returns with no segments.
  playStore(Json::array());
  auto empty = openPage(context(QStringLiteral("plan")));
  EXPECT_EQ(textOf(empty.get(), QStringLiteral("shopEmpty")), QStringLiteral("暂无上架套餐"));
  EXPECT_FALSE(shownChild<QWidget>(empty.get(), QStringLiteral("shopBottomBar")));
  EXPECT_TRUE(segmentsOf(empty.get()).isEmpty());

  // Only the first products request fails; the reload below gets the two plans.
  service.on("GET", "/api/v1/store/products").error(500, "INTERNAL_ERROR").times(1);
  playStore(touchPlans(2));
  auto failed = openPage(context(QStringLiteral("plan")));
  ASSERT_TRUE(failed->purchase().loadError);
  EXPECT_FALSE(shownChild<QWidget>(failed.get(), QStringLiteral("shopBottomBar")));
  // The reload button loads the products again on the same page, and the bottom bar comes back
  // with them.
  shownChild<QPushButton>(failed.get(), QStringLiteral("shopReload"))->click();
  ASSERT_TRUE(spinUntil([&] { return segmentsOf(failed.get()).size() == 2; }));
  EXPECT_TRUE(shownChild<QWidget>(failed.get(), QStringLiteral("shopBottomBar")));
}

// With an onViewBalance callback, the balance button calls it and the page stays open; without
// one, the button rejects and hides the page.
TEST_F(BillingTouchTest, BalanceButtonViewsTheBalanceOrLeaves) {
  playStore(touchPlans(1));
  int viewed = 0;
  PurchaseContext withBalance = context(QStringLiteral("credits"));
  withBalance.onViewBalance = [&viewed] { ++viewed; };
  auto page = openPage(withBalance);
  shownChild<QPushButton>(page.get(), QStringLiteral("shopViewBalance"))->click();
  EXPECT_EQ(viewed, 1);
  EXPECT_TRUE(page->isVisible());

  // A second page is opened over the same window while the first still exists.
  auto leaving = openPage(context(QStringLiteral("credits")));
  shownChild<QPushButton>(leaving.get(), QStringLiteral("shopViewBalance"))->click();
  EXPECT_FALSE(leaving->isVisible());
  EXPECT_EQ(leaving->result(), QDialog::Rejected);
}

TEST_F(BillingTouchTest, PurchaseStyleFollowsTheThemeBrightness) {
  const struct {
    Brightness brightness;
    const char* fill;
    const char* ink;
  } cases[] = {{Brightness::Light, "#ff202124", "#ffffffff"}, {Brightness::Dark, "#fffafafa", "#ff181818"}};
  for (const auto& entry : cases) {
    QWidget holder;
    AppTheme::install(&holder, touchTheme(entry.brightness));
    // The style is read from the theme installed on holder, so each case gets its own brightness.
    const QString style = mobilePurchaseStyle(&holder);
    EXPECT_TRUE(style.contains(QStringLiteral("background: ") + QLatin1String(entry.fill))) << style.toStdString();
    EXPECT_TRUE(style.contains(QStringLiteral("color: ") + QLatin1String(entry.ink))) << style.toStdString();
    EXPECT_TRUE(style.contains(QStringLiteral("min-height: 50px")));
    EXPECT_TRUE(style.contains(QStringLiteral("border-radius: 10px")));
  }
}

}  // namespace
}  // namespace halvex::testing
