/*
 * Builds the modal shop dialog on top of a ProductPurchase. The constructor starts the product
 * load, and each changed() signal or resize schedules one deferred rebuild that throws away the
 * content and builds it again from the purchase state. Desktop mode shows a header, a grid of
 * product cards and a panel with the price and the order button. Touch mode shows a full page with
 * an app bar, a segmented selector, details and a bottom buy bar. Once the selected product has an
 * order, its OrderPaymentDialog is kept in payments_ by order id and moved into each rebuilt
 * content, so it survives rebuilds. showProductPurchaseDialog opens the dialog and resolves to
 * whether it closed as accepted.
 */
#include "app/features/billing/product_purchase_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScroller>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_barrier.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/billing/billing_texts.h"
#include "app/features/billing/order_payment.h"
#include "app/features/billing/order_payment_view.h"

namespace halvex {

namespace {

// One feature row, an icon name and UTF-8 text, listed on every plan card and in the touch plan
// details.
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
  // The selected state is also set as a dynamic property and as an accessible description, so
  // style sheets and screen readers can tell the chosen card apart.
  ProductCard(bool selected, bool plan, std::function<void()> onPress, QWidget* parent)
      : QWidget(parent), selected_(selected), plan_(plan), onPress_(std::move(onPress)) {
    setObjectName(QStringLiteral("productCard"));
    setProperty("selected", selected);
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The press fires on release and only inside the card, so dragging off the card before
    // releasing cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPress_) onPress_();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = AppTheme::of(this);
    QColor fill = theme.colorScheme.surface();
    // A selected plan card is painted twice: first an opaque surface fill with no pen, then the 5%
    // accent tint with the border over it. The tint therefore sits on the surface colour rather
    // than on whatever lies behind the card.
    if (selected_ && plan_) {
      QColor tint = kBillingAccent;
      tint.setAlphaF(0.05);
      painter.setBrush(fill);
      painter.setPen(Qt::NoPen);
      // The half-pixel inset keeps the 1 px border inside the widget's rectangle so its edges are
      // not clipped.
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
  column_ = new QVBoxLayout(this);
  if (purchase_->context().touch) {
    // A full page over the window that opened it.
    const QWidget* page = parent ? parent->window() : nullptr;
    resize(page ? page->size() : QSize(390, 844));
    column_->setContentsMargins(0, 0, 0, 0);
  } else {
    // Desktop width is the kind's widest width capped at the parent width minus 48 and floored at
    // 320. For example, a plans shop over an 800-wide parent gets min(960, 752) = 752, and over a
    // 300-wide parent it gets 320.
    const int widest = plans ? 960 : 670;
    const int available = parent ? parent->width() - 48 : widest;
    resize(std::max(320, std::min(widest, available)), plans ? 720 : 560);
    column_->setContentsMargins(24, 20, 24, 24);
  }
  // Several changed() signals in one event-loop turn collapse into a single rebuild; rebuild()
  // clears the flag again at its start.
  connect(purchase_, &ProductPurchase::changed, this, [this] {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] { rebuild(); });
  });
  // Building once right away gives the dialog content, the loading bar, before the load answers.
  rebuild();
  startDetached(purchase_->loadProducts(), QStringLiteral("load the products"));
}

ProductPurchaseDialog::~ProductPurchaseDialog() { purchase_->close(); }

// Sets the number of card columns from the available width: plans get 3 from 650 up, any kind gets
// 2 from 288 up, and anything narrower gets 1. For example, 700 gives credits 2 columns and plans
// 3.
int ProductPurchaseDialog::columnsFor(bool plans, int width) {
  if (plans && width >= 650) return 3;
  if (width >= 288) return 2;
  return 1;
}

// Finds the payment view of the selected product's order by its order id. It is null until a
// rebuild has shown that order and created the view.
OrderPaymentDialog* ProductPurchaseDialog::paymentView() const {
  const Json* order = purchase_->order();
  if (!order) return nullptr;
  const auto found = payments_.find(plainText(order->value("id", Json())));
  return found == payments_.end() ? nullptr : found->second.data();
}

// Resizes also schedule a deferred rebuild, because column counts, card widths and segment widths
// are computed from width() only at build time.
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
  // The current plan and the balance show only while no order is being paid.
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
  // The close button rejects, so the dialog's awaited result is false.
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  layout->addWidget(close);
  return row;
}

