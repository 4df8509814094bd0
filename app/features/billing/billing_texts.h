#pragma once

// The shop's and the ledger's texts and rules, without widgets: prices, ledger reasons and times,
// order states, the usage ratio, the products of one kind and the cashier addresses accepted.

#include <QString>
#include <QUrl>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

namespace halvex {

class ApiClient;

// "¥" and PRICE with exactly two decimals ("¥9.90" for 9.9); empty when PRICE is no number.
QString priceText(const Json& price);
// A value shown as the service sent it: text as is, numbers as written, "" for anything else.
QString plainText(const Json& value);

// The ledger entry's reason without its trailing order number.
QString creditReason(const Json& entry);
// "YYYY-MM-DD hh:mm:ss.fff" in local time (six fraction digits when the time has microseconds);
// a value that does not parse as it came, an absent one empty.
QString ledgerTimeText(const Json& createdAt);
// The order list's state of ORDER ("已退款", …, "待支付", "已到账").
QString orderStatusText(const Json& order);
// consumed / received of OVERVIEW, clamped to 0..1; 0 without a positive received total.
double usageRatio(const Json& overview);

// The products of KIND in the order of DATA (non-maps dropped); DATA not a list is a failure.
std::vector<Json> productsOfKind(const Json& data, const QString& kind);

// The host of the payment gateway's cashier pages: HALVEX_PAYMENT_GATEWAY_HOST, else the default.
QString paymentGatewayHost();
inline const QString kDefaultPaymentGatewayHost = QStringLiteral("pay.halvex.com");

// Whether the cashier at ADDRESS (already resolved against SERVICE) may be opened: the service's
// own test cashier when SANDBOX, else an https page of the gateway host at "/submit.php".
bool isAcceptedCashier(const QUrl& address, const QUrl& service, bool sandbox, const QString& gatewayHost);

// Whether the store offers a credit pack now: never asked while signed out; a failure is "no".
QCoro::Task<bool> creditPacksOnSale(ApiClient* api);

}  // namespace halvex
