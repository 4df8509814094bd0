#include "app/features/billing/product_purchase_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_barrier.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/billing/billing_texts.h"
#include "app/features/billing/order_payment.h"
#include "app/features/billing/order_payment_view.h"

namespace halvex {

namespace {

struct PlanFeature {
  const char* icon;
  const char* text;
};
constexpr PlanFeature kPlanFeatures[] = {
    {"monitor-smartphone", "手机电脑互连"}, {"image", "图片生成"},         {"audio", "音频生成"},
    {"video", "视频生成"},                  {"sparkles", "全部模型可选"}, {"toolbox", "技能与专家均可使用"},
};

// A product card: a rounded frame that reports a press, announced as a button with its state.
class ProductCard : public QWidget {
 public:
  ProductCard(bool selected, bool plan, std::function<void()> onPress, QWidget* parent)
      : QWidget(parent), selected_(selected), plan_(plan), onPress_(std::move(onPress)) {
    setObjectName(QStringLiteral("productCard"));
    setProperty("selected", selected);
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPress_) onPress_();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = AppTheme::of(this);
    QColor fill = theme.colorScheme.surface();
    if (selected_ && plan_) {
      QColor tint = kBillingAccent;
      tint.setAlphaF(0.05);
      painter.setBrush(fill);
      painter.setPen(Qt::NoPen);
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
      fill = tint;
    }
    painter.setBrush(fill);
    painter.setPen(QPen(selected_ ? kBillingAccent : theme.colorScheme.outlineVariant(), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }

 private:
  bool selected_;
  bool plan_;
  std::function<void()> onPress_;
};

}  // namespace

ProductPurchaseDialog::ProductPurchaseDialog(PurchaseContext context, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), purchase_(new ProductPurchase(std::move(context), this)) {
  setObjectName(QStringLiteral("productPurchaseDialog"));
  setModal(true);
  const bool plans = purchase_->plans();
  setWindowTitle(plans ? QStringLiteral("Halvex 套餐") : QStringLiteral("购买算力"));
  const int widest = plans ? 960 : 670;
  const int available = parent ? parent->width() - 48 : widest;
  resize(std::max(320, std::min(widest, available)), plans ? 720 : 560);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(24, 20, 24, 24);
  connect(purchase_, &ProductPurchase::changed, this, [this] {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] { rebuild(); });
  });
  rebuild();
  startDetached(purchase_->loadProducts(), QStringLiteral("load the products"));
}

ProductPurchaseDialog::~ProductPurchaseDialog() { purchase_->close(); }

int ProductPurchaseDialog::columnsFor(bool plans, int width) {
  if (plans && width >= 650) return 3;
  if (width >= 288) return 2;
  return 1;
}

OrderPaymentDialog* ProductPurchaseDialog::paymentView() const {
  const Json* order = purchase_->order();
  if (!order) return nullptr;
  const auto found = payments_.find(plainText(order->value("id", Json())));
  return found == payments_.end() ? nullptr : found->second.data();
}

void ProductPurchaseDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (!rebuildPending_) {
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] { rebuild(); });
  }
}

QWidget* ProductPurchaseDialog::header(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  const bool plans = purchase_->plans();
  auto* title = billingLabel(plans ? QStringLiteral("Halvex 套餐") : QStringLiteral("购买算力"), 20, true, row);
  title->setObjectName(QStringLiteral("shopTitle"));
  title->setWordWrap(false);
  layout->addWidget(title);
  if (!purchase_->order()) {
    auto* plan = billingLabel(QStringLiteral("当前套餐 ") + purchase_->context().planName, 13, false, row);
    plan->setObjectName(QStringLiteral("shopPlan"));
    plan->setWordWrap(false);
    layout->addWidget(plan);
    if (!plans) {
      auto* balance = billingLabel(QStringLiteral("剩余算力 ") + purchase_->context().balance, 13, false, row);
      balance->setObjectName(QStringLiteral("shopBalance"));
      balance->setWordWrap(false);
      layout->addWidget(balance);
    }
  }
  layout->addStretch(1);
  auto* close = new QToolButton(row);
  close->setObjectName(QStringLiteral("shopClose"));
  close->setToolTip(QStringLiteral("关闭"));
  close->setAccessibleName(QStringLiteral("关闭"));
  close->setIcon(QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("x"), 0xFF888888, 32))));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  layout->addWidget(close);
  return row;
}

