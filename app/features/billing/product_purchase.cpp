/*
 * Holds the shop state for one product kind and drives its two network steps: loading the product
 * list and creating an order for the selected product. Each coroutine takes a StillCurrent token
 * before it awaits and returns early once that token is no longer current, which close() brings
 * about by advancing the generation. Each state change it makes emits changed(), and the view
 * rebuilds from that.
 */
#include "app/features/billing/product_purchase.h"

#include <QPointer>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/local_failure.h"
#include "app/core/async/detached.h"
#include "app/features/billing/billing_texts.h"

namespace halvex {

ProductPurchase::ProductPurchase(PurchaseContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {}

ProductPurchase::~ProductPurchase() { close(); }

// Each StillCurrent taken before this call stops being current, so load and order steps that
// resume later return without touching state or emitting.
void ProductPurchase::close() { shownGeneration_.advance(); }

const Json* ProductPurchase::order() const {
  // Orders are keyed by product index, so this is the order of the currently selected product, or
  // null if none was created for it.
  const auto found = orders.find(selected);
  return found == orders.end() ? nullptr : &found->second;
}

const Json* ProductPurchase::selectedProduct() const {
  if (!products || selected < 0 || selected >= int(products->size())) return nullptr;
  return &(*products)[selected];
}

QCoro::Task<> ProductPurchase::loadProducts() {
  const StillCurrent current = stillShown();
  loadError.reset();
  emit changed();
  try {
    const Json data = co_await context_.api->request(QStringLiteral("/api/v1/store/products"));
    if (!current) co_return;
    products = productsOfKind(data, context_.kind);
  } catch (const std::exception&) {
    if (!current) co_return;
    loadError = serviceMessageOr(QStringLiteral("商品加载失败"));
  }
  emit changed();
}

void ProductPurchase::selectDesktopProduct(int index) {
  if (index == selected) return;
  // In the credits shop the selection is locked while the current product is being ordered or
  // already has an order; plans can always switch.
  if (!plans() && (submitting() || order())) return;
  // Once a payment code was asked for, another plan asks for its own at once.
  const bool orderAtOnce = plans() && (!orders.empty() || !creating.empty());
  selected = index;
  orderError.clear();
  emit changed();
  // submit() works on the newly selected index and does nothing if that product already has an
  // order or is being created, so each plan is ordered at most once.
  if (orderAtOnce) startDetached(submit(), QStringLiteral("order the plan"));
}

void ProductPurchase::selectTouchProduct(int index) {
  if (submitting() || !products || index < 0 || index >= int(products->size())) return;
  selected = index;
  orderError.clear();
  emit changed();
}

QCoro::Task<> ProductPurchase::submit() {
  if (submitting() || order()) co_return;
  const Json* product = selectedProduct();
  if (!product || !context_.createOrder) co_return;
  const StillCurrent current = stillShown();
  // The index and a copy of the product are kept because selected and products may change during
  // the await; the result is filed under the index it was asked for.
  const int index = selected;
  const Json chosen = *product;
  creating.insert(index);
  orderError.clear();
  emit changed();
  try {
    Json created = co_await context_.createOrder(chosen);
    if (!current) co_return;
    if (!created.is_object()) throw LocalFailure(QStringLiteral("下单失败，请重试"));
    orders[index] = std::move(created);
  } catch (const std::exception&) {
    if (!current) co_return;
    // A failure only shows if its product is still selected: ordering product 1 and then switching
    // to 2 leaves orderError empty.
    if (selected == index) orderError = serviceMessageOr(QStringLiteral("下单失败，请重试"));
  }
  if (!current) co_return;
  // The index leaves creating only after its order is filed, so no rebuild sees the product as
  // free to order while its answer is pending.
  creating.erase(index);
  emit changed();
}

std::function<void()> ProductPurchase::confirmOrderPaid(int index) {
  // The callback may run after the purchase is gone; the QPointer turns it into a no-op then.
  QPointer<ProductPurchase> self(this);
  return [self, index] {
    if (!self) return;
    const auto found = self->orders.find(index);
    if (found != self->orders.end()) {
      // The stored order is replaced by a copy marked paid; onPaid and changed() run even when no
      // order exists at that index.
      Json paidCopy = found->second;
      paidCopy["paid"] = true;
      found->second = std::move(paidCopy);
    }
    if (self->context_.onPaid) self->context_.onPaid();
    emit self->changed();
  };
}

}  // namespace halvex
