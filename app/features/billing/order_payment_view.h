#pragma once

// OrderPaymentDialog: the payment of one order on screen, built anew from its OrderPayment at
// every change: the state, price and channel buttons, the WeChat code and the status line. It is
// shown embedded in the shop (for plans in the DesktopPaymentPanel layout) or in a dialog of its
// own (showOrderPaymentDialog). "完成" reports the paid flag to whoever holds it.

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

class QLabel;
class QNetworkAccessManager;
class QVBoxLayout;

namespace halvex {

class ApiClient;
class OrderPayment;

class OrderPaymentDialog : public QWidget {
  Q_OBJECT

 public:
  OrderPaymentDialog(ApiClient* api, Json order, std::function<void()> onPaid, bool embedded, bool planPanel,
                     QWidget* parent = nullptr);
  ~OrderPaymentDialog() override;

  OrderPayment& payment() const { return *payment_; }
  QString orderId() const;
  // Builds the content again now (tests; the view also rebuilds on every change).
  void rebuild();

 signals:
  // "完成": PAID is whether the service reported the order paid.
  void finished(bool paid);

 private:
  QWidget* details(QWidget* parent);
  QWidget* code(int size, QWidget* parent);
  void loadQrImage();

  OrderPayment* payment_;
  bool embedded_;
  bool planPanel_;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  QNetworkAccessManager* images_ = nullptr;
  QString imageAddress_;
  QPixmap* image_ = nullptr;
  bool imageFailed_ = false;
};

// The placeholder of a code being fetched: a faint blurred code under "二维码生成中…".
class PaymentCodeLoading : public QWidget {
  Q_OBJECT

 public:
  explicit PaymentCodeLoading(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The accent that plans and credit packs share.
inline const QColor kBillingAccent = QColor::fromRgba(0xFF009F80);

// A wrapping text of the billing screens in PIXELS, semibold when asked.
QLabel* billingLabel(const QString& text, int pixels, bool semibold, QWidget* parent);

// The code square (176, white, rounded) beside the details; above them when narrower than 440.
QWidget* desktopPaymentPanel(QWidget* code, QWidget* details, int width, QWidget* parent);

// The payment of ORDER in a modal dialog of its own over PARENT; completes when it is closed.
QCoro::Task<> showOrderPaymentDialog(QWidget* parent, ApiClient* api, Json order, std::function<void()> onPaid);

}  // namespace halvex
