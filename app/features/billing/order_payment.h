#pragma once

// OrderPayment: paying one order of the shop, without widgets. It loads the order's payment
// channels, starts a payment on one (a WeChat code shown here, or the gateway's cashier opened
// in the browser), then asks the service every 5 seconds whether the order is paid. One step
// runs at a time and the next poll is armed only when a step ends, so polls never overlap.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/async/still_current.h"

namespace halvex {

class ApiClient;

class OrderPayment : public QObject {
  Q_OBJECT

 public:
  OrderPayment(ApiClient* api, Json order, std::function<void()> onPaid, QObject* parent = nullptr);
  ~OrderPayment() override;

  const Json& order() const { return order_; }
  QString path() const;
  QString stateText() const;
  bool isCodeShown() const { return !paid && (qrContent || qrImage); }
  static QString channelLabel(const QString& channel);

  QStringList channels;
  bool loading = true;
  bool paid = false;
  bool refunded = false;
  QString message;
  std::optional<QString> qrContent;
  std::optional<QString> qrImage;
  bool fetchingCode = false;
  bool watching = false;

  // The poll interval (5 s); tests shorten it.
  std::chrono::milliseconds pollInterval{5000};
  // Opens the cashier outside the client; the default is the desktop's browser.
  std::function<bool(const QUrl&)> openExternal;
  // The payment gateway's host (paymentGatewayHost() unless set).
  QString gatewayHost;

  QCoro::Task<> load();
  // A payment step on CHANNEL, or a poll (no channel, AUTOMATIC).
  QCoro::Task<> act(std::optional<QString> channel, bool automatic = false);
  bool isPollArmed() const { return pollTimer_.isActive(); }
  // The view left: a step still running changes nothing and no poll follows.
  void close();

 signals:
  void changed();

 private:
  StillCurrent stillShown() const { return StillCurrent(this, {&shownGeneration_}); }
  void reportPaid();

  ApiClient* api_;
  Json order_;
  std::function<void()> onPaid_;
  bool paidReported_ = false;
  QTimer pollTimer_;
  Generation shownGeneration_;
  bool shown_ = true;
};

}  // namespace halvex
