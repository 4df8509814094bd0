#pragma once

// ProductPurchase: the shop's state for one kind of product ("plan" or "credits"), without
// widgets: the products of that kind, the selected one, the orders created during the shop's
// life and the orders being created. An order is asked for once per product however often the
// button is pressed; a failure shows only while its product is still selected.

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/async/still_current.h"

namespace halvex {

class ApiClient;

struct PurchaseContext {
  QString kind;  // "plan" or "credits"
  QString planName;
  QString balance;
  ApiClient* api = nullptr;
  // Creates the order of a product and answers the order map.
  std::function<QCoro::Task<Json>(Json product)> createOrder;
  std::function<void()> onPaid;
  bool touch = false;
  std::function<void()> onViewBalance;
};

class ProductPurchase : public QObject {
  Q_OBJECT

 public:
  explicit ProductPurchase(PurchaseContext context, QObject* parent = nullptr);
  ~ProductPurchase() override;

  const PurchaseContext& context() const { return context_; }
  bool plans() const { return context_.kind == QStringLiteral("plan"); }
  const Json* order() const;
  bool submitting() const { return creating.count(selected) > 0; }
  const Json* selectedProduct() const;

  int selected = 0;
  std::set<int> creating;
  std::map<int, Json> orders;
  std::optional<std::vector<Json>> products;
  std::optional<QString> loadError;
  QString orderError;

  QCoro::Task<> loadProducts();
  // A tap on card INDEX of the desktop shop.
  void selectDesktopProduct(int index);
  // A tap on segment INDEX of the touch page: it only selects, never orders.
  void selectTouchProduct(int index);
  QCoro::Task<> submit();
  // What the desktop payment view runs once the order of INDEX is paid.
  std::function<void()> confirmOrderPaid(int index);
  // The shop was closed: later answers change nothing.
  void close();

 signals:
  void changed();

 private:
  StillCurrent stillShown() const { return StillCurrent(this, {&shownGeneration_}); }

  PurchaseContext context_;
  Generation shownGeneration_;
};

}  // namespace halvex
