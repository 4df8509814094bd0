/*
 * Drives the payment of one order as a small state machine; the view reads its public fields after
 * each changed() signal. load() fetches the channel list and, when WeChat is the only channel,
 * goes straight on to act(). act() posts either a checkout on a channel or a status query. It then
 * records the order paid, shows a code, or opens the cashier, and finally arms the single-shot
 * poll timer, whose timeout calls act() again without a channel. Each await is followed by a check
 * of a StillCurrent taken before it; close() advances the generation that check watches, so a step
 * finishing after close() leaves the state untouched.
 */
#include "app/features/billing/order_payment.h"

#include <QDesktopServices>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/async/detached.h"
#include "app/features/billing/billing_texts.h"

namespace halvex {

OrderPayment::OrderPayment(ApiClient* api, Json order, std::function<void()> onPaid, QObject* parent)
    : QObject(parent),
      openExternal([](const QUrl& address) { return QDesktopServices::openUrl(address); }),
      gatewayHost(paymentGatewayHost()),
      api_(api),
      order_(std::move(order)),
      onPaid_(std::move(onPaid)) {
  const bool paidAt = order_.is_object() && order_.contains("paid_at") && !order_["paid_at"].is_null();
  // Only a literal true counts here; "paid": 1 does not, since Json(1) differs from Json(true).
  const bool paidFlag = order_.is_object() && order_.value("paid", Json(false)) == Json(true);
  paid = paidAt || paidFlag;
  refunded = order_.is_object() && plainText(order_.value("refund_status", Json())) == QStringLiteral("refunded");
  pollTimer_.setSingleShot(true);
  connect(&pollTimer_, &QTimer::timeout, this, [this] {
    // A poll is a silent step: its failures show a retry notice instead of the service's message.
    startDetached(act(std::nullopt, true), QStringLiteral("poll the order"));
  });
}

// Closing here stops the timer and makes any step still awaiting stale.
OrderPayment::~OrderPayment() { close(); }

QString OrderPayment::path() const {
  // The id may be a number or a string. A missing id leaves the path ending in "/".
  return QStringLiteral("/api/v1/store/orders/") + plainText(order_.is_object() ? order_.value("id", Json()) : Json());
}

QString OrderPayment::stateText() const {
  // Precedence is refunded, then pending check, then paid or unpaid.
  if (refunded) return QStringLiteral("订单已退款");
  if (order_.is_object() && plainText(order_.value("refund_status", Json())) == QStringLiteral("pending_check")) {
    return QStringLiteral("退款待核对");
  }
  return paid ? QStringLiteral("订单已到账") : QStringLiteral("订单待支付");
}

QString OrderPayment::channelLabel(const QString& channel) {
  // Every channel other than "wxpay" gets the Alipay label.
  return channel == QStringLiteral("wxpay") ? QStringLiteral("微信支付") : QStringLiteral("支付宝支付");
}

void OrderPayment::close() {
  // With shown_ false, act() returns at once, so neither buttons nor the timer can start a new
  // step.
  shown_ = false;
  shownGeneration_.advance();
  pollTimer_.stop();
}

void OrderPayment::reportPaid() {
  // The plan, the balance and the shop's copy are refreshed once per payment, however many
  // steps report it.
  if (paidReported_) return;
  paidReported_ = true;
  if (onPaid_) onPaid_();
}

QCoro::Task<> OrderPayment::load() {
  const StillCurrent current = stillShown();
  try {
    const Json data = co_await api_->request(path() + QStringLiteral("/channels"));
    if (!current) co_return;
    // A malformed list is thrown into the catch below and handled like a failed request.
    if (!data.is_array()) throw ResponseFormatError("channels are not a list");
    QStringList names;
    for (const Json& name : data) {
      if (!name.is_string()) throw ResponseFormatError("a channel is not a text");
      names.append(QString::fromStdString(name.get<std::string>()));
    }
    channels = names;
    if (channels.isEmpty() && !paid) message = QStringLiteral("暂无可用支付渠道");
  } catch (const std::exception&) {
    if (!current) co_return;
    message = serviceMessageOr(QStringLiteral("支付渠道加载失败"));
  }
  if (!current) co_return;
  // loading starts out true from its initializer and is cleared here after both success and
  // failure.
  loading = false;
  emit changed();
  if (!paid && channels == QStringList{QStringLiteral("wxpay")}) co_await act(QStringLiteral("wxpay"), true);
}

QCoro::Task<> OrderPayment::act(std::optional<QString> channel, bool automatic) {
  // load() clears loading before this call, so the auto-start passes the guard. A second click
  // while a step runs returns here.
  if (loading || paid || !shown_) co_return;
  // Stopping the timer first keeps a manual step from being followed by a poll armed before it.
  pollTimer_.stop();
  const StillCurrent current = stillShown();
  const bool silent = automatic && !channel;
  const bool wechat = channel == QStringLiteral("wxpay");
  loading = true;
  fetchingCode = wechat;
  if (!silent) message.clear();
  emit changed();
  try {
    RequestOptions options;
    options.method = QStringLiteral("POST");
    QString stepPath = path() + (channel ? QStringLiteral("/checkout") : QStringLiteral("/query"));
    if (wechat) stepPath += QStringLiteral("?wechat_qr=1");
    // Only checkouts carry a body; a query posts none.
    if (channel) options.data = Json{{"type", channel->toStdString()}};
    const Json answer = co_await api_->request(stepPath, std::move(options));
    if (!current) co_return;
    const bool answeredPaid = answer.is_object() && answer.value("paid", Json(false)) == Json(true);
    if (answeredPaid) {
      paid = true;
      message.clear();
      reportPaid();
    } else if (channel) {
      const auto text = [&answer](const char* name) -> std::optional<QString> {
        if (!answer.is_object() || !answer.contains(name) || !answer[name].is_string()) return std::nullopt;
        const QString value = QString::fromStdString(answer[name].get<std::string>());
        // An empty string is treated like an absent field.
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
      };
      const bool sandbox = answer.is_object() && answer.value("sandbox", Json(false)) == Json(true);
      if (wechat && (text("qr_content") || text("qr_image"))) {
        qrContent = text("qr_content");
        qrImage = text("qr_image");
        channels = {*channel};
        watching = true;
      } else {
        // The url is resolved against the service base, so a relative cashier path works. A
        // missing url resolves to the base itself and is rejected by the test just below.
        const QUrl address = api_->baseUrl().resolved(QUrl(text("url").value_or(QString())));
        if (!text("url") || !isAcceptedCashier(address, api_->baseUrl(), sandbox, gatewayHost)) {
          throw ApiFailure(QStringLiteral("收银台地址无效"));
        }
        channels = {*channel};
        // Outside the sandbox, a WeChat cashier address is shown as a code to scan instead of
        // being opened.
        if (wechat && !sandbox) {
          qrContent = address.toString();
          watching = true;
        } else if (automatic && sandbox) {
          message = QStringLiteral("沙箱订单，请点击微信支付打开测试收银台");
        } else {
          // A missing opener, or one that reports false, fails the step with "收银台打开失败".
          if (!openExternal || !openExternal(address)) throw ApiFailure(QStringLiteral("收银台打开失败"));
          message = QStringLiteral("收银台已打开");
          watching = true;
        }
      }
    } else {
      message.clear();
    }
  } catch (const std::exception&) {
    if (!current) co_return;
    if (silent) {
      message = QStringLiteral("暂时无法确认到账，正在重试");
    } else {
      message = serviceMessageOr(fetchingCode ? QStringLiteral("获取微信付款码失败，请重试") : QStringLiteral("无法获取支付结果"));
    }
  }
  if (!current) co_return;
  loading = false;
  fetchingCode = false;
  // Polling continues only while watching an unpaid order; with the default interval that is every
  // 5000 ms.
  if (watching && !paid) pollTimer_.start(pollInterval);
  emit changed();
}

}  // namespace halvex