// Needs loaded products and an index in range. The press goes through a QPointer, so once the
// purchase is gone it does nothing; selectDesktopProduct may also start an order.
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
  // Labels let mouse events through, so a press anywhere on the card reaches ProductCard's release
  // handler; plan text is left-aligned and credits text centred.
  const auto add = [layout, plans](QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(plans ? Qt::AlignLeft : Qt::AlignHCenter);
    layout->addWidget(label);
  };
  if (plans) {
    add(billingLabel(plainText(product.value("name", Json())), 16, true, card));
    add(billingLabel(credits, 22, true, card));
    auto* days = billingLabel(QStringLiteral("有效期 ") + plainText(product.value("days", Json())) + QStringLiteral(" 天"), 12, false, card);
    // The validity line is disabled, so it draws with the disabled palette's colours.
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

// When the selected product has an order, the panel only hosts its payment view. Otherwise it
// shows the price, the error line and the control that asks for the order.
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
    // The reference into payments_ adds an empty entry the first time an id is seen. The view is
    // created once per order and afterwards only moved into each new frame.
    QPointer<OrderPaymentDialog>& view = payments_[id];
    if (!view) {
      // The desktop view gets confirmOrderPaid(index), which marks the stored order paid before
      // running the context's onPaid.
      view = new OrderPaymentDialog(purchase_->context().api, *order, purchase_->confirmOrderPaid(index), true,
                                    purchase_->plans(), frame);
      // A payment view finishing closes the whole shop, accepted when it reports paid.
      connect(view, &OrderPaymentDialog::finished, this, [this](bool paid) { done(paid ? Accepted : Rejected); });
    } else {
      view->setParent(frame);
    }
    layout->addWidget(view);
    view->show();
    return frame;
  }
  // Here a selected product is needed: panel is only built after the product grid.
  const Json* product = purchase_->selectedProduct();
  auto* error = billingLabel(purchase_->orderError, 13, false, frame);
  error->setObjectName(QStringLiteral("orderError"));
  QPalette palette = error->palette();
  palette.setColor(QPalette::WindowText, theme.colorScheme.error());
  error->setPalette(palette);
  // The error label is always built but stays hidden while orderError is empty.
  error->setVisible(!purchase_->orderError.isEmpty());
  QPointer<ProductPurchase> purchase(purchase_);
  // Both panel shapes submit through this guarded lambda; submit() itself ignores presses while
  // ordering or after an order exists.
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
    // While the order is being created, a loading placeholder takes the code's place; otherwise an
    // icon and a button ask for the payment code.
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
    // 88 is the dialog's 24 px side margins plus the panel's 20 px side margins: 24·2 + 20·2.
    layout->addWidget(desktopPaymentPanel(code, details, width() - 88, frame));
  } else {
    layout->addWidget(billingLabel(QStringLiteral("应付金额"), 13, false, frame));
    auto* row = new QHBoxLayout;
    row->addWidget(billingLabel(priceText(product->value("price", Json())), 28, true, frame), 1);
    auto* order = filledDialogButton(purchase_->submitting() ? QStringLiteral("正在下单") : QStringLiteral("确认下单"),
                                     kBillingAccent, Qt::white, kBillingAccent.lighter(150), Qt::white, frame);
    order->setObjectName(QStringLiteral("shopSubmit"));
    // The credits button is relabelled and disabled while the order is being created.
    order->setEnabled(!purchase_->submitting());
    connect(order, &QPushButton::clicked, this, submit);
    row->addWidget(order);
    layout->addLayout(row);
    layout->addWidget(error);
  }
  return frame;
}