QWidget* ProductPurchaseDialog::card(int index, int width, QWidget* parent) {
  const Json& product = (*purchase_->products)[index];
  const bool plans = purchase_->plans();
  QPointer<ProductPurchase> purchase(purchase_);
  auto* card = new ProductCard(index == purchase_->selected, plans, [purchase, index] {
    if (purchase) purchase->selectDesktopProduct(index);
  }, parent);
  card->setFixedWidth(width);
  card->setAccessibleName(plainText(product.value("name", Json())));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(6);
  const QString credits = plainText(product.value("credits", Json())) + QStringLiteral(" 算力");
  const auto add = [layout, plans](QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(plans ? Qt::AlignLeft : Qt::AlignHCenter);
    layout->addWidget(label);
  };
  if (plans) {
    add(billingLabel(plainText(product.value("name", Json())), 16, true, card));
    add(billingLabel(credits, 22, true, card));
    auto* days = billingLabel(QStringLiteral("有效期 ") + plainText(product.value("days", Json())) + QStringLiteral(" 天"), 12, false, card);
    days->setEnabled(false);
    add(days);
    auto* divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    divider->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(divider);
    for (const PlanFeature& feature : kPlanFeatures) {
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      auto* icon = new AppIcon(QString::fromLatin1(feature.icon), 14, card);
      icon->setAttribute(Qt::WA_TransparentForMouseEvents);
      row->addWidget(icon);
      auto* text = billingLabel(QString::fromUtf8(feature.text), 13, false, card);
      text->setAttribute(Qt::WA_TransparentForMouseEvents);
      row->addWidget(text, 1);
      layout->addLayout(row);
    }
    add(billingLabel(priceText(product.value("price", Json())), 18, true, card));
  } else {
    add(billingLabel(credits, 22, true, card));
    add(billingLabel(plainText(product.value("name", Json())), 12, false, card));
    auto* price = billingLabel(priceText(product.value("price", Json())), 16, true, card);
    QPalette palette = price->palette();
    palette.setColor(QPalette::WindowText, kBillingAccent);
    price->setPalette(palette);
    add(price);
  }
  return card;
}

QWidget* ProductPurchaseDialog::panel(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("shopPanel"));
  frame->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(20, 20, 20, 20);
  const AppTheme& theme = AppTheme::of(this);
  const int index = purchase_->selected;
  if (const Json* order = purchase_->order()) {
    const QString id = plainText(order->value("id", Json()));
    QPointer<OrderPaymentDialog>& view = payments_[id];
    if (!view) {
      view = new OrderPaymentDialog(purchase_->context().api, *order, purchase_->confirmOrderPaid(index), true,
                                    purchase_->plans(), frame);
      connect(view, &OrderPaymentDialog::finished, this, [this](bool paid) { done(paid ? Accepted : Rejected); });
    } else {
      view->setParent(frame);
    }
    layout->addWidget(view);
    view->show();
    return frame;
  }
  const Json* product = purchase_->selectedProduct();
  auto* error = billingLabel(purchase_->orderError, 13, false, frame);
  error->setObjectName(QStringLiteral("orderError"));
  QPalette palette = error->palette();
  palette.setColor(QPalette::WindowText, theme.colorScheme.error());
  error->setPalette(palette);
  error->setVisible(!purchase_->orderError.isEmpty());
  QPointer<ProductPurchase> purchase(purchase_);
  const auto submit = [purchase] {
    if (purchase) startDetached(purchase->submit(), QStringLiteral("create the order"));
  };
  if (purchase_->plans()) {
    auto* details = new QWidget(frame);
    auto* column = new QVBoxLayout(details);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(billingLabel(QStringLiteral("应付金额"), 13, false, details));
    column->addWidget(billingLabel(priceText(product->value("price", Json())), 28, true, details));
    column->addWidget(billingLabel(plainText(product->value("name", Json())) + QStringLiteral(" · ") +
                                    plainText(product->value("credits", Json())) + QStringLiteral(" 算力 · 有效期 ") +
                                    plainText(product->value("days", Json())) + QStringLiteral(" 天"),
                                13, false, details));
    column->addWidget(error);
    QWidget* code = nullptr;
    if (purchase_->submitting()) {
      code = new PaymentCodeLoading(frame);
    } else {
      code = new QWidget(frame);
      auto* codeColumn = new QVBoxLayout(code);
      codeColumn->addWidget(new AppIcon(QStringLiteral("qr-code"), 48, code), 0, Qt::AlignHCenter);
      auto* ask = new QPushButton(QStringLiteral("获取付款码"), code);
      ask->setObjectName(QStringLiteral("shopSubmit"));
      connect(ask, &QPushButton::clicked, this, submit);
      codeColumn->addWidget(ask, 0, Qt::AlignHCenter);
    }
    layout->addWidget(desktopPaymentPanel(code, details, width() - 88, frame));
  } else {
    layout->addWidget(billingLabel(QStringLiteral("应付金额"), 13, false, frame));
    auto* row = new QHBoxLayout;
    row->addWidget(billingLabel(priceText(product->value("price", Json())), 28, true, frame), 1);
    auto* order = filledDialogButton(purchase_->submitting() ? QStringLiteral("正在下单") : QStringLiteral("确认下单"),
                                     kBillingAccent, Qt::white, kBillingAccent.lighter(150), Qt::white, frame);
    order->setObjectName(QStringLiteral("shopSubmit"));
    order->setEnabled(!purchase_->submitting());
    connect(order, &QPushButton::clicked, this, submit);
    row->addWidget(order);
    layout->addLayout(row);
    layout->addWidget(error);
  }
  return frame;
}

