/*
 * Keeps the per-settings billing state as a child QObject of SettingsState, found again by its
 * object name, and forwards its changed signal to the settings' changed signal. Selecting the
 * billing page, including when the state is first made with the page already selected, loads
 * ledger page 0. Each ledger load takes a new serial, and an answer is applied only if it is still
 * the latest and the settings are still open. Orders are posted with an idempotency key per
 * product revision, and after a payment the account is read again and handed to the workspace's
 * hook.
 */
#include "app/features/billing/billing_state.h"

#include <QPointer>
#include <set>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/async/detached.h"
#include "app/features/billing/billing_texts.h"
#include "app/features/settings/settings_pages.h"
#include "app/features/settings/settings_state.h"

namespace halvex {

// Parented to SETTINGS, so it is deleted with the settings state.
BillingState::BillingState(SettingsState& settings) : QObject(&settings), settings_(settings) {
  setObjectName(QStringLiteral("billingState"));
  lastPage_ = settings.page;
  // Selecting the page loads its first ledger page again.
  connect(&settings, &SettingsState::changed, this, [this] {
    const QString page = settings_.page;
    const bool selected = page == settings_pages::kBilling && lastPage_ != settings_pages::kBilling;
    lastPage_ = page;
    if (selected) startDetached(loadCredits(0), QStringLiteral("load the credits ledger"));
  });
  connect(this, &BillingState::changed, &settings, &SettingsState::changed);
}

BillingState& BillingState::of(SettingsState& settings) {
  // Finds the instance by the object name the constructor sets, among direct children only.
  if (auto* existing = settings.findChild<BillingState*>(QStringLiteral("billingState"), Qt::FindDirectChildrenOnly)) {
    return *existing;
  }
  auto* created = new BillingState(settings);
  // The constructor's hook reacts only to later changes, so a state made while the billing page is
  // already selected loads its first page here.
  if (settings.page == settings_pages::kBilling) startDetached(created->loadCredits(0), QStringLiteral("load the credits ledger"));
  return *created;
}

StillCurrent BillingState::stillOpen() const { return StillCurrent(this); }

// A plan name read after a payment or with the order list wins over the one the settings were
// opened with.
QString BillingState::planName() const { return refreshedPlanName.value_or(settings_.context().planName); }

// Returns an empty object when no ledger is loaded or its overview is not a map, so callers can
// test keys without further checks.
Json BillingState::overview() const {
  if (credits && credits->is_object() && credits->contains("overview") && (*credits)["overview"].is_object()) {
    return (*credits)["overview"];
  }
  return Json::object();
}

QString BillingState::balance() const {
  const Json shown = overview();
  if (shown.contains("balance") && !shown["balance"].is_null()) return plainText(shown["balance"]);
  return settings_.context().creditBalance;
}

QCoro::Task<> BillingState::loadCredits(int page) {
  ApiClient* api = settings_.api();
  // Without a client or token nothing loads, and the loading flag is left as it was.
  if (!api || api->token().isEmpty()) co_return;
  const bool append = false;  // the desktop page shows one ledger page at a time
  const int serial = ++creditsSerial;
  QPointer<BillingState> self(this);
  // An answer applies only while this object lives, the settings are open and no newer load has
  // started. If page 1 takes serial 3 and page 2 then takes serial 4, page 1's late answer is
  // dropped, and creditsLoading stays true until page 2 ends.
  const auto latest = [self, serial] { return self && self->settings_.isOpen() && self->creditsSerial == serial; };
  creditsLoading = true;
  settings_.error.clear();
  creditsMoreError.reset();
  emit changed();
  try {
    const Json answer = co_await api->request(QStringLiteral("/api/v1/me/credits?page=") + QString::number(page));
    if (!latest()) co_return;
    // A badly shaped answer is thrown into the catch below, so it shows the same failure message
    // as a failed request.
    if (!answer.is_object() || !answer.contains("entries") || !answer["entries"].is_array()) {
      throw ResponseFormatError("the credits page is not a map with entries");
    }
    Json merged = Json::array();
    if (append && credits && credits->contains("entries")) merged = (*credits)["entries"];
    // Ids are compared by their JSON text, so 5 and "5" count as different rows. Rows without an
    // id are always kept.
    std::set<std::string> seen;
    for (const Json& row : merged) {
      if (row.is_object() && row.contains("id") && !row["id"].is_null()) seen.insert(row["id"].dump());
    }
    // A page that repeats a row (or a row of an earlier page) shows it once.
    for (const Json& row : answer["entries"]) {
      if (row.is_object() && row.contains("id") && !row["id"].is_null()) {
        if (!seen.insert(row["id"].dump()).second) continue;
      }
      merged.push_back(row);
    }
    Json applied = answer;
    applied["entries"] = std::move(merged);
    credits = std::move(applied);
    creditsPage = page;
  } catch (const std::exception&) {
    if (!latest()) co_return;
    const QString message = serviceMessageOr(QStringLiteral("算力记录加载失败"));
    if (append) {
      creditsMoreError = message;
    } else {
      settings_.error = message;
    }
  }
  // A load that was superseded leaves the loading flag and the signal to the newer load.
  if (!latest()) co_return;
  creditsLoading = false;
  emit changed();
}

QCoro::Task<Json> BillingState::createOrder(Json product) {
  const QString id = plainText(product.value("id", Json()));
  const QString revision = plainText(product.value("revision", Json()));
  // The key is "id:revision", so a new revision of the same product gets its own idempotency key.
  const QString key = id + QLatin1Char(':') + revision;
  auto found = orderKeys.find(key);
  if (found == orderKeys.end()) found = orderKeys.emplace(key, ApiClient::newRequestKey()).first;
  RequestOptions options;
  options.method = QStringLiteral("POST");
  options.data = Json{{"product_id", product.value("id", Json())}, {"revision", product.value("revision", Json())}};
  options.idempotencyKey = found->second;
  QPointer<BillingState> self(this);
  // A failure leaves the key, so every retry of this revision is the same order to the service.
  const Json order = co_await settings_.api()->request(QStringLiteral("/api/v1/store/orders"), std::move(options));
  // A response that is not a map throws and leaves the key in place, like a failed request.
  if (!order.is_object()) throw ResponseFormatError("the order is not a map");
  // The await may outlive this object, so the key is erased only through the QPointer.
  if (self) self->orderKeys.erase(key);
  co_return order;
}

QCoro::Task<> BillingState::refreshAfterPayment() {
  ApiClient* api = settings_.api();
  if (!api) co_return;
  // The token is kept so an account answer that arrives after a sign-out or a change of account is
  // dropped.
  const QString token = api->token();
  QPointer<BillingState> self(this);
  QPointer<ApiClient> client(api);
  // The ledger reload runs beside the account read and is not waited for.
  startDetached(loadCredits(0), QStringLiteral("reload the credits ledger"));
  // Kept before the read: the settings may close meanwhile, and the workspace still hears of it.
  const auto onPlanChanged = settings_.context().onPlanChanged;
  try {
    const Json me = co_await api->request(QStringLiteral("/api/v1/me"));
    if (!client || client->token() != token) co_return;
    // A missing or null plan shows "未开通" and a missing or null balance shows "—".
    const QString plan = me.is_object() && me.contains("plan_name") && !me["plan_name"].is_null()
                             ? plainText(me["plan_name"])
                             : QStringLiteral("未开通");
    const QString balance = me.is_object() && me.contains("credit_balance") && !me["credit_balance"].is_null()
                                ? plainText(me["credit_balance"])
                                : QStringLiteral("—");
    // The workspace hook runs even when the settings closed during the read; only the page state
    // update needs them open.
    if (onPlanChanged) onPlanChanged(plan, balance);
    if (self && self->settings_.isOpen()) {
      self->refreshedPlanName = plan;
      emit self->changed();
    }
  } catch (const std::exception&) {
    // Failures are shown only while the settings are open and are otherwise dropped.
    if (self && self->settings_.isOpen()) {
      self->settings_.showError(serviceMessageOr(QStringLiteral("账户信息刷新失败")));
    }
  }
}

// Reads the orders, then the account, one after the other. A failure of either, or an orders
// answer that is not a list, throws to the caller. The list is returned only after the plan name
// is updated and ledger page 0 has reloaded, so the page behind the list is current when it opens.
QCoro::Task<Json> BillingState::fetchOrders() {
  ApiClient* api = settings_.api();
  QPointer<BillingState> self(this);
  const Json orders = co_await api->request(QStringLiteral("/api/v1/store/orders"));
  if (!orders.is_array()) throw ResponseFormatError("the orders are not a list");
  const Json me = co_await api->request(QStringLiteral("/api/v1/me"));
  if (!self || !settings_.isOpen()) co_return orders;
  refreshedPlanName = me.is_object() && me.contains("plan_name") && !me["plan_name"].is_null() ? plainText(me["plan_name"])
                                                                                                : QStringLiteral("未开通");
  emit changed();
  co_await loadCredits(0);
  co_return orders;
}

}  // namespace halvex