// Shows the first state that applies, in this order: a load error with a reload button, a loading
// bar, an empty message, or the card grid followed by the panel.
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
    // A 0..0 range turns the bar into a busy indicator.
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
  // The available width is floored at 200. For example, a 960-wide plans dialog gives 900
  // available, 3 columns and cards (900 − 24) / 3 = 292 wide.
  const int available = std::max(200, width() - 48 - 12);
  const int columns = columnsFor(plans, available);
  const int cardWidth = (available - 12 * (columns - 1)) / columns;
  auto* grid = new QGridLayout;
  grid->setSpacing(12);
  for (int index = 0; index < int(purchase_->products->size()); ++index) {
    // Cards fill rows left to right: with 3 columns, index 4 lands in row 1, column 1.
    grid->addWidget(card(index, cardWidth, body), index / columns, index % columns);
  }
  layout->addLayout(grid);
  layout->addWidget(panel(body));
  return body;
}

void ProductPurchaseDialog::rebuild() {
  // Clearing the flag first lets a change that arrives during the build schedule another rebuild.
  rebuildPending_ = false;
  // Payment views outlive the content they sit in: they are taken out before it goes.
  for (auto& [id, view] : payments_) {
    // Views are hidden and parented to the dialog until panel or touchBody puts back the one for
    // the current order; views of other products' orders stay hidden here.
    if (view) view->setParent(this), view->hide();
  }
  if (content_) {
    content_->hide();
    // The old content is hidden at once, so it no longer shows while its deletion waits for the
    // event loop.
    content_->deleteLater();
  }
  if (purchase_->context().touch) {
    // In touch mode the full page replaces all of the desktop content.
    content_ = touchPage(this);
    column_->addWidget(content_);
    return;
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
  // The body follows the scroll area's width; horizontal scrolling is off because card widths are
  // computed to fit.
  scroll->setWidget(body(scroll));
  layout->addWidget(scroll, 1);
  column_->addWidget(content);
  content_ = content;
}

// Style for the full-width touch buttons. The fill follows the theme, light on dark and dark on
// light, and the disabled state keeps the text colour over the same fill at 45% opacity.
QString mobilePurchaseStyle(const QWidget* context) {
  const bool dark = AppTheme::of(context).isDark();
  const QColor fill = dark ? QColor::fromRgba(0xFFFAFAFA) : QColor::fromRgba(0xFF202124);
  const QColor ink = dark ? QColor::fromRgba(0xFF181818) : QColor(Qt::white);
  QColor faded = fill;
  faded.setAlphaF(0.45);
  return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
                        " min-height: 50px; font-size: 16px; font-weight: 600; padding: 0 16px; }"
                        " QPushButton:disabled { background: %3; color: %2; }")
      .arg(fill.name(QColor::HexArgb), ink.name(QColor::HexArgb), faded.name(QColor::HexArgb));
}

// The back button rejects. While no order exists, a balance pill runs onViewBalance if one is
// given and otherwise just closes the shop.
QWidget* ProductPurchaseDialog::touchAppBar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName(QStringLiteral("shopAppBar"));
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(8, 8, 16, 8);
  const AppTheme& theme = AppTheme::of(this);
  auto* back = new QToolButton(bar);
  back->setObjectName(QStringLiteral("mobileBack"));
  back->setToolTip(QStringLiteral("返回"));
  back->setAccessibleName(QStringLiteral("返回"));
  back->setIcon(QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("chevron-left"), theme.colorScheme.onSurface().rgb(), 48))));
  back->setIconSize(QSize(24, 24));
  back->setFixedSize(48, 48);
  back->setAutoRaise(true);
  connect(back, &QToolButton::clicked, this, &QDialog::reject);
  layout->addWidget(back);
  layout->addStretch(1);
  if (!purchase_->order()) {
    auto* balance = new QPushButton(bar);
    balance->setObjectName(QStringLiteral("shopViewBalance"));
    balance->setText(QStringLiteral("算力余额 ") + purchase_->context().balance);
    balance->setIcon(QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("sparkle"), kBillingAccent.rgb(), 32))));
    balance->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 18px; padding: 6px 12px; }")
                               .arg(theme.colorScheme.outlineVariant().name()));
    balance->setMinimumHeight(36);
    auto* chevron = new AppIcon(QStringLiteral("chevron-right"), 14, balance);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    // An inner layout pins the chevron to the button's right edge; the extra 20 on the minimum
    // width leaves room for it beside the text.
    auto* inner = new QHBoxLayout(balance);
    inner->setContentsMargins(0, 0, 8, 0);
    inner->addStretch(1);
    inner->addWidget(chevron);
    balance->setMinimumWidth(balance->sizeHint().width() + 20);
    const std::function<void()> onViewBalance = purchase_->context().onViewBalance;
    connect(balance, &QPushButton::clicked, this, [this, onViewBalance] {
      if (onViewBalance) {
        onViewBalance();
      } else {
        reject();
      }
    });
    layout->addWidget(balance);
  }
  return bar;
}

