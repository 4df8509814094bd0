/*
 * Drives the expert market's data: the active flag and a timer start catalogue loads, each load
 * takes a new generation, and only the newest answer writes the experts or the error. Every setter
 * that changes what is shown emits changed() so the page rereads. The filtered views are computed
 * on demand from experts_: baseList narrows to the current mine tab, categories and
 * categoryPreview read that base, and shownExperts adds the category, the search query and the
 * sort order.
 */
#include "app/features/markets/expert_marketplace_state.h"

#include <QDebug>
#include <algorithm>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/async/detached.h"

namespace halvex {

namespace {

// Fifteen seconds between timer-driven refreshes; the timer runs only while the state is active.
constexpr std::chrono::milliseconds kExpertRefreshPeriod{15000};

// The profile texts the page reads; one of another type fails the load here rather than a paint.
void checkReadableProfile(const ExpertProfile& expert) {
  // Each read throws ResponseFormatError when the value is present but not text, so one ill-typed
  // expert fails the whole load, where load catches it, rather than a later paint.
  for (const char* key : {"name", "avatar", "author", "description", "category", "tags", "version", "examples"}) {
    expert.field(key);
  }
}

}  // namespace

ExpertMarketplaceState::ExpertMarketplaceState(ApiClient* api, QObject* parent) : QObject(parent), api_(api) {
  timer_.setInterval(kExpertRefreshPeriod);
  // A tick is skipped while a load runs, so a slow service does not pile up requests.
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (!loading_) startDetached(load(true), QStringLiteral("expert catalogue"));
  });
}

void ExpertMarketplaceState::setActive(bool active) {
  // A repeated value does nothing, so the timer is not restarted and no extra load is sent.
  if (active == active_) return;
  active_ = active;
  syncActivity();
}

void ExpertMarketplaceState::syncActivity() {
  timer_.stop();
  if (!active_) return;
  // Becoming active loads at once as a refresh, keeping any list already shown, then starts the
  // periodic timer.
  startDetached(load(true), QStringLiteral("expert catalogue"));
  timer_.start();
}

QCoro::Task<> ExpertMarketplaceState::load(bool refresh) {
  // The coroutine can outlive the state; self turns null if the state is destroyed during the
  // await, and every access after the await goes through it.
  QPointer<ExpertMarketplaceState> self(this);
  // Example: loads 4 and 5 overlap and load 4 answers last; its generation 4 differs from 5, so
  // its answer is dropped and loading_ stays true until load 5 ends.
  const int generation = ++generation_;
  loading_ = true;
  error_.clear();
  // A full load, as showMine starts, empties the list so the other mode's experts are not shown
  // while the new list loads.
  if (!refresh) experts_.clear();
  emit changed();
  const QString path = mine_ ? QStringLiteral("/api/v1/me/experts") : QStringLiteral("/api/v1/catalog/experts");
  std::optional<std::vector<ExpertProfile>> loaded;
  QString failure;
  try {
    // A missing client becomes a failure in the catch below, like an unreadable answer.
    if (!api_) throw ResponseFormatError("no service client");
    auto request = api_->request(path);
    const Json data = co_await std::move(request);
    std::vector<ExpertProfile> experts = decodeExpertCatalogue(data);
    for (const ExpertProfile& expert : experts) checkReadableProfile(expert);
    loaded = std::move(experts);
  } catch (const ApiFailure& apiFailure) {
    // A service failure shows its own message; any other exception, such as a bad format or an
    // ill-typed field, is logged and shown as a fixed text.
    failure = apiFailure.message();
  } catch (const std::exception& other) {
    qInfo() << "the expert catalogue could not be read:" << other.what();
    failure = QStringLiteral("专家目录暂时无法加载");
  }
  // An answer of an older load, or one for a closed page, changes nothing.
  if (!self || self->generation_ != generation) co_return;
  // On success the list is replaced and error_ stays cleared; on failure the previous experts
  // remain only if this was a refresh.
  if (loaded) {
    self->experts_ = std::move(*loaded);
  } else {
    self->error_ = failure;
  }
  self->loading_ = false;
  emit self->changed();
}

