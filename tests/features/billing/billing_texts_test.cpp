/*
 * Table-driven checks of the billing text helpers: credit reasons, ledger times, order status,
 * prices, usage ratio, cashier addresses and filtering products by kind. Each helper takes JSON or
 * URLs and returns text, a number or a yes/no.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "app/features/billing/billing_texts.h"

namespace halvex {
namespace {

using Json = nlohmann::ordered_json;

// A trailing UUID in either case and a trailing "订单 <id>" are dropped. A middle segment followed
// by another stays, and a bare id is dropped after "订单退款" but kept after "部分订单退款". A missing
// reason gives empty text.
TEST(BillingTexts, CreditReasonDropsOnlyATrailingOrderNumber) {
  const struct {
    const char* reason;
    const char* shown;
  } cases[] = {
      {"订单退款 · 3f2b8c1a-0d4e-4b5f-9a6b-7c8d9e0f1a2b", "订单退款"},
      {"订单退款 · 3F2B8C1A-0D4E-4B5F-9A6B-7C8D9E0F1A2B", "订单退款"},
      {"算力包到账 · 订单 B1001", "算力包到账"},
      {"算力包到账 · 订单 B1001 · 补发", "算力包到账 · 订单 B1001 · 补发"},
      {"部分订单退款 · B1001", "部分订单退款 · B1001"},
      {"订单退款 · B1001", "订单退款"},
      {"对话消耗", "对话消耗"},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(creditReason(Json{{"reason", entry.reason}}), QString::fromUtf8(entry.shown)) << entry.reason;
  }
  EXPECT_EQ(creditReason(Json::object()), QString());
}

// Six fraction digits are kept, shorter fractions are padded to three (".5" becomes ".500", none
// becomes ".000"), and zoned times move to local time. Expected values are built with toLocalTime
// so the check holds in any machine zone.
TEST(BillingTexts, LedgerTimeKeepsMicrosecondsAndConvertsZones) {
  EXPECT_EQ(ledgerTimeText(Json("2026-03-04T05:06:07.123456")), QStringLiteral("2026-03-04 05:06:07.123456"));
  EXPECT_EQ(ledgerTimeText(Json("2026-03-04T05:06:07.5")), QStringLiteral("2026-03-04 05:06:07.500"));
  EXPECT_EQ(ledgerTimeText(Json("2026-03-04T05:06:07")), QStringLiteral("2026-03-04 05:06:07.000"));
  const QDateTime utc(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
  EXPECT_EQ(ledgerTimeText(Json("2026-03-04T05:06:07.000001Z")),
            utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(".000001"));
  const QDateTime shifted(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone(8 * 3600));
  EXPECT_EQ(ledgerTimeText(Json("2026-03-04T05:06:07.250+08:00")),
            shifted.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(".250"));
  // Text that is not a time is returned unchanged, and null gives empty.
  EXPECT_EQ(ledgerTimeText(Json("昨天")), QStringLiteral("昨天"));
  EXPECT_EQ(ledgerTimeText(Json()), QString());
}

// Each refund status overrides a set paid_at. A null paid_at reads as pending and any set value as
// paid.
TEST(BillingTexts, OrderStatusAndPrice) {
  const struct {
    Json order;
    const char* status;
  } cases[] = {
      {Json{{"paid_at", "x"}, {"refund_status", "refunded"}}, "已退款"},
      {Json{{"paid_at", "x"}, {"refund_status", "pending_check"}}, "退款待核对"},
      {Json{{"paid_at", "x"}, {"refund_status", "requested"}}, "退款处理中"},
      {Json{{"paid_at", "x"}, {"refund_status", "manual_review"}}, "退款人工审核"},
      {Json{{"paid_at", "x"}, {"refund_status", "rejected"}}, "退款失败"},
      {Json{{"paid_at", nullptr}}, "待支付"},
      {Json{{"paid_at", "2026-01-01T00:00:00Z"}}, "已到账"},
  };
  for (const auto& entry : cases) EXPECT_EQ(orderStatusText(entry.order), QString::fromUtf8(entry.status));
  // Prices always show two decimals after the yuan sign.
  EXPECT_EQ(priceText(Json(12)), QStringLiteral("¥12.00"));
  EXPECT_EQ(priceText(Json(9.9)), QStringLiteral("¥9.90"));
}

// Missing fields and a zero received give 0. Consumed above received clamps to 1, and 50 of 200
// gives 0.25, with string numbers parsed.
TEST(BillingTexts, UsageRatioIsClamped) {
  EXPECT_EQ(usageRatio(Json::object()), 0);
  EXPECT_EQ(usageRatio(Json{{"received", "0"}, {"consumed", "5"}}), 0);
  EXPECT_EQ(usageRatio(Json{{"received", 100}, {"consumed", 250}}), 1);
  EXPECT_DOUBLE_EQ(usageRatio(Json{{"received", "200"}, {"consumed", "50"}}), 0.25);
}

// Outside sandbox, only https on the gateway host with any port, the exact /submit.php path and no
// user info passes. In sandbox, only the service's scheme, host and port with the exact
// mock-cashier path passes, and the gateway is refused.
TEST(BillingTexts, CashierAddressesAcceptedOnlyUnderTheRules) {
  const QUrl service(QStringLiteral("http://127.0.0.1:8123"));
  const QString gateway = QStringLiteral("pay.example.com");
  const struct {
    const char* address;
    bool sandbox;
    bool accepted;
  } cases[] = {
      {"https://pay.example.com/submit.php?out_trade_no=B1&sign=x", false, true},
      {"https://pay.example.com:8443/submit.php", false, true},
      {"http://pay.example.com/submit.php", false, false},
      {"https://user:pw@pay.example.com/submit.php", false, false},
      {"https://evil.example.com/submit.php", false, false},
      {"https://pay.example.com/submit.php/", false, false},
      {"http://127.0.0.1:8123/api/v1/mock-cashier?order=B1", true, true},
      {"http://127.0.0.1:9000/api/v1/mock-cashier?order=B1", true, false},
      {"http://127.0.0.1:8123/api/v1/mock-cashier/x", true, false},
      {"https://pay.example.com/submit.php", true, false},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(isAcceptedCashier(service.resolved(QUrl(QString::fromUtf8(entry.address))), service, entry.sandbox, gateway),
              entry.accepted)
        << entry.address;
  }
  // A relative sandbox path is resolved against the service first, so it passes.
  EXPECT_TRUE(isAcceptedCashier(service.resolved(QUrl(QStringLiteral("/api/v1/mock-cashier?order=B2"))), service, true, gateway));
}

// Non-object entries and other kinds are dropped and list order is kept. A disabled pack still
// counts here, and non-array input throws.
TEST(BillingTexts, ProductsOfKindKeepOrderAndDropOthers) {
  const Json data = Json::parse(R"([{"kind":"plan","id":1},"x",{"kind":"credits","id":2,"enabled":false},{"kind":"plan","id":3}])");
  const auto plans = productsOfKind(data, QStringLiteral("plan"));
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[1]["id"], 3);
  EXPECT_EQ(productsOfKind(data, QStringLiteral("credits")).size(), 1u);
  EXPECT_ANY_THROW(productsOfKind(Json{{"items", Json::array()}}, QStringLiteral("plan")));
}

}  // namespace
}  // namespace halvex