// The width is shared among at most 4 visible segments. For example, width 350 with 6 products
// gives 4 visible, segments 87 wide and a 522-wide row that is swiped.
QWidget* ProductPurchaseDialog::touchSelector(int width, QWidget* parent) {
  const std::vector<Json>& products = *purchase_->products;
  const int count = int(products.size());
  const int visible = std::clamp(count, 1, 4);
  const int segment = std::max(1, width / visible);
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(QStringLiteral("shopSegments"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // More products than segments: the row is swiped, without a scroll bar over the segments.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (count > visible) QScroller::grabGesture(scroll->viewport(), QScroller::LeftMouseButtonGesture);
  scroll->setFixedHeight(44);
  auto* row = new QWidget(scroll);
  row->setFixedSize(segment * count, 44);
  const AppTheme& theme = AppTheme::of(this);
  row->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(theme.colorScheme.surfaceContainerHighest().name()));
  auto* highlight = new QWidget(row);
  highlight->setObjectName(QStringLiteral("segmentHighlight"));
  highlight->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(theme.colorScheme.surface().name()));
  const int selected = purchase_->selected;
  const auto slot = [segment](int index) { return QRect(index * segment + 3, 3, segment - 6, 38); };
  // Each rebuild makes a new highlight, so it starts at the slot shown last time, if still in
  // range, and then slides to the selection; highlightShownAt_ carries that slot across rebuilds.
  highlight->setGeometry(slot(highlightShownAt_ >= 0 && highlightShownAt_ < count ? highlightShownAt_ : selected));
  if (highlightShownAt_ != selected && highlightShownAt_ >= 0 && !theme.disableAnimations) {
    auto* slide = new QPropertyAnimation(highlight, "geometry", highlight);
    slide->setDuration(240);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setEndValue(slot(selected));
    slide->start(QAbstractAnimation::DeleteWhenStopped);
  } else {
    // With no earlier slot, an unchanged selection or animations turned off, the highlight is
    // placed at once.
    highlight->setGeometry(slot(selected));
  }
  highlightShownAt_ = selected;
  QPointer<ProductPurchase> purchase(purchase_);
  for (int index = 0; index < count; ++index) {
    auto* button = new QPushButton(plainText(products[index].value("name", Json())), row);
    button->setObjectName(QStringLiteral("shopSegment"));
    button->setFlat(true);
    button->setCheckable(true);
    button->setChecked(index == selected);
    // Segments are disabled while an order is being created, matching selectTouchProduct's own
    // guard.
    button->setEnabled(!purchase_->submitting());
    button->setGeometry(index * segment, 0, segment, 44);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; font-size: 14px; font-weight: %1; }")
                              .arg(index == selected ? 600 : 400));
    connect(button, &QPushButton::clicked, this, [purchase, index] {
      if (purchase) purchase->selectTouchProduct(index);
    });
  }
  scroll->setWidget(row);
  // Keep the selected segment in view when the row scrolls.
  QTimer::singleShot(0, scroll, [scroll, segment, selected] { scroll->ensureVisible(selected * segment + segment / 2, 22, segment / 2, 0); });
  return scroll;
}

