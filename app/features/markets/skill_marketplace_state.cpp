/*
 * Holds the skill marketplace page's state apart from its widgets. A catalogue is fetched from the
 * service and decoded off the UI thread. Search, category and sort choices are cached into lists
 * of catalogue indices, beside a rotating featured window and the page's layer flags. Install
 * changes go to the workspace through the Inputs callbacks. Each mutator updates its fields and
 * then emits changed(), the page's one notification. setActive drives syncRefresh, which loads
 * once and then every 15 s through the timer while the section is active. Any change to search,
 * sort, category or catalogue clears filtered_, and the next read of visibleSkills or gridSkills
 * rebuilds both lists.
 */
#include "app/features/markets/skill_marketplace_state.h"

#include <QDebug>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/async/detached.h"
#include "app/session/skill_download_reports.h"

namespace halvex {

namespace {

// Interval of the reload timer: 15000 ms is the 15 s refresh.
constexpr std::chrono::milliseconds kRefreshPeriod{15000};

// True when the array holds at least one object whose downloadCount member is present and not
// null; a non-array, or an array of non-objects, gives false.
bool carriesDownloadCount(const Json& data) {
  if (!data.is_array()) return false;
  for (const Json& element : data) {
    if (!element.is_object()) continue;
    const auto found = element.find("downloadCount");
    if (found != element.end() && !found->is_null()) return true;
  }
  return false;
}

// What the worker hands back: the decoded skills and their distinct categories in first-seen
// order.
struct DecodedCatalogue {
  std::vector<MarketplaceSkill> skills;
  QStringList categories;
};

// Collects each non-empty trimmed category once and skips the 推荐 label. Example: categories A, "",
// B, A, 推荐 give [A, B]. An exception from decodeSkillCatalogue leaves this function and is caught
// by the worker lambda in loadSkills.
DecodedCatalogue decodeCatalogue(const Json& data) {
  DecodedCatalogue decoded{decodeSkillCatalogue(data), {}};
  QSet<QString> seen;
  for (const MarketplaceSkill& skill : decoded.skills) {
    const QString& category = skill.trimmedCategory;
    if (category.isEmpty() || category == QStringLiteral("推荐") || seen.contains(category)) continue;
    seen.insert(category);
    decoded.categories.push_back(category);
  }
  return decoded;
}

}  // namespace

// The timer is connected here but only started by syncRefresh. openAtExperts lands on the experts
// layer instead of the narrow landing that landing_ defaults to.
SkillMarketplaceState::SkillMarketplaceState(Inputs inputs, bool openAtExperts, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)) {
  refresh_.setInterval(kRefreshPeriod);
  // Each tick starts a detached load; loadSkills returns at once while another is running, so
  // loads never overlap.
  connect(&refresh_, &QTimer::timeout, this, [this] { startDetached(loadSkills(), QStringLiteral("skill catalogue")); });
  if (openAtExperts) {
    experts_ = true;
    landing_ = false;
  }
}

// An equal map returns without emitting, so a page rebuild that hands back the same states emits
// nothing.
void SkillMarketplaceState::setInstalled(InstalledMap installed) {
  if (installed == installed_) return;
  installed_ = std::move(installed);
  emit changed();
}

SkillInstallState SkillMarketplaceState::installState(const QString& skillId) const {
  // A skill missing from the map reads as Absent.
  return installed_.value(skillId, SkillInstallState::Absent);
}

// Repeating the current value does nothing. On going inactive, the narrow layout resets to the
// landing with experts and the installed view hidden, and an open search is closed with its text
// cleared. Every real change ends in syncRefresh, which starts or stops loading to match.
void SkillMarketplaceState::setActive(bool active, bool narrow) {
  if (active == active_) return;
  const bool wasActive = active_;
  active_ = active;
  if (wasActive && !active) {
    if (narrow) {
      landing_ = true;
      experts_ = false;
      installedView_ = false;
    }
    if (searchOpen_) {
      searchOpen_ = false;
      setSearchText(QString());
    }
  }
  syncRefresh();
  emit changed();
}

// Stopping first means a reactivation restarts the 15 s count. When active, it loads at once
// rather than waiting for the first tick.
void SkillMarketplaceState::syncRefresh() {
  refresh_.stop();
  if (!active_) return;
  startDetached(loadSkills(), QStringLiteral("skill catalogue"));
  refresh_.start();
}