QWidget* ProductPurchaseDialog::body(QWidget* parent) {
  auto* body = new QWidget(parent);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  const bool plans = purchase_->plans();
  if (purchase_->loadError) {
    auto* text = billingLabel(*purchase_->loadError, 14, false, body);
    text->setObjectName(QStringLiteral("shopLoadError"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto* reload = new QPushButton(QStringLiteral("重新加载"), body);
    QPointer<ProductPurchase> purchase(purchase_);
    connect(reload, &QPushButton::clicked, this, [purchase] {
      if (purchase) startDetached(purchase->loadProducts(), QStringLiteral("load the products"));
    });
    layout->addWidget(reload, 0, Qt::AlignHCenter);
    return body;
  }
  if (!purchase_->products) {
    auto* progress = new QProgressBar(body);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    layout->addWidget(progress);
    return body;
  }
  if (purchase_->products->empty()) {
    auto* empty = billingLabel(plans ? QStringLiteral("暂无上架套餐") : QStringLiteral("暂无上架算力包"), 14, false, body);
    empty->setObjectName(QStringLiteral("shopEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    layout->addWidget(empty);
    return body;
  }
  const int available = std::max(200, width() - 48 - 12);
  const int columns = columnsFor(plans, available);
  const int cardWidth = (available - 12 * (columns - 1)) / columns;
  auto* grid = new QGridLayout;
  grid->setSpacing(12);
  for (int index = 0; index < int(purchase_->products->size()); ++index) {
    grid->addWidget(card(index, cardWidth, body), index / columns, index % columns);
  }
  layout->addLayout(grid);
  layout->addWidget(panel(body));
  return body;
}

void ProductPurchaseDialog::rebuild() {
  rebuildPending_ = false;
  // Payment views outlive the content they sit in: they are taken out before it goes.
  for (auto& [id, view] : payments_) {
    if (view) view->setParent(this), view->hide();
  }
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  auto* content = new QWidget(this);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  layout->addWidget(header(content));
  auto* scroll = new QScrollArea(content);
  scroll->setObjectName(QStringLiteral("shopScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(body(scroll));
  layout->addWidget(scroll, 1);
  column_->addWidget(content);
  content_ = content;
}

QCoro::Task<bool> showProductPurchaseDialog(QWidget* parent, PurchaseContext context) {
  QPointer<ProductPurchaseDialog> dialog = new ProductPurchaseDialog(std::move(context), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto finished = firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  openBehindBarrier(dialog, {Qt::transparent, true});
  const int result = co_await std::move(finished);
  co_return result == QDialog::Accepted;
}

}  // namespace halvex