// Needs a selected product; touchBody only builds it when products are loaded and non-empty. Plans
// show credits with validity and the feature list, while credits show only the amount received.
QWidget* ProductPurchaseDialog::touchDetails(QWidget* parent) {
  const Json& product = *purchase_->selectedProduct();
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("shopTouchDetails"));
  card->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);
  const QString credits = plainText(product.value("credits", Json()));
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  first->addWidget(new AppIcon(QStringLiteral("sparkle"), kBillingAccent, std::nullopt, 18, card));
  if (purchase_->plans()) {
    first->addWidget(billingLabel(QStringLiteral("套餐算力 ") + credits + QStringLiteral("（有效期 ") +
                                      plainText(product.value("days", Json())) + QStringLiteral(" 天）"),
                                  15, true, card),
                     1);
    layout->addLayout(first);
    for (const PlanFeature& feature : kPlanFeatures) {
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      row->addWidget(new AppIcon(QString::fromLatin1(feature.icon), 16, card));
      row->addWidget(billingLabel(QString::fromUtf8(feature.text), 14, false, card), 1);
      layout->addLayout(row);
    }
  } else {
    first->addWidget(billingLabel(QStringLiteral("到账算力"), 15, false, card), 1);
    auto* amount = billingLabel(credits + QStringLiteral(" 算力"), 15, true, card);
    amount->setWordWrap(false);
    first->addWidget(amount);
    layout->addLayout(first);
  }
  return card;
}