// loading_ is the single-flight guard. The request and the worker decode each suspend the
// coroutine, and the state may be destroyed meanwhile, so self is checked after every await. On
// success the catalogue and categories are swapped in whole and the filter cache goes stale. An
// ApiFailure keeps its own message; any other std::exception shows the fixed text. In both cases
// the last good catalogue stays. loading_ is cleared and changed() emitted at the end whenever the
// object still exists.
QCoro::Task<> SkillMarketplaceState::loadSkills() {
  if (loading_) co_return;
  QPointer<SkillMarketplaceState> self(this);
  QPointer<ApiClient> api = inputs_.api;
  loading_ = true;
  // Clearing the failure before the request hides an old error while a retry loads.
  failure_.clear();
  emit changed();
  try {
    if (!api) throw ResponseFormatError("no service client");
    auto request = api->request(QStringLiteral("/api/v1/catalog/skills"));
    Json data = co_await std::move(request);
    if (!self) co_return;
    if (!data.is_array()) throw ResponseFormatError("the skill catalogue must be a list");
    // The download-report feed starts only when the catalogue actually carries download counts.
    if (carriesDownloadCount(data)) startSkillDownloadReports(api, self->inputs_.accountId);
    // Decoded on a worker, whole before it replaces the list: a catalogue of thousands would
    // hold the UI thread past a frame, and one bad entry leaves the last good catalogue.
    // By pointer, as awaiting the future copies its result.
    auto decoding = QtConcurrent::run([data = std::move(data)]() -> std::shared_ptr<DecodedCatalogue> {
      try {
        return std::make_shared<DecodedCatalogue>(decodeCatalogue(data));
      } catch (const std::exception& failure) {
        qInfo() << "the skill catalogue could not be read:" << failure.what();
        return nullptr;
      }
    });
    std::shared_ptr<DecodedCatalogue> decoded = co_await std::move(decoding);
    if (!self) co_return;
    if (!decoded) throw ResponseFormatError("a catalogue skill could not be decoded");
    // The list it replaces (it refreshes every 15 s) is freed on a worker too.
    std::vector<MarketplaceSkill> replaced = std::exchange(self->catalogue_, std::move(decoded->skills));
    if (!replaced.empty()) QtConcurrent::run([replaced = std::move(replaced)] {});
    self->categories_ = std::move(decoded->categories);
    // Stored indices point into the old list, so the next visibleSkills or gridSkills call must
    // rebuild against the new one.
    self->filtered_ = false;
  } catch (const ApiFailure& failure) {
    if (self) self->failure_ = failure.message();
  } catch (const std::exception& failure) {
    qInfo() << "the skill catalogue could not be read:" << failure.what();
    if (self) self->failure_ = QStringLiteral("技能目录暂时无法加载");
  }
  if (!self) co_return;
  self->loading_ = false;
  emit self->changed();
}

void SkillMarketplaceState::setSearchText(const QString& text) {
  if (text == search_) return;
  search_ = text;
  filtered_ = false;
  emit changed();
}

// Only the four kSortOrders labels are accepted; any other text is ignored without a signal.
void SkillMarketplaceState::setSortOrder(const QString& order) {
  if (!kSortOrders.contains(order) || order == sort_) return;
  sort_ = order;
  filtered_ = false;
  emit changed();
}

std::optional<QString> SkillMarketplaceState::selectedCategory() const {
  // A category that left the catalogue is kept chosen, so it applies again if it comes back.
  if (category_ && categories_.contains(*category_)) return category_;
  return std::nullopt;
}

// The comparison goes through selectedCategory. A stored category missing from the current
// catalogue therefore counts as unselected, and pressing it selects it again.
void SkillMarketplaceState::pressCategory(const QString& category) {
  if (category.isEmpty() || selectedCategory() == category) {
    category_.reset();
  } else {
    category_ = category;
  }
  filtered_ = false;
  emit changed();
}

// Rebuilds the two cached index lists at most once per invalidation. It is const with mutable
// fields so that the getters can call it. visible_ keeps each catalogue index whose searchName or
// searchDescription contains the trimmed, lower-cased query, or every index when the query is
// empty. grid_ then keeps those of the selected category.
void SkillMarketplaceState::refilter() const {
  if (filtered_) return;
  filtered_ = true;
  visible_.clear();
  grid_.clear();
  const QString query = search_.trimmed().toLower();
  for (int index = 0; index < int(catalogue_.size()); ++index) {
    const MarketplaceSkill& skill = catalogue_[index];
    if (query.isEmpty() || skill.searchName.contains(query) || skill.searchDescription.contains(query)) {
      visible_.push_back(index);
    }
  }
  const std::optional<QString> category = selectedCategory();
  for (const int index : visible_) {
    if (!category || catalogue_[index].trimmedCategory == *category) grid_.push_back(index);
  }
  // Sort keys: a missing usage or download count becomes -1, so it falls after every present
  // count; the remaining orders sort by publish time.
  const auto key = [this](int index) -> qint64 {
    const MarketplaceSkill& skill = catalogue_[index];
    if (sort_ == kSortOrders[1]) return skill.usageCount.value_or(-1);
    if (sort_ == kSortOrders[2]) return skill.downloadCount.value_or(-1);
    return skill.publishedMillis();
  };
  // Every order but kSortOrders[0] sorts descending. stable_sort keeps catalogue order among ties,
  // and the first order keeps the catalogue's own order.
  if (sort_ != kSortOrders[0]) {
    std::stable_sort(grid_.begin(), grid_.end(), [&key](int a, int b) { return key(a) > key(b); });
  }
}

