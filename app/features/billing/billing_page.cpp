/*
 * Builds the desktop settings page for the plan, credits and orders from one read of BillingState
 * and SettingsState when the page is built, and opens the shop and the order list from it. Buttons
 * hold QPointers to the dialog or the billing state and start detached coroutines, so a click
 * after either is gone does nothing. Ledger, tab and paging actions change BillingState and emit
 * its changed signal; the page reads those fields again only when it is built again. Whether
 * credit packs are on sale is kept as dynamic properties on SettingsState, so the store is asked
 * once per settings state and not once per build.
 */
#include "app/features/billing/billing_page.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/api/api_client.h"
#include "app/core/api/local_failure.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_barrier.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/billing/billing_state.h"
#include "app/features/billing/billing_texts.h"
#include "app/features/billing/order_payment_view.h"
#include "app/features/billing/product_purchase_dialog.h"
#include "app/features/settings/settings_dialog.h"
#include "app/features/settings/settings_rows.h"

namespace halvex {

namespace {

// A rounded panel in the surface colour around one child.
class BillingSurface : public QWidget {
 public:
  explicit BillingSurface(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("billingSurface"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
  }
  // The static_cast holds because the constructor always installs a QVBoxLayout and nothing
  // replaces it.
  QVBoxLayout* column() { return static_cast<QVBoxLayout*>(layout()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppTheme::of(this).colorScheme.surface());
    painter.drawRoundedRect(rect(), 12, 12);
  }
};

// The ratio drawn as a 5 px bar with rounded ends.
class UsageBar : public QWidget {
 public:
  UsageBar(double ratio, QWidget* parent) : QWidget(parent), ratio_(ratio) { setFixedHeight(5); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppTheme::of(this).colorScheme.outlineVariant());
    // The whole track is drawn first and the filled part over it, so a ratio of 0 still shows the
    // grey track.
    painter.drawRoundedRect(rect(), 3, 3);
    painter.setBrush(kBillingAccent);
    // The filled width is the widget width times the ratio: a 200 px bar at ratio 0.25 fills 50 px
    // from the left.
    painter.drawRoundedRect(QRectF(0, 0, width() * ratio_, height()), 3, 3);
  }