// Shows the first state that applies: the current order's payment view, a load error with reload,
// loading, empty, or the selector with details and the order error.
QWidget* ProductPurchaseDialog::touchBody(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(QStringLiteral("shopScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(20, 4, 20, 20);
  layout->setSpacing(16);
  const bool plans = purchase_->plans();
  const Json* order = purchase_->order();
  auto* title = billingLabel(order ? QStringLiteral("订单支付") : plans ? QStringLiteral("Halvex 套餐") : QStringLiteral("购买算力"),
                             24, true, body);
  title->setObjectName(QStringLiteral("shopTitle"));
  layout->addWidget(title);
  auto* plan = billingLabel(QStringLiteral("当前套餐 · ") + purchase_->context().planName, 14, false, body);
  plan->setObjectName(QStringLiteral("shopPlan"));
  plan->setEnabled(false);
  layout->addWidget(plan);
  if (order) {
    const QString id = plainText(order->value("id", Json()));
    QPointer<OrderPaymentDialog>& view = payments_[id];
    if (!view) {
      // The page hands the shop's own onPaid on: its copy of the order stays as created.
      view = new OrderPaymentDialog(purchase_->context().api, *order, purchase_->context().onPaid, true, false, body);
      connect(view, &OrderPaymentDialog::finished, this, [this](bool paid) { done(paid ? Accepted : Rejected); });
    } else {
      view->setParent(body);
    }
    layout->addWidget(view);
    view->show();
  } else if (purchase_->loadError) {
    auto* text = billingLabel(*purchase_->loadError, 15, false, body);
    text->setObjectName(QStringLiteral("shopLoadError"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto* reload = new QPushButton(QStringLiteral("重新加载"), body);
    reload->setObjectName(QStringLiteral("shopReload"));
    reload->setMinimumHeight(44);
    QPointer<ProductPurchase> purchase(purchase_);
    connect(reload, &QPushButton::clicked, this, [purchase] {
      if (purchase) startDetached(purchase->loadProducts(), QStringLiteral("load the products"));
    });
    layout->addWidget(reload, 0, Qt::AlignHCenter);
  } else if (!purchase_->products) {
    auto* progress = new QProgressBar(body);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    layout->addWidget(progress);
  } else if (purchase_->products->empty()) {
    auto* empty = billingLabel(plans ? QStringLiteral("暂无上架套餐") : QStringLiteral("暂无上架算力包"), 15, false, body);
    empty->setObjectName(QStringLiteral("shopEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    layout->addWidget(empty);
  } else {
    // 40 is the body's 20 px left and right margins; the selector width is floored at 120.
    layout->addWidget(touchSelector(std::max(120, width() - 40), body));
    layout->addWidget(touchDetails(body));
    auto* error = billingLabel(purchase_->orderError, 14, false, body);
    error->setObjectName(QStringLiteral("orderError"));
    QPalette palette = error->palette();
    palette.setColor(QPalette::WindowText, AppTheme::of(this).colorScheme.error());
    error->setPalette(palette);
    error->setVisible(!purchase_->orderError.isEmpty());
    layout->addWidget(error);
  }
  layout->addStretch(1);
  scroll->setWidget(body);
  return scroll;
}

// Needs a selected product; touchPage adds the bar only then and only while no order exists. Plans
// get a name, days and price summary above the button, and the credits button carries the price in
// its label.
QWidget* ProductPurchaseDialog::touchBottomBar(QWidget* parent) {
  const Json& product = *purchase_->selectedProduct();
  auto* bar = new QWidget(parent);
  bar->setObjectName(QStringLiteral("shopBottomBar"));
  auto* layout = new QVBoxLayout(bar);
  layout->setContentsMargins(20, 8, 20, 20);
  layout->setSpacing(12);
  const QString price = priceText(product.value("price", Json()));
  if (purchase_->plans()) {
    auto* summary = new QFrame(bar);
    summary->setObjectName(QStringLiteral("shopPlanSummary"));
    summary->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(summary);
    row->setContentsMargins(14, 10, 14, 10);
    row->addWidget(billingLabel(plainText(product.value("name", Json())) + QStringLiteral(" · ") +
                                    plainText(product.value("days", Json())) + QStringLiteral(" 天"),
                                14, false, summary),
                   1);
    auto* amount = billingLabel(price, 16, true, summary);
    amount->setWordWrap(false);
    row->addWidget(amount);
    layout->addWidget(summary);
  }
  const bool submitting = purchase_->submitting();
  auto* buy = new QPushButton(submitting        ? QStringLiteral("正在下单")
                              : purchase_->plans() ? QStringLiteral("购买套餐")
                                                   : QStringLiteral("购买算力 · ") + price,
                              bar);
  buy->setObjectName(QStringLiteral("shopSubmit"));
  buy->setStyleSheet(mobilePurchaseStyle(this));
  // The button is relabelled and disabled while the order is being created; presses go through the
  // same QPointer guard as on desktop.
  buy->setEnabled(!submitting);
  QPointer<ProductPurchase> purchase(purchase_);
  connect(buy, &QPushButton::clicked, this, [purchase] {
    if (purchase) startDetached(purchase->submit(), QStringLiteral("create the order"));
  });
  layout->addWidget(buy);
  return bar;
}

QWidget* ProductPurchaseDialog::touchPage(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("shopTouchPage"));
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(touchAppBar(page));
  layout->addWidget(touchBody(page), 1);
  // There is nothing to buy while an order is shown or when no product is selected, so the bottom
  // bar is left out.
  if (!purchase_->order() && purchase_->selectedProduct()) layout->addWidget(touchBottomBar(page));
  return page;
}

QCoro::Task<bool> showProductPurchaseDialog(QWidget* parent, PurchaseContext context) {
  // On a touch platform the full-page layout is forced, whatever the caller passed.
  if (parent && HalvexStyle::isTouchPlatform(parent)) context.touch = true;
  const bool touch = context.touch;
  QPointer<ProductPurchaseDialog> dialog = new ProductPurchaseDialog(std::move(context), parent);
  // The dialog deletes itself when closed; the QPointer holding it turns null then.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto finished = firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  if (touch && parent) {
    // The touch dialog exactly covers the parent's window, placed at that window's global origin.
    dialog->setGeometry(QRect(parent->window()->mapToGlobal(QPoint(0, 0)), parent->window()->size()));
    dialog->show();
  } else {
    openBehindBarrier(dialog, {Qt::transparent, true});
  }
  const int result = co_await std::move(finished);
  // Within this file only a payment view finishing as paid accepts; the close and back buttons
  // reject.
  co_return result == QDialog::Accepted;
}

}  // namespace halvex
