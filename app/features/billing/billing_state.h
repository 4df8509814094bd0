#pragma once

// BillingState: the state of the settings page "套餐与算力" while the settings are open: the
// credits ledger read page by page (only the latest load applies its outcome), the plan name read
// again after a payment, and the idempotency keys of orders not yet created. It lives and dies
// with the settings' state, so closing the settings forgets all of it.

#include <QObject>
#include <QString>
#include <map>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/async/still_current.h"

namespace halvex {

class SettingsState;

class BillingState : public QObject {
  Q_OBJECT

 public:
  // The page state of SETTINGS, made on first use; it loads page 0 whenever the page is selected.
  static BillingState& of(SettingsState& settings);

  std::optional<Json> credits;
  int creditsPage = 0;
  bool creditsLoading = false;
  int creditsSerial = 0;
  std::optional<QString> creditsMoreError;
  bool showCreditDetails = false;
  std::optional<QString> refreshedPlanName;
  std::map<QString, QString> orderKeys;  // "productId:revision" → key

  SettingsState& settings() const { return settings_; }
  QString planName() const;
  // overview.balance of the ledger when shown, else the balance the settings were opened with.
  QString balance() const;
  Json overview() const;

  QCoro::Task<> loadCredits(int page = 0);
  // POSTs the order of PRODUCT under the key of its revision, kept until an attempt succeeds.
  QCoro::Task<Json> createOrder(Json product);
  // After a payment: the account read again and handed to the workspace.
  QCoro::Task<> refreshAfterPayment();
  // GET the orders and the account for the order list; runs inside the settings' apply.
  QCoro::Task<Json> fetchOrders();

 signals:
  void changed();

 private:
  explicit BillingState(SettingsState& settings);
  StillCurrent stillOpen() const;

  SettingsState& settings_;
  QString lastPage_;
};

}  // namespace halvex
