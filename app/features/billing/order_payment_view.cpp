/*
 * Builds the widgets for one order's payment from an OrderPayment, discarding and recreating the
 * whole content on every changed() signal. rebuild() chooses one of three layouts: the standalone
 * dialog, the embedded plan panel, or the other embedded view. It assembles them from details(),
 * which holds the price, the channel buttons, the message and the reload button, and from code().
 * code() shows a code either drawn from text or as a picture that loadQrImage() fetches once per
 * address. Buttons keep a QPointer to the OrderPayment and start its coroutines detached.
 * showOrderPaymentDialog wraps the view in a frameless modal dialog whose title follows the
 * payment's state.
 */
#include "app/features/billing/order_payment_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_barrier.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/account/qr_code_view.h"
#include "app/features/billing/billing_texts.h"
#include "app/features/billing/order_payment.h"

namespace halvex {

namespace {

constexpr int kCodeQuietZone = 12;

}  // namespace

QLabel* billingLabel(const QString& text, int pixels, bool semibold, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(pixels);
  if (semibold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  label->setWordWrap(true);
  return label;
}

PaymentCodeLoading::PaymentCodeLoading(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("paymentCodeLoading"));
  // This is the same 168 px as the codes the plan panel shows, so replacing the placeholder with a
  // code does not move the layout.
  setFixedSize(168, 168);
  setAccessibleName(QStringLiteral("二维码生成中…"));
}

void PaymentCodeLoading::paintEvent(QPaintEvent*) {
  // The preview is built once, on the first paint, and shared by every instance. Shrinking to 42
  // px, a quarter of 168, and scaling back up softens the modules.
  static const QImage preview = [] {
    const QImage modules = encodeQrCode(QStringLiteral("Halvex payment preview"));
    // If encoding fails, only the caption is painted.
    if (modules.isNull()) return QImage();
    // Drawn small and scaled up smoothly: a soft blur without a blur pass on every paint.
    QImage sharp = modules.scaled(168, 168, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return sharp.scaled(42, 42, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(168, 168, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }();
  QPainter painter(this);
  painter.setOpacity(0.12);
  if (!preview.isNull()) painter.drawImage(rect(), preview);
  painter.setOpacity(1);
  painter.setPen(AppTheme::of(this).colorScheme.onSurfaceVariant());
  painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("二维码生成中…"));
}

QWidget* desktopPaymentPanel(QWidget* code, QWidget* details, int width, QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(QStringLiteral("desktopPaymentPanel"));
  auto* square = new QWidget(panel);
  square->setObjectName(QStringLiteral("paymentCodeSquare"));
  // The square is 176 px: a 168 px code plus 4 px margins on each side.
  square->setFixedSize(176, 176);
  square->setStyleSheet(QStringLiteral("#paymentCodeSquare { background: white; border-radius: 12px; }"));
  auto* squareLayout = new QVBoxLayout(square);
  squareLayout->setContentsMargins(4, 4, 4, 4);
  squareLayout->addWidget(code, 0, Qt::AlignCenter);
  // The width is the view's available width. Below 440 the details go under the square instead of
  // beside it.
  if (width >= 440) {
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    row->addWidget(square, 0, Qt::AlignVCenter);
    row->addWidget(details, 1, Qt::AlignVCenter);
  } else {
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(square, 0, Qt::AlignHCenter);
    column->addWidget(details);
  }
  return panel;
}

OrderPaymentDialog::OrderPaymentDialog(ApiClient* api, Json order, std::function<void()> onPaid, bool embedded,
                                       bool planPanel, QWidget* parent)
    : QWidget(parent),
      payment_(new OrderPayment(api, std::move(order), std::move(onPaid), this)),
      embedded_(embedded),
      planPanel_(planPanel),
      layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("orderPayment"));
  layout_->setContentsMargins(0, 0, 0, 0);
  connect(payment_, &OrderPayment::changed, this, &OrderPaymentDialog::rebuild);
  // The first build runs before load() starts, so the loading state shows at once.
  rebuild();
  startDetached(payment_->load(), QStringLiteral("load the payment channels"));
}

OrderPaymentDialog::~OrderPaymentDialog() {
  // Closing first makes a step still in flight stale before the view goes away. image_ is a plain
  // pointer owned here.
  payment_->close();
  delete image_;
}

QString OrderPaymentDialog::orderId() const { return plainText(payment_->order().value("id", Json())); }

void OrderPaymentDialog::loadQrImage() {
  const QString address = payment_->qrImage.value_or(QString());
  // Rebuilds call this repeatedly; a matching address skips the fetch, so each picture is
  // requested once.
  if (address.isEmpty() || address == imageAddress_) return;
  imageAddress_ = address;
  imageFailed_ = false;
  delete image_;
  image_ = nullptr;
  if (!images_) images_ = new QNetworkAccessManager(this);
  // A ready-made code of the payment provider: fetched without the service's token.
  QNetworkReply* reply = images_->get(QNetworkRequest(QUrl(address)));
  // The QPointer lets a reply that finishes after the view is gone return without touching it.
  QPointer<OrderPaymentDialog> self(this);
  connect(reply, &QNetworkReply::finished, this, [self, reply, address] {
    reply->deleteLater();
    // A reply for an address since replaced is dropped.
    if (!self || self->imageAddress_ != address) return;
    QPixmap loaded;
    // A network error or data Qt cannot decode marks the image as failed, and the rebuild then
    // offers the retry button.
    if (reply->error() == QNetworkReply::NoError && loaded.loadFromData(reply->readAll())) {
      self->image_ = new QPixmap(loaded);
    } else {
      self->imageFailed_ = true;
    }
    self->rebuild();
  });
}

QWidget* OrderPaymentDialog::code(int size, QWidget* parent) {
  // A textual code is drawn locally and takes precedence over a picture address.
  if (payment_->qrContent) {
    auto* view = new QrCodeView(*payment_->qrContent, kCodeQuietZone, parent);
    view->setObjectName(QStringLiteral("paymentCode"));
    view->setAccessibleName(QStringLiteral("微信支付二维码"));
    view->setFixedSize(size, size);
    return view;
  }
  loadQrImage();
  if (imageFailed_) {
    auto* retry = new QPushButton(QStringLiteral("二维码加载失败，重新获取"), parent);
    // The retry is disabled while a step runs, because act() would return without doing anything.
    retry->setEnabled(!payment_->loading);
    QPointer<OrderPayment> payment(payment_);
    connect(retry, &QPushButton::clicked, this, [this, payment] {
      // Clearing the remembered address makes the next loadQrImage fetch again, even if the
      // service returns the same address.
      imageAddress_.clear();
      if (payment) startDetached(payment->act(QStringLiteral("wxpay")), QStringLiteral("fetch the payment code"));
    });
    return retry;
  }
  if (!image_) {
    // Outside the plan panel an empty square of the same size holds the place, so the layout does
    // not jump when the picture arrives.
    if (planPanel_) return new PaymentCodeLoading(parent);
    auto* waiting = new QWidget(parent);
    waiting->setFixedSize(size, size);
    return waiting;
  }
  auto* picture = new QLabel(parent);
  picture->setObjectName(QStringLiteral("paymentCode"));
  picture->setAccessibleName(QStringLiteral("微信支付二维码"));
  picture->setFixedSize(size, size);
  picture->setPixmap(image_->scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  picture->setAlignment(Qt::AlignCenter);
  return picture;
}

QWidget* OrderPaymentDialog::details(QWidget* parent) {
  const OrderPayment& state = *payment_;
  const Json& order = state.order();
  const AppTheme& theme = AppTheme::of(this);
  auto* column = new QWidget(parent);
  column->setObjectName(QStringLiteral("paymentDetails"));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  if (embedded_) {
    auto* headline = billingLabel(state.isCodeShown() ? QStringLiteral("使用微信扫码支付") : state.stateText(), 15, true, column);
    headline->setObjectName(QStringLiteral("paymentState"));
    layout->addWidget(headline);
  }
  auto* price = billingLabel(priceText(order.value("price", Json())), 28, true, column);
  price->setObjectName(QStringLiteral("paymentPrice"));
  layout->addWidget(price);
  QString line = plainText(order.value("name", Json()));
  if (order.contains("credits") && !order["credits"].is_null()) {
    line += QStringLiteral(" · ") + plainText(order["credits"]) + QStringLiteral(" 算力");
  }
  // The validity period is shown only in the plan panel.
  if (planPanel_ && order.contains("days") && !order["days"].is_null()) {
    line += QStringLiteral(" · 有效期 ") + plainText(order["days"]) + QStringLiteral(" 天");
  }
  auto* name = billingLabel(line, 13, false, column);
  name->setObjectName(QStringLiteral("paymentName"));
  layout->addWidget(name);
  // A busy bar (range 0..0) marks the code fetch, except in the plan panel, where
  // PaymentCodeLoading fills the code area instead.
  if (!state.paid && state.fetchingCode && !planPanel_) {
    auto* spinner = new QProgressBar(column);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedHeight(4);
    layout->addWidget(spinner);
  } else if (!state.paid && !state.isCodeShown() && !state.fetchingCode) {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    for (const QString& channel : state.channels) {
      auto* button = new QPushButton(OrderPayment::channelLabel(channel), column);
      button->setObjectName(QStringLiteral("paymentChannel"));
      button->setProperty("channel", channel);
      button->setEnabled(!state.loading);
      button->setCursor(Qt::PointingHandCursor);
      QPointer<OrderPayment> payment(payment_);
      connect(button, &QPushButton::clicked, this, [payment, channel] {
        if (payment) startDetached(payment->act(channel), QStringLiteral("start the payment"));
      });
      buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
  }
  if (!state.message.isEmpty()) {
    auto* message = billingLabel(state.message, 13, false, column);
    message->setObjectName(QStringLiteral("paymentMessage"));
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = message->palette();
    palette.setColor(QPalette::WindowText, theme.colorScheme.onSurfaceVariant());
    message->setPalette(palette);
    layout->addWidget(message);
  }
  // The reload button appears only in the plan panel, and only when no channels are listed and no
  // step is running.
  if (!state.paid && !state.loading && planPanel_ && state.channels.isEmpty()) {
    auto* reload = new QPushButton(QStringLiteral("重新加载支付渠道"), column);
    QPointer<OrderPayment> payment(payment_);
    connect(reload, &QPushButton::clicked, this, [payment] {
      if (!payment) return;
      // Setting loading first disables the buttons and shows the placeholder until load() clears
      // it.
      payment->loading = true;
      payment->message.clear();
      // This emit rebuilds synchronously from inside the clicked handler of a button that belongs
      // to the old content.
      emit payment->changed();
      startDetached(payment->load(), QStringLiteral("load the payment channels"));
    });
    layout->addWidget(reload, 0, Qt::AlignLeft);
  }
  return column;
}

void OrderPaymentDialog::rebuild() {
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  auto* content = new QWidget(this);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  const OrderPayment& state = *payment_;
  // Before the first layout pass the width is 0, so 520 is assumed. With 520, the wide layouts
  // (440 and above) are chosen.
  const int available = width() > 0 ? width() : 520;
  if (!embedded_) {
    layout->addWidget(details(content));
    if (state.isCodeShown()) {
      layout->addWidget(code(200, content), 0, Qt::AlignHCenter);
      auto* hint = billingLabel(QStringLiteral("请使用微信扫一扫"), 13, false, content);
      hint->setAlignment(Qt::AlignCenter);
      layout->addWidget(hint);
    }
  } else if (planPanel_ && !state.paid) {
    QWidget* codeArea = nullptr;
    // The placeholder is shown while a code is fetched, or while channels are still loading.
    // Otherwise the code, or a faint QR icon when there is none.
    if (state.fetchingCode || (state.loading && state.channels.isEmpty())) {
      codeArea = new PaymentCodeLoading(content);
    } else if (state.isCodeShown()) {
      codeArea = code(168, content);
    } else {
      codeArea = new AppIcon(QStringLiteral("qr-code"), std::optional<QColor>(QColor(0, 0, 0, 40)), std::nullopt, 64, content);
    }
    layout->addWidget(desktopPaymentPanel(codeArea, details(content), available, content));
  } else {
    if (state.isCodeShown()) {
      // At 440 px or more the code sits beside the details, top-aligned; below that it sits above
      // them, centred.
      auto* shown = available >= 440 ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
      shown->setSpacing(available >= 440 ? 20 : 12);
      shown->addWidget(code(168, content), 0, available >= 440 ? Qt::AlignTop : Qt::AlignHCenter);
      shown->addWidget(details(content), 1);
      layout->addLayout(shown);
    } else {
      layout->addWidget(details(content));
    }
  }
  // The dialog always offers "完成". An embedded view offers it only once the order is paid.
  if (state.paid || !embedded_) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* done = embedded_ ? outlinedDialogButton(QStringLiteral("完成"), content) : primaryDialogButton(QStringLiteral("完成"), content);
    done->setObjectName(QStringLiteral("paymentDone"));
    // The flag is read when the button is clicked, not when it was built.
    connect(done, &QPushButton::clicked, this, [this] { emit finished(payment_->paid); });
    row->addWidget(done);
    layout->addLayout(row);
  }
  layout_->addWidget(content);
  content_ = content;
}

QCoro::Task<> showOrderPaymentDialog(QWidget* parent, ApiClient* api, Json order, std::function<void()> onPaid) {
  // The QPointer lets the lambdas below detect that WA_DeleteOnClose has already deleted the
  // dialog.
  QPointer<QDialog> dialog = new QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->setObjectName(QStringLiteral("orderPaymentDialog"));
  dialog->setMinimumWidth(420);
  auto* view = new OrderPaymentDialog(api, std::move(order), std::move(onPaid), false, false, dialog);
  const DialogFrame frame = makeDialogFrame(dialog, view->payment().stateText());
  frame.column->addWidget(view);
  QPointer<QLabel> title = frame.title;
  // The title follows the state through each change; the QPointer guards a title deleted before
  // the view.
  QObject::connect(&view->payment(), &OrderPayment::changed, dialog, [title, view] {
    if (title) title->setText(view->payment().stateText());
  });
  QObject::connect(view, &OrderPaymentDialog::finished, dialog, [dialog](bool paid) {
    // A paid order closes the dialog as Accepted, and anything else as Rejected.
    if (dialog) dialog->done(paid ? QDialog::Accepted : QDialog::Rejected);
  });
  // The awaitable is taken before the dialog opens, and the coroutine resumes when the dialog
  // emits finished.
  auto finished = firstValue(dialog.data(), &QDialog::finished);
  openBehindBarrier(dialog, {Qt::transparent, true});
  co_await std::move(finished);
}

}  // namespace halvex