void ExpertMarketplaceState::showMine(bool mine) {
  // Switching between catalogue and own experts resets the search, its open state and the
  // category, then loads without refresh.
  mine_ = mine;
  searchOpen_ = false;
  category_.clear();
  search_.clear();
  startDetached(load(), QStringLiteral("expert catalogue"));
}

void ExpertMarketplaceState::setSearchText(const QString& text) {
  if (text == search_) return;
  search_ = text;
  emit changed();
}

void ExpertMarketplaceState::toggleSearch() {
  searchOpen_ = !searchOpen_;
  if (!searchOpen_) search_.clear();
  emit changed();
}

void ExpertMarketplaceState::setSortOrder(const QString& order) {
  // Only the three known orders are taken; any other text is ignored without a signal.
  if (!kSortOrders.contains(order)) return;
  sort_ = order;
  emit changed();
}

void ExpertMarketplaceState::setCategory(const QString& category) {
  category_ = category;
  emit changed();
}

void ExpertMarketplaceState::setMineTab(const QString& tab) {
  if (tab != kCreatedTab && tab != kPurchasedTab) return;
  mineTab_ = tab;
  emit changed();
}

std::vector<const ExpertProfile*> ExpertMarketplaceState::baseList() const {
  std::vector<const ExpertProfile*> base;
  for (const ExpertProfile& expert : experts_) {
    // In mine mode only experts flagged for the current tab count; in catalogue mode every expert
    // does.
    if (mine_ && !(mineTab_ == kCreatedTab ? expert.created() : expert.purchased())) continue;
    base.push_back(&expert);
  }
  return base;
}

QStringList ExpertMarketplaceState::categories() const {
  QStringList categories;
  for (const ExpertProfile* expert : baseList()) {
    const QString category = expert->field("category");
    // Categories keep first-seen order; experts without a category add one empty entry.
    if (!categories.contains(category)) categories.push_back(category);
  }
  return categories;
}

std::vector<const ExpertProfile*> ExpertMarketplaceState::shownExperts() const {
  const QString wanted = query();
  std::vector<const ExpertProfile*> shown;
  for (const ExpertProfile* expert : baseList()) {
    if (!category_.isEmpty() && expert->field("category") != category_) continue;
    // The query, already trimmed and lower-cased, matches case-insensitively against name,
    // description and the raw tags text joined by spaces.
    const QString text = (expert->name() + QLatin1Char(' ') + expert->field("description") + QLatin1Char(' ') +
                          expert->field("tags"))
                             .toLower();
    if (!wanted.isEmpty() && !text.contains(wanted)) continue;
    shown.push_back(expert);
  }
  // Index 0 keeps the service's order; 1 sorts by uses descending, 2 by createdAt compared as text
  // descending. stable_sort keeps the service's order among ties.
  if (sort_ == kSortOrders[1]) {
    std::stable_sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->uses() > b->uses(); });
  } else if (sort_ == kSortOrders[2]) {
    std::stable_sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->createdAt() > b->createdAt(); });
  }
  return shown;
}

std::vector<const ExpertProfile*> ExpertMarketplaceState::categoryPreview(const QString& category) const {
  std::vector<const ExpertProfile*> preview;
  for (const ExpertProfile* expert : baseList()) {
    if (expert->field("category") != category) continue;
    preview.push_back(expert);
    if (preview.size() == 3) break;
  }
  return preview;
}

QString ExpertMarketplaceState::emptyText() const {
  // A search takes priority over the mine tab, which takes priority over a category filter.
  if (!query().isEmpty()) return QStringLiteral("没有找到匹配的专家");
  if (mine_) return mineTab_ == kCreatedTab ? QStringLiteral("还没有创建任何专家") : QStringLiteral("还没有购买任何专家");
  if (!category_.isEmpty()) return QStringLiteral("暂无符合条件的专家");
  return QStringLiteral("暂无已上架的专家");
}

}  // namespace halvex
