#pragma once

// ProductPurchaseDialog: the desktop shop of one kind of product, built anew from its
// ProductPurchase at every change: the header, the product cards and the panel under them that
// asks for the order and then shows its payment. The payment view of an order is kept across
// rebuilds (by the order's id), so its channel state and poll survive the shop's repaints.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <map>

#include <qcoro/qcorotask.h>

#include "app/features/billing/product_purchase.h"

class QScrollArea;
class QVBoxLayout;

namespace halvex {

class OrderPaymentDialog;

class ProductPurchaseDialog : public QDialog {
  Q_OBJECT

 public:
  ProductPurchaseDialog(PurchaseContext context, QWidget* parent);
  ~ProductPurchaseDialog() override;

  ProductPurchase& purchase() const { return *purchase_; }
  // The payment view of the selected product's order, when one is shown.
  OrderPaymentDialog* paymentView() const;
  // The columns of the card grid at WIDTH.
  static int columnsFor(bool plans, int width);
  void rebuild();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* header(QWidget* parent);
  QWidget* body(QWidget* parent);
  QWidget* card(int index, int width, QWidget* parent);
  QWidget* panel(QWidget* parent);
  // The touch page: app bar, the list of the selector and details (or the payment), bottom bar.
  QWidget* touchPage(QWidget* parent);
  QWidget* touchAppBar(QWidget* parent);
  QWidget* touchBody(QWidget* parent);
  QWidget* touchSelector(int width, QWidget* parent);
  QWidget* touchDetails(QWidget* parent);
  QWidget* touchBottomBar(QWidget* parent);

  ProductPurchase* purchase_;
  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> content_;
  std::map<QString, QPointer<OrderPaymentDialog>> payments_;  // by order id
  bool rebuildPending_ = false;
  int highlightShownAt_ = -1;  // the segment the touch highlight last stood on
};

// The touch purchase button: filled, at least 50 high, radius 10, 16 px semibold; dark on the
// light theme and light on the dark one.
QString mobilePurchaseStyle(const QWidget* context);

// Shows the shop of CONTEXT over PARENT; answers whether an order was paid ("完成").
QCoro::Task<bool> showProductPurchaseDialog(QWidget* parent, PurchaseContext context);

}  // namespace halvex
