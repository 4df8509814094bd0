/*
 * Keeps the schedules section's data (tasks, presets, skills, selection, filters, run results) and
 * drives every service call through calls_, emitting changed() after each step so the page can
 * redraw. start() opens the section and begins periodic reloads, and close() stops them. Writing
 * actions go through action(), which lets only one run at a time behind busy_ and reloads the list
 * afterwards. Each coroutine captures current() before awaiting and drops its answer if close() or
 * reset() has since advanced the generation. Dialogs are reached only through the screens
 * callbacks, and each one is skipped when it is unset.
 */
#include "app/features/schedules/scheduled_tasks_state.h"

#include <QPointer>
#include <algorithm>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"

namespace halvex {

using namespace scheduled_tasks;

// The reload timer is only configured here; it first runs when start() is called. A token change
// clears everything, then loads again only while the section is open and a token is present.
ScheduledTasksState::ScheduledTasksState(ApiClient& api, std::function<std::vector<Json>()> models,
                                         std::function<QString()> defaultModel,
                                         std::chrono::milliseconds reloadPeriod, QObject* parent)
    : QObject(parent), api_(api), calls_(api), models_(std::move(models)), defaultModel_(std::move(defaultModel)) {
  reload_.setInterval(reloadPeriod);
  // Ticks cannot pile up: load() returns at once while another load is in flight or the section is
  // closed.
  connect(&reload_, &QTimer::timeout, this, [this] { startDetached(load(), QStringLiteral("reload the scheduled tasks")); });
  // A new token is another sign-in: nothing of the old one's lists, selection or answers stays.
  connect(&api_, &ApiClient::tokenChanged, this, [this] {
    reset();
    if (open_ && !api_.token().isEmpty()) startDetached(load(), QStringLiteral("load the scheduled tasks"));
  });
}

ScheduledTasksState::~ScheduledTasksState() = default;

// Calling start() twice is harmless, because the second call returns before restarting the timer
// or loading.
void ScheduledTasksState::start() {
  if (open_) return;
  open_ = true;
  reload_.start();
  startDetached(load(), QStringLiteral("load the scheduled tasks"));
}

// The lists stay as they are for the next open; advancing the generation makes answers still on
// their way get ignored.
void ScheduledTasksState::close() {
  open_ = false;
  reload_.stop();
  generation_.advance();
}

// The generation is advanced before anything is cleared, so coroutines still awaiting see
// themselves as stale and do not write into the emptied state.
void ScheduledTasksState::reset() {
  generation_.advance();
  tasks_.clear();
  presets_.clear();
  skills_.clear();
  errorText_.clear();
  selection_.clear();
  results_.reset();
  busy_ = loaded_ = batchMode_ = resultsShown_ = resultsFailed_ = false;
  searchShown = presetsShown = false;
  statusFilter = QStringLiteral("全部");
  repeatFilter.clear();
  searchText.clear();
  hoveredId.clear();
  emit changed();
}

// loading_ is the guard against overlapping loads. On failure the previous tasks_ and presets_ are
// kept and only errorText_ changes.
QCoro::Task<> ScheduledTasksState::load() {
  if (loading_ || !open_) co_return;
  loading_ = true;
  QPointer<ScheduledTasksState> self(this);
  const StillCurrent still = current();
  std::optional<TaskList> list;
  QString failure;
  try {
    auto listed = calls_.list();
    list = co_await std::move(listed);
  } catch (...) {
    failure = serviceMessageOr(QStringLiteral("任务列表暂时无法加载"));
  }
  // If the object was destroyed while waiting, nothing is touched, not even loading_.
  if (!self) co_return;
  loading_ = false;
  if (!still) {
    // The answer belonged to an earlier sign-in; the present one loads now.
    if (open_) {
      // loading_ was cleared just above, so this nested load is not rejected by the guard.
      auto again = load();
      co_await std::move(again);
    }
    co_return;
  }
  if (list) {
    tasks_ = std::move(list->tasks);
    presets_ = std::move(list->presets);
    loaded_ = true;
    errorText_.clear();
    // While the results view is open, it is refetched from the fresh list so it follows added or
    // deleted tasks.
    if (resultsShown_) startDetached(fetchResults(tasks_), QStringLiteral("collect the scheduled runs"));
  } else {
    errorText_ = failure;
  }
  emit changed();
}

// changed() is emitted before the operation so the page can show the busy state. A failure is
// reported through screens.showMessage, and the list is reloaded in every case that is still
// current.
QCoro::Task<> ScheduledTasksState::action(std::function<QCoro::Task<>()> operation) {
  if (busy_ || !open_) co_return;
  busy_ = true;
  emit changed();
  QPointer<ScheduledTasksState> self(this);
  const StillCurrent still = current();
  QString failure;
  bool failed = false;
  try {
    auto running = operation();
    co_await std::move(running);
  } catch (...) {
    failed = true;
    failure = serviceMessageOr(QStringLiteral("操作失败，请重试"));
  }
  // A stale call leaves busy_ alone; reset() has already cleared it for the new sign-in.
  if (!self || !still) co_return;
  if (failed && screens.showMessage) screens.showMessage(failure);
  busy_ = false;
  emit changed();
  auto reload = load();
  co_await std::move(reload);
}

// Any key other than "delete" or "run" means a switch; only "enable" turns the task on, and every
// other key turns it off.
QCoro::Task<> ScheduledTasksState::sendChange(QString id, QString key) {
  if (key == QLatin1String("delete")) {
    auto sent = calls_.remove(id);
    co_await std::move(sent);
  } else if (key == QLatin1String("run")) {
    auto sent = calls_.runNow(id);
    co_await std::move(sent);
  } else {
    auto sent = calls_.setEnabled(id, key == QLatin1String("enable"));
    co_await std::move(sent);
  }
}

// A delete needs the confirmation dialog. With no dialog set, or if the user declines, nothing is
// sent.
QCoro::Task<> ScheduledTasksState::change(QStringList ids, QString key) {
  if (ids.isEmpty() || busy_) co_return;
  QPointer<ScheduledTasksState> self(this);
  const StillCurrent still = current();
  if (key == QLatin1String("delete")) {
    if (!screens.confirmDelete) co_return;
    auto asked = screens.confirmDelete(int(ids.size()));
    const bool confirmed = co_await std::move(asked);
    if (!self || !still || !confirmed) co_return;
  }
  // Built apart from the co_await: GCC 12 destroys a temporary of a co_await expression twice.
  std::function<QCoro::Task<>()> operation = [this, ids, key, still]() -> QCoro::Task<> {
    QPointer<ScheduledTasksState> self(this);
    // One request at a time, in order; the first failure ends the batch, and the ids not yet
    // sent stay selected for another try.
    for (const QString& id : ids) {
      auto sent = sendChange(id, key);
      co_await std::move(sent);
      if (!self || !still) co_return;
      // An id leaves the selection only after its request succeeded, so a failure keeps the unsent
      // ids selected.
      selection_.removeAll(id);
      emit changed();
    }
  };
  auto running = action(std::move(operation));
  co_await std::move(running);
}

// The history dialog is awaited inside the action, so busy_ stays set until the dialog closes.
QCoro::Task<> ScheduledTasksState::history(Json task) {
  std::function<QCoro::Task<>()> operation = [this, task]() -> QCoro::Task<> {
    QPointer<ScheduledTasksState> self(this);
    const StillCurrent still = current();
    auto fetched = calls_.runs(taskId(task));
    std::vector<Json> runs = co_await std::move(fetched);
    if (!self || !still || !screens.showHistory) co_return;
    auto shown = screens.showHistory(std::move(runs));
    co_await std::move(shown);
  };
  auto running = action(std::move(operation));
  co_await std::move(running);
}

// The skills are fetched before the editor opens. An existing task wins over a preset. An empty
// answer from the editor saves nothing; otherwise the task is updated, or a new one is created
// when no task was given.
QCoro::Task<> ScheduledTasksState::edit(std::optional<Json> task, std::optional<Json> preset) {
  std::function<QCoro::Task<>()> operation = [this, task, preset]() -> QCoro::Task<> {
    QPointer<ScheduledTasksState> self(this);
    const StillCurrent still = current();
    auto fetched = calls_.skills();
    std::vector<Json> skills = co_await std::move(fetched);
    if (!self || !still) co_return;
    skills_ = std::move(skills);
    if (!screens.openEditor) co_return;
    ScheduledTaskEditorRequest request;
    if (task) {
      request.spec = specOf(*task);
    } else if (preset) {
      request.spec = specOf(*preset);
    }
    request.editing = task.has_value();
    request.baseUrl = api_.baseUrl();
    request.skills = skills_;
    request.models = models_ ? models_() : std::vector<Json>{};
    request.defaultModel = defaultModel_ ? defaultModel_() : QString();
    auto editing = screens.openEditor(std::move(request));
    const std::optional<Json> spec = co_await std::move(editing);
    if (!self || !still || !spec) co_return;
    auto saved = task ? calls_.update(taskId(*task), *spec) : calls_.create(*spec);
    co_await std::move(saved);
  };
  auto running = action(std::move(operation));
  co_await std::move(running);
}

void ScheduledTasksState::showResults(bool shown) {
  resultsShown_ = shown;
  if (shown) startDetached(fetchResults(tasks_), QStringLiteral("collect the scheduled runs"));
  emit changed();
}

// The tasks are fetched one after another. resultsFetch_ lets only the newest fetch publish; for
// example, if fetch 1 ends after fetch 2 began, 1 != 2 and its runs are dropped. On failure
// results_ stays empty and resultsFailed_ is set.
QCoro::Task<> ScheduledTasksState::fetchResults(std::vector<Json> tasks) {
  QPointer<ScheduledTasksState> self(this);
  const StillCurrent still = current();
  const quint64 fetch = ++resultsFetch_;
  results_.reset();
  resultsFailed_ = false;
  emit changed();
  std::vector<Json> collected;
  bool failed = false;
  for (const Json& task : tasks) {
    if (!self || !still || !resultsShown_) break;
    try {
      auto fetched = calls_.runs(taskId(task));
      std::vector<Json> runs = co_await std::move(fetched);
      if (!self || !still) co_return;
      for (Json& run : runs) {
        // Each run is tagged with its task's title and conversation so the combined view can label
        // it and open the chat.
        run["title"] = specOf(task).value("title", Json(""));
        run["conversation"] = task.value("conversation_id", Json(nullptr));
        collected.push_back(std::move(run));
      }
    } catch (...) {
      // Shown as the view's retry line; the lists of the page stay as they are.
      failed = true;
      break;
    }
  }
  if (!self || !still || fetch != resultsFetch_) co_return;
  // The newest finish comes first, and the stable sort keeps task order among equal times.
  std::stable_sort(collected.begin(), collected.end(), [](const Json& a, const Json& b) {
    return *instant(jsonTextOrEmpty(a, "finished_at")) > *instant(jsonTextOrEmpty(b, "finished_at"));
  });
  resultsFailed_ = failed;
  if (!failed) results_ = std::move(collected);
  emit changed();
}

// A task must pass all three filters in turn: status, exact repeat value, then a case-insensitive
// substring match over title and prompt (searching "Daily" matches the title "daily report").
std::vector<Json> ScheduledTasksState::shownTasks() const {
  std::vector<Json> shown;
  const QString search = searchText.toLower();
  for (const Json& task : tasks_) {
    const bool enabled = isEnabled(task);
    if (statusFilter == QStringLiteral("进行中") && !enabled) continue;
    if (statusFilter == QStringLiteral("已暂停") && enabled) continue;
    const Json& spec = specOf(task);
    if (!repeatFilter.isEmpty() && specText(spec, "repeat") != repeatFilter) continue;
    const QString haystack = (specText(spec, "title") + QLatin1Char(' ') + specText(spec, "prompt")).toLower();
    if (!search.isEmpty() && !haystack.contains(search)) continue;
    shown.push_back(task);
  }
  return shown;
}

// Counts all loaded tasks, not only those shown.
int ScheduledTasksState::enabledCount() const {
  return int(std::count_if(tasks_.begin(), tasks_.end(), [](const Json& task) { return isEnabled(task); }));
}

void ScheduledTasksState::toggleSelected(const QString& id) {
  // removeAll returns 0 when the id was absent, so the same call both adds and removes.
  if (!selection_.removeAll(id)) selection_.append(id);
  emit changed();
}

// Only visible tasks are added; earlier selections are kept and no id is added twice.
void ScheduledTasksState::selectAllShown() {
  for (const Json& task : shownTasks()) {
    const QString id = taskId(task);
    if (!selection_.contains(id)) selection_.append(id);
  }
  emit changed();
}

void ScheduledTasksState::setBatchMode(bool on) {
  batchMode_ = on;
  // Both entering and leaving batch mode clear the selection.
  selection_.clear();
  emit changed();
}

void ScheduledTasksState::toggleSearch() {
  searchShown = !searchShown;
  // The text is cleared on both showing and hiding, so a hidden field never keeps filtering.
  searchText.clear();
  emit changed();
}

}  // namespace halvex
