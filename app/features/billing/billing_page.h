#pragma once

// The settings page "套餐与算力" on the desktop: the plan, the credits with their totals, the
// ledger page by page or the usage summary, and the orders; and the shop it opens, also straight
// from the workspace when the settings are opened with a purchase kind.

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

class QWidget;

namespace halvex {

class BillingState;
class SettingsDialog;
class ProductPurchaseDialog;
struct PurchaseContext;

QWidget* buildBillingPage(SettingsDialog& dialog, QWidget* parent);

// The shop of KIND ("plan" or "credits") as this page hands it its order and payment hooks.
PurchaseContext purchaseContext(BillingState& billing, const QString& kind);
// Opens the shop of KIND over the settings, after the sign-in when needed.
QCoro::Task<> openShop(SettingsDialog& dialog, QString kind);
// The settings opened with a purchase kind: the shop alone over WINDOW, in place of the dialog.
QCoro::Task<> showPurchaseInPlaceOfSettings(SettingsDialog& dialog, QWidget* window, QString kind);

// The order list's rows ("暂无订单", or one row per order) as a widget; PAY resumes an unpaid one.
QWidget* orderRows(const Json& orders, std::function<void(const Json& order)> pay, QWidget* parent);

}  // namespace halvex