 private:
  double ratio_;
};

// A missing key, a JSON null and a value whose plain text is empty all show "—", so a metric never
// shows blank.
QString overviewText(const Json& overview, const char* name) {
  if (!overview.contains(name) || overview[name].is_null()) return QStringLiteral("—");
  const QString text = plainText(overview[name]);
  return text.isEmpty() ? QStringLiteral("—") : text;
}

QWidget* billingMetricBox(const QString& label, const QString& value, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(billingLabel(label, 13, false, box));
  auto* shown = billingLabel(value, 20, true, box);
  shown->setObjectName(QStringLiteral("billingMetric"));
  layout->addWidget(shown);
  return box;
}

// The two segments are not in an exclusive button group: which one shows as checked comes from
// DETAILS at build time, and a click only reports false for "算力概览" or true for "消耗明细" through
// ONTAP.
QWidget* billingTabs(bool details, std::function<void(bool)> onTap, QWidget* parent) {
  auto* tabs = new QWidget(parent);
  tabs->setObjectName(QStringLiteral("billingTabs"));
  auto* layout = new QHBoxLayout(tabs);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  tabs->setStyleSheet(QStringLiteral("#billingTabs { border-radius: 8px; background: palette(midlight); }"
                                     "#billingTabs QPushButton { border: none; border-radius: 6px; padding: 0 12px; }"
                                     "#billingTabs QPushButton:checked { background: palette(base); }"));
  for (const bool value : {false, true}) {
    auto* segment = new QPushButton(value ? QStringLiteral("消耗明细") : QStringLiteral("算力概览"), tabs);
    segment->setCheckable(true);
    segment->setChecked(value == details);
    segment->setMinimumSize(76, 32);
    // VALUE is captured by copy, so each segment reports its own loop value and not the last one.
    QObject::connect(segment, &QPushButton::clicked, tabs, [onTap, value] { onTap(value); });
    layout->addWidget(segment);
  }
  return tabs;
}

// The refresh hook holds the billing state by QPointer because it runs when the payment completes,
// which may be after the settings and their state are gone.
QCoro::Task<> payListedOrder(QPointer<SettingsDialog> dialog, Json order) {
  if (!dialog) co_return;
  BillingState& billing = BillingState::of(dialog->state());
  QPointer<BillingState> owner(&billing);
  co_await showOrderPaymentDialog(dialog, dialog->state().api(), std::move(order), [owner] {
    if (owner) startDetached(owner->refreshAfterPayment(), QStringLiteral("refresh the account"));
  });
}

// Signs in first when there is no token, and stops if no sign-in hook exists or the user does not
// sign in. fetchOrders also reads the account again and reloads ledger page 0 before it returns.
// The dialog is checked again after each await because the settings may close meanwhile.
QCoro::Task<> showOrders(QPointer<SettingsDialog> dialog) {
  if (!dialog) co_return;
  SettingsState& settings = dialog->state();
  if (settings.api()->token().isEmpty()) {
    if (!settings.context().ensureAuthenticated) co_return;
    const bool signedIn = co_await settings.context().ensureAuthenticated();
    if (!signedIn || !dialog) co_return;
  }
  const Json orders = co_await BillingState::of(dialog->state()).fetchOrders();
  if (!dialog || !dialog->state().isOpen()) co_return;
  // The list is deleted on close, so it is held by QPointer and the row callback checks it before
  // accepting.
  QPointer<QDialog> list = new QDialog(dialog, Qt::Dialog | Qt::FramelessWindowHint);
  list->setAttribute(Qt::WA_DeleteOnClose);
  list->setObjectName(QStringLiteral("orderListDialog"));
  list->setMinimumWidth(440);
  const DialogFrame frame = makeDialogFrame(list, QStringLiteral("我的订单"));
  // The picked order is kept in shared storage outside the list so it outlives the list's
  // deletion. The payment opens only after the list has finished and not over it.
  auto chosen = std::make_shared<std::optional<Json>>();
  frame.column->addWidget(orderRows(orders, [list, chosen](const Json& order) {
    *chosen = order;
    if (list) list->accept();
  }, list));
  QHBoxLayout* end = dialogButtonRow();
  QPushButton* close = settingsTextButton(QStringLiteral("关闭"), true);
  QObject::connect(close, &QPushButton::clicked, list, &QDialog::reject);
  end->addWidget(close);
  frame.column->addLayout(end);
  // Set up before the list is shown. The wait ends on either outcome: accept from a row's pay
  // button or reject from "关闭".
  auto finished = firstValue(list.data(), &QDialog::finished);
  openBehindBarrier(list, {Qt::transparent, true});
  co_await std::move(finished);
  // Only a row's "去支付" fills CHOSEN, so closing the list never starts a payment.
  if (*chosen && dialog && dialog->state().isOpen()) co_await payListedOrder(dialog, **chosen);
}

}  // namespace

// A value that is not an array, or an empty array, gives the single label "暂无订单". Entries that are
// not objects are skipped. A refunded order gets an icon instead of a pay button even when it has
// no paid_at. An unpaid order (paid_at missing or null) gets "去支付". A paid order that was not
// refunded gets no trailing widget.
QWidget* orderRows(const Json& orders, std::function<void(const Json& order)> pay, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("orderRows"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (!orders.is_array() || orders.empty()) {
    layout->addWidget(billingLabel(QStringLiteral("暂无订单"), 14, false, box));
    return box;
  }
  for (const Json& order : orders) {
    if (!order.is_object()) continue;
    auto* row = new QWidget(box);
    row->setObjectName(QStringLiteral("orderRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(billingLabel(plainText(order.value("name", Json())) + QStringLiteral(" · ") +
                                      priceText(order.value("price", Json())),
                                  14, true, row));
    auto* subtitle = billingLabel(orderStatusText(order) + QStringLiteral(" · ") + plainText(order.value("credits", Json())) +
                                      QStringLiteral(" 算力"),
                                  12, false, row);
    subtitle->setObjectName(QStringLiteral("orderStatus"));
    subtitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);
    if (plainText(order.value("refund_status", Json())) == QStringLiteral("refunded")) {
      auto* refunded = new AppIcon(QStringLiteral("banknote-arrow-down"), 16, row);
      refunded->setObjectName(QStringLiteral("orderRefunded"));
      line->addWidget(refunded);
    } else if (!order.contains("paid_at") || order["paid_at"].is_null()) {
      QPushButton* resume = settingsTextButton(QStringLiteral("去支付"), true);
      resume->setObjectName(QStringLiteral("orderPay"));
      // ORDER is copied into the lambda, so the button pays the row it was built for even after
      // ORDERS is gone.
      QObject::connect(resume, &QPushButton::clicked, row, [pay, order] { pay(order); });
      line->addWidget(resume);
    }
    layout->addWidget(row);
  }
  return box;
}

// Plan name, balance and API client are copied when the shop opens and do not follow later
// changes. The order and payment hooks go through a QPointer: ordering after the billing state is
// gone throws LocalFailure "下单失败，请重试", and a payment then refreshes nothing.
PurchaseContext purchaseContext(BillingState& billing, const QString& kind) {
  PurchaseContext context;
  context.kind = kind;
  context.planName = billing.planName();
  context.balance = billing.balance();
  context.api = billing.settings().api();
  QPointer<BillingState> owner(&billing);
  context.createOrder = [owner](Json product) -> QCoro::Task<Json> {
    if (!owner) throw LocalFailure(QStringLiteral("下单失败，请重试"));
    co_return co_await owner->createOrder(std::move(product));
  };
  context.onPaid = [owner] {
    if (owner) startDetached(owner->refreshAfterPayment(), QStringLiteral("refresh the account"));
  };
  return context;
}

// After any sign-in the dialog must still exist and the settings still be open.
// QObject::findChildren searches all descendants by default, so any visible QDialog below the
// settings, such as the order list, blocks the shop.
QCoro::Task<> openShop(SettingsDialog& shownDialog, QString kind) {
  QPointer<SettingsDialog> dialog(&shownDialog);
  SettingsState& settings = shownDialog.state();
  if (settings.api()->token().isEmpty()) {
    if (!settings.context().ensureAuthenticated) co_return;
    const bool signedIn = co_await settings.context().ensureAuthenticated();
    if (!signedIn || !dialog) co_return;
  }
  // Nothing opens while another dialog lies over the settings.
  if (!dialog || !dialog->state().isOpen()) co_return;
  for (const QDialog* above : dialog->findChildren<QDialog*>()) {
    if (above->isVisible()) co_return;
  }
  co_await showProductPurchaseDialog(dialog, purchaseContext(BillingState::of(dialog->state()), kind));
}

// The settings state is closed once the shop returns, whatever its outcome. The QPointer covers
// the dialog being deleted while the shop was open.
QCoro::Task<> showPurchaseInPlaceOfSettings(SettingsDialog& shownDialog, QWidget* window, QString kind) {
  QPointer<SettingsDialog> dialog(&shownDialog);
  co_await showProductPurchaseDialog(window, purchaseContext(BillingState::of(shownDialog.state()), kind));
  if (dialog) dialog->state().close();
}

// The settings' busy flag, read once here, disables the upgrade, buy and order buttons of this
// build.
QWidget* buildBillingPage(SettingsDialog& dialog, QWidget* parent) {
  SettingsState& settings = dialog.state();
  BillingState& billing = BillingState::of(settings);
  QPointer<SettingsDialog> shown(&dialog);
  QPointer<BillingState> owner(&billing);
  const bool busy = settings.busy;
  QWidget* page = settingsPageColumn(parent);
  page->setObjectName(QStringLiteral("billingPage"));
  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  const Json overview = billing.overview();

  auto* plan = new BillingSurface(page);
  auto* planRow = new QHBoxLayout;
  auto* planTexts = new QVBoxLayout;
  auto* planName = billingLabel(billing.planName(), 16, true, plan);
  planName->setObjectName(QStringLiteral("billingPlanName"));
  planTexts->addWidget(planName);
  planTexts->addWidget(billingLabel(QStringLiteral("当前套餐"), 13, false, plan));
  planRow->addLayout(planTexts, 1);
  QPushButton* upgrade = primaryDialogButton(QStringLiteral("升级套餐"), plan);
  upgrade->setObjectName(QStringLiteral("billingUpgrade"));
  upgrade->setEnabled(!busy);
  // SHOWN is checked on every click because the closure can outlive the dialog.
  QObject::connect(upgrade, &QPushButton::clicked, plan, [shown] {
    if (shown) startDetached(openShop(*shown, QStringLiteral("plan")), QStringLiteral("open the plans"));
  });
  planRow->addWidget(upgrade, 0, Qt::AlignVCenter);
  plan->column()->addLayout(planRow);
  layout->addWidget(plan);
  layout->addSpacing(12);

  auto* credits = new BillingSurface(page);
  auto* balanceRow = new QHBoxLayout;
  balanceRow->setSpacing(6);
  auto* balance = billingLabel(overviewText(overview, "balance"), 34, true, credits);
  balance->setObjectName(QStringLiteral("billingBalance"));
  balanceRow->addWidget(balance, 0, Qt::AlignBottom);
  balanceRow->addWidget(billingLabel(QStringLiteral("总剩余算力"), 13, false, credits), 0, Qt::AlignBottom);
  balanceRow->addStretch(1);
  QPushButton* buy = primaryDialogButton(QStringLiteral("购买算力"), credits);
  buy->setObjectName(QStringLiteral("billingBuyCredits"));
  // Starts disabled, so the button stays off until the store has answered, and stays off while
  // settings are busy.
  buy->setEnabled(false);
  // Enabled only once the store answers that a credit pack is on sale; asked once per screen.
  const auto offered = settings.property("creditPacksOnSale");
  if (offered.isValid()) {
    buy->setEnabled(!busy && offered.toBool());
  } else if (!settings.property("creditPacksAsked").toBool()) {
    settings.setProperty("creditPacksAsked", true);
    QPointer<SettingsState> state(&settings);
    // STATE and API are passed as parameters and not captured, because a coroutine copies its
    // parameters into its frame, while captures would dangle once the temporary lambda object is
    // destroyed at the end of this statement.
    startDetached([](QPointer<SettingsState> state, ApiClient* api) -> QCoro::Task<> {
      const bool onSale = co_await creditPacksOnSale(api);
      if (!state) co_return;
      state->setProperty("creditPacksOnSale", onSale);
      // Emitting the settings state's changed signal tells its listeners that the answer arrived;
      // the next build finds the property and enables or keeps disabling the button.
      emit state->changed();
    }(state, settings.api()), QStringLiteral("ask for credit packs"));
  }
  QObject::connect(buy, &QPushButton::clicked, credits, [shown] {
    if (shown) startDetached(openShop(*shown, QStringLiteral("credits")), QStringLiteral("open the credit packs"));
  });
  balanceRow->addWidget(buy, 0, Qt::AlignVCenter);
  credits->column()->addLayout(balanceRow);
  credits->column()->addSpacing(18);
  auto* metrics = new QHBoxLayout;
  metrics->addWidget(billingMetricBox(QStringLiteral("累计获得"), overviewText(overview, "received"), credits), 1);
  metrics->addWidget(billingMetricBox(QStringLiteral("累计消耗"), overviewText(overview, "consumed"), credits), 1);
  credits->column()->addLayout(metrics);
  layout->addWidget(credits);
  layout->addSpacing(20);

  // The section holds, in order: the tab strip, then exactly one of the sign-in hint, the loading
  // bar, the reload button, the ledger rows or the usage summary, and last the order button.
  QList<QWidget*> rows;
  auto* tabsHolder = new QWidget;
  auto* tabsLayout = new QHBoxLayout(tabsHolder);
  tabsLayout->setContentsMargins(0, 10, 0, 10);
  tabsLayout->addWidget(billingTabs(billing.showCreditDetails, [owner](bool details) {
    if (!owner) return;
    owner->showCreditDetails = details;
    emit owner->changed();
  }, tabsHolder));
  tabsLayout->addStretch(1);
  rows.append(tabsHolder);
  ApiClient* api = settings.api();
  if (!api || api->token().isEmpty()) {
    rows.append(billingLabel(QStringLiteral("登录后查看算力记录"), 13, false, nullptr));
  } else if (billing.creditsLoading) {
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("billingLoading"));
    // A 0..0 range makes QProgressBar show a busy indicator with no percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    rows.append(progress);
  } else if (!billing.credits) {
    QPushButton* reload = settingsTextButton(QStringLiteral("重新加载"), true);
    reload->setObjectName(QStringLiteral("billingReload"));
    QObject::connect(reload, &QPushButton::clicked, reload, [owner] {
      if (owner) startDetached(owner->loadCredits(0), QStringLiteral("load the credits ledger"));
    });
    rows.append(reload);
  } else if (billing.showCreditDetails) {
    // loadCredits only stores an answer whose entries is an array, so iterating it here is safe
    // for any stored value.
    const Json& entries = (*billing.credits)["entries"];
    if (entries.empty()) rows.append(billingLabel(QStringLiteral("暂无消耗记录"), 13, false, nullptr));
    for (const Json& entry : entries) {
      auto* delta = new QLabel(plainText(entry.is_object() ? entry.value("delta", Json()) : Json()));
      delta->setObjectName(QStringLiteral("ledgerDelta"));
      const QString time = ledgerTimeText(entry.is_object() ? entry.value("created_at", Json()) : Json());
      QWidget* line = settingsLine(creditReason(entry), delta, time);
      line->setObjectName(QStringLiteral("ledgerRow"));
      rows.append(line);
    }
    // Only a JSON true counts; a missing, false or non-boolean "more" hides "下一页".
    const bool more = billing.credits->value("more", Json(false)) == Json(true);
    if (billing.creditsPage > 0 || more) {
      auto* paging = new QWidget;
      auto* pagingRow = new QHBoxLayout(paging);
      pagingRow->setContentsMargins(0, 8, 0, 8);
      QPushButton* previous = settingsTextButton(QStringLiteral("上一页"), !billing.creditsLoading && billing.creditsPage > 0);
      previous->setObjectName(QStringLiteral("ledgerPrevious"));
      QPushButton* next = settingsTextButton(QStringLiteral("下一页"), !billing.creditsLoading && more);
      next->setObjectName(QStringLiteral("ledgerNext"));
      // The page is copied at build time: on page 2, "上一页" loads page 1 and "下一页" loads page 3.
      const int page = billing.creditsPage;
      QObject::connect(previous, &QPushButton::clicked, paging, [owner, page] {
        if (owner) startDetached(owner->loadCredits(page - 1), QStringLiteral("load the credits ledger"));
      });
      QObject::connect(next, &QPushButton::clicked, paging, [owner, page] {
        if (owner) startDetached(owner->loadCredits(page + 1), QStringLiteral("load the credits ledger"));
      });
      pagingRow->addStretch(1);
      pagingRow->addWidget(previous);
      pagingRow->addWidget(next);
      rows.append(paging);
    }
  } else {
    const double ratio = usageRatio(overview);
    auto* usage = new QWidget;
    auto* usageColumn = new QVBoxLayout(usage);
    usageColumn->setContentsMargins(0, 0, 0, 12);
    // Rounds half up to a whole percent: a ratio of 0.256 gives floor(25.6 + 0.5) = 26, shown as
    // "已使用 26%".
    auto* used = new QLabel(QStringLiteral("已使用 ") + QString::number(int(std::floor(ratio * 100 + 0.5))) + QStringLiteral("%"));
    used->setObjectName(QStringLiteral("billingUsage"));
    usageColumn->addWidget(settingsLine(QStringLiteral("算力使用情况"), used));
    usageColumn->addWidget(new UsageBar(ratio, usage));
    rows.append(usage);
  }
  auto* ordersHolder = new QWidget;
  auto* ordersLayout = new QVBoxLayout(ordersHolder);
  ordersLayout->setContentsMargins(0, 0, 0, 0);
  auto* divider = new QFrame(ordersHolder);
  divider->setFrameShape(QFrame::HLine);
  ordersLayout->addWidget(divider);
  QPushButton* orders = settingsTextButton(QStringLiteral("查看订单"), !busy);
  orders->setObjectName(QStringLiteral("billingOrders"));
  QObject::connect(orders, &QPushButton::clicked, ordersHolder, [shown] {
    if (!shown) return;
    // A second QPointer is passed into the apply task, so showOrders sees a null dialog if it
    // closes before the task starts.
    QPointer<SettingsDialog> dialog = shown;
    startDetached(shown->state().apply([dialog]() -> QCoro::Task<> { co_await showOrders(dialog); }),
                  QStringLiteral("show the orders"));
  });
  ordersLayout->addWidget(orders, 0, Qt::AlignLeft);
  rows.append(ordersHolder);
  layout->addWidget(settingsSection(QStringLiteral("算力明细"), rows));
  return page;
}

}  // namespace halvex
