/*
 * Drives the message centre's data. loadPage and open each hand a request coroutine to load. load
 * raises the loading flag, checks the sign-in, emits changed at both ends and turns an ApiFailure
 * or a malformed answer into error_. The token seen at the first load is kept in session_ and
 * compared before each request and again when its answer arrives. toggle and back sit on top and
 * choose between reading a row and collapsing it.
 */
#include "app/features/announcements/announcement_feed.h"

#include <QDateTime>
#include <QPointer>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/async/detached.h"

namespace halvex {

namespace {

const QString kSessionChanged = QStringLiteral("登录已变更，请重新打开公告");
// A page or read answer that is not what the service promises is a failure, not an empty list.
const QString kLoadFailure = QStringLiteral("公告加载失败，请重试");

// Turns a row's id into path text: a string as it is, an integer in decimal, any other number as
// its JSON text (2.5 gives "2.5"), and anything else gives an empty string.
QString idText(const Json& id) {
  if (id.is_string()) return QString::fromStdString(id.get<std::string>());
  if (id.is_number_integer()) return QString::number(id.get<int64_t>());
  if (id.is_number()) return QString::fromStdString(id.dump());
  return {};
}

}  // namespace

AnnouncementFeed::AnnouncementFeed(ApiClient* api, std::function<QCoro::Task<>()> onRead, QObject* parent)
    : QObject(parent), api_(api), onRead_(std::move(onRead)) {}

// Advancing shown_ makes every StillCurrent taken by a request still in flight read false, so
// those requests skip their writes.
AnnouncementFeed::~AnnouncementFeed() { shown_.advance(); }

// False when there is no client, no recorded session yet, or the client's token no longer equals
// the one recorded at the first load.
bool AnnouncementFeed::sameSession() const { return api_ && session_ && api_->token() == *session_; }

QCoro::Task<> AnnouncementFeed::load(std::function<QCoro::Task<>()> action) {
  // shown is tested after the await; once it reads false, this call leaves error_ and loading_ as
  // they are.
  StillCurrent shown(this, {&shown_});
  loading_ = true;
  error_.clear();
  emit changed();
  // The session is recorded only once. Later loads compare against it and never adopt a new token,
  // so after a sign-in change every load fails with the session-changed sentence, and an empty
  // token fails at once.
  if (!session_) session_ = api_ ? api_->token() : QString();
  try {
    if (session_->isEmpty() || !sameSession()) throw ApiFailure(kSessionChanged);
    // The action's own failures only surface when it is awaited, which is why they land in the
    // catches below.
    auto running = action();
    co_await std::move(running);
  } catch (const ApiFailure& failure) {
    if (shown) error_ = failure.message();
  } catch (const ResponseFormatError&) {
    if (shown) error_ = kLoadFailure;
  }
  if (!shown) co_return;
  loading_ = false;
  emit changed();
}

QCoro::Task<> AnnouncementFeed::loadPage(int page) {
  // Clearing the selection first means a read answer still on its way finds selected_ changed and
  // is dropped.
  selected_.reset();
  detail_.reset();
  requestedPage_ = page;
  QPointer<AnnouncementFeed> self(this);
  auto loading = load([self, page]() -> QCoro::Task<> {
    if (!self) co_return;
    StillCurrent shown(self, {&self->shown_});
    auto request = self->api_->request(QStringLiteral("/api/v1/announcements?page=") + QString::number(page));
    Json answer = co_await std::move(request);
    // An answer for another sign-in, or for a page already gone, is dropped without a word.
    if (!shown || !self->sameSession()) co_return;
    // Only object rows are kept: items [{…}, 3, null, {…}] keeps two rows. A missing or non-array
    // items throws, and load shows kLoadFailure.
    const auto rows = answer.is_object() ? answer.find("items") : answer.end();
    if (!answer.is_object() || rows == answer.end() || !rows->is_array()) {
      throw ResponseFormatError("the announcement page carries no items");
    }
    Json kept = Json::array();
    for (Json& row : *rows) {
      if (row.is_object()) kept.push_back(std::move(row));
    }
    self->items_ = std::move(kept);
    const auto more = answer.find("more");
    // Only a boolean true counts, so a missing key or the string "yes" means no further page.
    self->more_ = more != answer.end() && more->is_boolean() && more->get<bool>();
    // page_ moves only on success, so after a failure requestedPage_ differs from page_ and back()
    // reloads page_.
    self->page_ = page;
  });
  co_await std::move(loading);
}

QCoro::Task<> AnnouncementFeed::open(int index) {
  // An index outside the page is ignored without touching the loading state.
  if (index < 0 || index >= int(items_.size())) co_return;
  selected_ = index;
  detail_.reset();
  QPointer<AnnouncementFeed> self(this);
  // The id is read before awaiting, because items_ can be replaced while the request runs.
  const QString id = idText(items_[index].value("id", Json()));
  auto loading = load([self, index, id]() -> QCoro::Task<> {
    if (!self) co_return;
    StillCurrent shown(self, {&self->shown_});
    RequestOptions options;
    options.method = QStringLiteral("POST");
    auto request = self->api_->request(QStringLiteral("/api/v1/announcements/") + QUrl::toPercentEncoding(id) +
                                           QStringLiteral("/read"),
                                       std::move(options));
    Json answer = co_await std::move(request);
    if (!shown || !self->sameSession()) co_return;
    if (!answer.is_object()) throw ResponseFormatError("the read answer is no announcement");
    // The row may have moved on meanwhile only through a new page, which clears the selection.
    if (self->selected_ != index || index >= int(self->items_.size())) co_return;
    Json& row = self->items_[index];
    // The row takes the answer's title and time, but a body fills the preview only when the row
    // has none or a null one.
    if (answer.contains("title")) row["title"] = answer["title"];
    if (answer.contains("published_at")) row["published_at"] = answer["published_at"];
    if (!row.contains("preview") || row["preview"].is_null()) row["preview"] = answer.value("body", Json(""));
    row["unread"] = false;
    self->detail_ = std::move(answer);
    // Started detached, so a slow or failing badge refresh never holds the loading flag.
    if (self->onRead_) startDetached(self->onRead_(), QStringLiteral("refresh the announcement badge"));
  });
  co_await std::move(loading);
}

void AnnouncementFeed::back() {
  // Read before anything changes. A failed read is followed by reloading the page shown, and that
  // load clears the error line.
  const bool failed = !error_.isEmpty();
  selected_.reset();
  detail_.reset();
  emit changed();
  if (failed) startDetached(loadPage(page_), QStringLiteral("reload the announcements"));
}

void AnnouncementFeed::toggle(int index) {
  // Ignored while any load runs, so a second click cannot start a read over a pending one.
  if (loading_) return;
  if (selected_ == index) back();
  else startDetached(open(index), QStringLiteral("read an announcement"));
}

QString AnnouncementFeed::dateOf(const Json& announcement) {
  const auto at = announcement.is_object() ? announcement.find("published_at") : announcement.end();
  if (at == announcement.end() || !at->is_string()) return {};
  // Milliseconds may be present or absent. The day is taken in local time, so 2025-03-06T23:30:00Z
  // shows as 2025/03/07 at UTC+8.
  const QDateTime time = QDateTime::fromString(QString::fromStdString(at->get<std::string>()), Qt::ISODateWithMs);
  if (!time.isValid()) return {};
  const QDate day = time.toLocalTime().date();
  return QStringLiteral("%1/%2/%3").arg(day.year()).arg(day.month(), 2, 10, QLatin1Char('0')).arg(day.day(), 2, 10, QLatin1Char('0'));
}

bool AnnouncementFeed::isUnread(const Json& announcement) {
  const auto unread = announcement.is_object() ? announcement.find("unread") : announcement.end();
  // A 1 or the string "true" reads as already read.
  return unread != announcement.end() && unread->is_boolean() && unread->get<bool>();
}

}  // namespace halvex
