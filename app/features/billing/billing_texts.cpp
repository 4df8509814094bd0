/*
 * Turns the service's JSON into the shop's display texts and a few small decisions, with no
 * widgets involved. plainText is the shared reader: the other helpers compare or show fields
 * through it, so a number or boolean compares as its JSON spelling and anything else as an empty
 * string. The ledger time is parsed by hand and shown in local time. The cashier check decides
 * which payment pages may be opened. creditPacksOnSale is the only function that calls the
 * service, through the ApiClient it is given.
 */
#include "app/features/billing/billing_texts.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

#include "app/core/api/api_client.h"
#include "app/core/api/local_failure.h"

namespace halvex {

// Integer and floating JSON numbers both pass is_number and are read as double, so 30 becomes
// "¥30.00".
QString priceText(const Json& price) {
  if (!price.is_number()) return {};
  return QStringLiteral("¥") + QString::number(price.get<double>(), 'f', 2);
}

QString plainText(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  // dump() gives the JSON spelling, so 5 becomes "5" and true becomes "true". Null, objects and
  // arrays fall through to an empty string.
  if (value.is_number() || value.is_boolean()) return QString::fromStdString(value.dump());
  return {};
}

QString creditReason(const Json& entry) {
  // Order numbers are B and digits, or a UUID; the one after "订单退款" goes only when it is all.
  static const QRegularExpression orderNumberSuffix(QStringLiteral(
      "(?: · 订单 |(?<=^订单退款) · )(?:B\\d+|[\\da-fA-F]{8}(?:-[\\da-fA-F]{4}){3}-[\\da-fA-F]{12})$"));
  // A non-object entry or a missing reason yields an empty string, which the pattern cannot match,
  // so nothing is removed.
  QString reason = entry.is_object() && entry.contains("reason") ? plainText(entry["reason"]) : QString();
  const QRegularExpressionMatch found = orderNumberSuffix.match(reason);
  // For example, "购买算力 · 订单 B1024" becomes "购买算力" through the first alternative. "订单退款 · B1024"
  // becomes "订单退款" because the lookbehind anchors that " · " directly after a leading "订单退款".
  if (found.hasMatch()) reason.remove(found.capturedStart(), found.capturedLength());
  return reason;
}

QString ledgerTimeText(const Json& createdAt) {
  if (createdAt.is_null()) return {};
  const QString text = plainText(createdAt);
  // Qt reads at most milliseconds, so the fraction is taken apart and written back whole.
  static const QRegularExpression iso(QStringLiteral(
      "^(\\d{4}-\\d{2}-\\d{2})[T ](\\d{2}:\\d{2}(?::\\d{2})?)(?:[.,](\\d+))?(Z|[+-]\\d{2}(?::?\\d{2})?)?$"));
  const QRegularExpressionMatch parts = iso.match(text.trimmed());
  if (!parts.hasMatch()) return text;
  QString clock = parts.captured(2);
  // A clock without seconds, such as "08:30", becomes "08:30:00", so the string handed to Qt
  // always carries seconds.
  if (clock.size() == 5) clock += QStringLiteral(":00");
  const QString fraction = parts.captured(3);
  const QString zone = parts.captured(4);
  QDateTime moment = QDateTime::fromString(parts.captured(1) + QLatin1Char('T') + clock, Qt::ISODate);
  if (!moment.isValid()) return text;
  // Without a zone the time is taken as local and is not converted.
  if (!zone.isEmpty()) {
    int offsetSeconds = 0;
    if (zone != QStringLiteral("Z")) {
      QString digits = zone.mid(1);
      digits.remove(QLatin1Char(':'));
      // For "+05:30" the digits are "0530", giving 5 h 30 min = 19800 s. For "-08" they are "08",
      // giving -28800 s.
      const int hours = digits.left(2).toInt();
      const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
      offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // The wall time is rebuilt with the fixed offset, then shifted into the machine's local zone.
    moment = QDateTime(moment.date(), moment.time(), QTimeZone(offsetSeconds)).toLocalTime();
  }
  const bool micro = fraction.size() > 3;
  // A fraction "5" has fewer than four digits, so it is padded and cut to "500". "1234567" counts
  // as micro and is cut to "123456". No fraction gives "000".
  const QString digits = (fraction + QStringLiteral("000000")).left(micro ? 6 : 3);
  return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('.') + digits;
}

QString orderStatusText(const Json& order) {
  const QString refund = order.is_object() && order.contains("refund_status") ? plainText(order["refund_status"]) : QString();
  // Refund states are checked before paid_at, so a refunded order shows its refund even though it
  // was paid. An unknown refund status falls through to the paid or unpaid text.
  if (refund == QStringLiteral("refunded")) return QStringLiteral("已退款");
  if (refund == QStringLiteral("pending_check")) return QStringLiteral("退款待核对");
  if (refund == QStringLiteral("requested")) return QStringLiteral("退款处理中");
  if (refund == QStringLiteral("manual_review")) return QStringLiteral("退款人工审核");
  if (refund == QStringLiteral("rejected")) return QStringLiteral("退款失败");
  if (!order.is_object() || !order.contains("paid_at") || order["paid_at"].is_null()) return QStringLiteral("待支付");
  return QStringLiteral("已到账");
}

double usageRatio(const Json& overview) {
  const auto number = [&overview](const char* name) {
    if (!overview.is_object() || !overview.contains(name)) return 0.0;
    bool ok = false;
    const double value = plainText(overview[name]).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
  };
  const double received = number("received");
  if (received <= 0) return 0;
  // For example, consumed 30 of received 120 gives 0.25, and consumed 150 of 120 is clamped to 1.
  return std::clamp(number("consumed") / received, 0.0, 1.0);
}

std::vector<Json> productsOfKind(const Json& data, const QString& kind) {
  // A non-list reply throws, so callers show the failure text, whereas an empty list simply yields
  // no products.
  if (!data.is_array()) throw LocalFailure(QStringLiteral("商品加载失败"));
  std::vector<Json> kept;
  for (const Json& product : data) {
    if (product.is_object() && product.contains("kind") && plainText(product["kind"]) == kind) kept.push_back(product);
  }
  return kept;
}

QString paymentGatewayHost() {
  const QString configured = qEnvironmentVariable("HALVEX_PAYMENT_GATEWAY_HOST").trimmed();
  // A variable that is unset or only whitespace falls back to the default host.
  return configured.isEmpty() ? kDefaultPaymentGatewayHost : configured;
}

bool isAcceptedCashier(const QUrl& address, const QUrl& service, bool sandbox, const QString& gatewayHost) {
  if (!address.isValid()) return false;
  if (sandbox) {
    // Ports are compared with -1 as the default, so an explicit port and an omitted one do not
    // match. The path must equal the test cashier exactly.
    return address.scheme() == service.scheme() && address.host().compare(service.host(), Qt::CaseInsensitive) == 0 &&
           address.port(-1) == service.port(-1) && address.path() == QStringLiteral("/api/v1/mock-cashier");
  }
  // Outside the sandbox, the scheme, the absence of user info, the host (case-insensitive) and the
  // exact path are all required.
  return address.scheme() == QStringLiteral("https") && !address.host().isEmpty() && address.userInfo().isEmpty() &&
         address.host().compare(gatewayHost, Qt::CaseInsensitive) == 0 &&
         address.path() == QStringLiteral("/submit.php");
}

QCoro::Task<bool> creditPacksOnSale(ApiClient* api) {
  // While signed out no request is made.
  if (!api || api->token().isEmpty()) co_return false;
  try {
    const Json data = co_await api->request(QStringLiteral("/api/v1/store/products"));
    if (!data.is_array()) co_return false;
    for (const Json& product : data) {
      if (!product.is_object() || !product.contains("kind") || plainText(product["kind"]) != QStringLiteral("credits")) continue;
      // A pack counts as on sale unless enabled is an explicit false. A missing or non-boolean
      // enabled does not exclude it.
      if (product.contains("enabled") && product["enabled"].is_boolean() && !product["enabled"].get<bool>()) continue;
      co_return true;
    }
  } catch (const std::exception&) {
    // The menu and the page only enable a button on it; a store that fails offers nothing.
  }
  co_return false;
}

}  // namespace halvex