const std::vector<int>& SkillMarketplaceState::visibleSkills() const {
  refilter();
  return visible_;
}

const std::vector<int>& SkillMarketplaceState::gridSkills() const {
  refilter();
  return grid_;
}

// Returns up to three visible indices, starting at rotation_ and wrapping around; fewer than two
// are returned as they are. The double modulo keeps start in [0, count) even for a negative
// rotation_. Example: 5 visible with rotation_ 4 gives places 4, 0, 1.
std::vector<int> SkillMarketplaceState::featuredSkills() const {
  const std::vector<int>& visible = visibleSkills();
  if (visible.size() < 2) return visible;
  const int count = int(visible.size());
  const int start = ((rotation_ % count) + count) % count;
  std::vector<int> featured;
  for (int step = 0; step < std::min(3, count); ++step) featured.push_back(visible[(start + step) % count]);
  return featured;
}

// rotation_ only advances when more than three skills are visible; with three or fewer, the window
// already shows them all.
void SkillMarketplaceState::rotateFeatured() {
  if (!canRotateFeatured()) return;
  ++rotation_;
  emit changed();
}

void SkillMarketplaceState::showInstalledView(bool shown) {
  // Emits even when the value is unchanged.
  installedView_ = shown;
  emit changed();
}

void SkillMarketplaceState::showSkills() {
  experts_ = false;
  connectors_ = false;
  landing_ = false;
  emit changed();
}

void SkillMarketplaceState::showExperts() {
  connectors_ = false;
  experts_ = true;
  landing_ = false;
  emit changed();
}

void SkillMarketplaceState::showConnectors() {
  // Unlike showSkills and showExperts, experts_ and landing_ are left as they are.
  connectors_ = true;
  emit changed();
}

void SkillMarketplaceState::leaveExperts(bool narrow) {
  experts_ = false;
  if (narrow) landing_ = true;
  emit changed();
}

void SkillMarketplaceState::toggleSearch() {
  searchOpen_ = !searchOpen_;
  if (!searchOpen_) {
    search_.clear();
    filtered_ = false;
  }
  emit changed();
}

// Steps back one layer. The installed view closes first. Then, in the wide layout or from the
// narrow landing, the workspace's back callback leaves the market. Otherwise the narrow layout
// returns to its landing and closes the search.
void SkillMarketplaceState::backFromMarket(bool narrow) {
  if (installedView_) {
    installedView_ = false;
    emit changed();
    return;
  }
  if (!narrow || landing_) {
    if (inputs_.back) inputs_.back();
    return;
  }
  landing_ = true;
  searchOpen_ = false;
  search_.clear();
  filtered_ = false;
  emit changed();
}

// firstInstall is decided before the await, from the map as it stands: a skill absent from
// installed_ being set to Enabled. After a stored change, the installed notice appears only if the
// state still exists, is active and has the callback. Its try action is offered only for
// executable skills and captures copies plus a guarded pointer, so a press after the state is gone
// does nothing. Without the workspace callback it returns false and calls nothing.
QCoro::Task<bool> SkillMarketplaceState::changeInstallation(MarketplaceSkill skill, SkillInstallState state,
                                                            std::function<bool()> closeDetail) {
  QPointer<SkillMarketplaceState> self(this);
  const bool firstInstall = !installed_.contains(skill.id) && state == SkillInstallState::Enabled;
  if (!inputs_.changeSkillInstallation) co_return false;
  auto change = inputs_.changeSkillInstallation(skill.id, state);
  const bool stored = co_await std::move(change);
  if (stored && firstInstall && self && self->active_ && self->inputs_.showInstalled) {
    std::function<void()> onTry;
    if (skill.executable) {
      onTry = [self, skill, closeDetail] {
        if (self) self->tryFromNotice(skill, closeDetail);
      };
    }
    self->inputs_.showInstalled(skill.name, std::move(onTry));
  }
  co_return stored;
}

QCoro::Task<bool> SkillMarketplaceState::setInstalled(MarketplaceSkill skill, bool installed) {
  // Maps the flag onto Enabled or Absent, with no detail dialog to close.
  return changeInstallation(std::move(skill), installed ? SkillInstallState::Enabled : SkillInstallState::Absent);
}

void SkillMarketplaceState::tryFromNotice(const MarketplaceSkill& skill, const std::function<bool()>& closeDetail) {
  // Switched off or removed since the notice came: nothing to try.
  if (installState(skill.id) != SkillInstallState::Enabled) return;
  // When closing the detail dialog reports that it was open and on top, the dialog carries the try
  // result and nothing more runs here.
  if (closeDetail && closeDetail()) return;
  // Nothing is tried while something stands above the page.
  if (inputs_.isPageCurrent && !inputs_.isPageCurrent()) return;
  if (inputs_.tryInstalledSkill) inputs_.tryInstalledSkill(skill.composerReference());
}

}  // namespace halvex
