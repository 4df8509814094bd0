/*
 * Turns each scheduled-task operation into one request on the shared ApiClient. The reads await
 * the answer and pass it to a scheduled_tasks reader. The writes go through send, which sets only
 * the method and an optional body. Task paths come from taskPath: the collection path plus the id
 * passed through pathSegment.
 */
#include "app/features/schedules/scheduled_task_calls.h"

#include "app/core/api/api_client.h"
#include "app/core/api/service_paths.h"

namespace halvex {

namespace {
const QString kTasks = QStringLiteral("/api/v1/scheduled-tasks");
}

QString ScheduledTaskCalls::taskPath(const QString& id) { return kTasks + QLatin1Char('/') + pathSegment(id); }

QCoro::Task<scheduled_tasks::TaskList> ScheduledTaskCalls::list() {
  auto asked = api_.request(kTasks);
  const Json data = co_await std::move(asked);
  co_return scheduled_tasks::readTaskList(data);
}

QCoro::Task<std::vector<Json>> ScheduledTaskCalls::runs(QString id) {
  auto asked = api_.request(taskPath(id) + QStringLiteral("/runs"));
  const Json data = co_await std::move(asked);
  co_return scheduled_tasks::readRuns(data);
}

// The answer is awaited only so the returned task completes after the request does; its content is
// never read.
QCoro::Task<> ScheduledTaskCalls::send(QString path, QString method, std::optional<Json> body) {
  RequestOptions options;
  options.method = std::move(method);
  options.data = std::move(body);
  auto asked = api_.request(std::move(path), std::move(options));
  co_await std::move(asked);
}

// create, update, remove, runNow and setEnabled differ only in path, method and body, all handed
// to send.
QCoro::Task<> ScheduledTaskCalls::create(Json spec) { return send(kTasks, QStringLiteral("POST"), std::move(spec)); }

QCoro::Task<> ScheduledTaskCalls::update(QString id, Json spec) { return send(taskPath(id), QStringLiteral("PUT"), std::move(spec)); }

QCoro::Task<> ScheduledTaskCalls::remove(QString id) { return send(taskPath(id), QStringLiteral("DELETE"), std::nullopt); }

QCoro::Task<> ScheduledTaskCalls::runNow(QString id) {
  return send(taskPath(id) + QStringLiteral("/run"), QStringLiteral("POST"), std::nullopt);
}

QCoro::Task<> ScheduledTaskCalls::setEnabled(QString id, bool enabled) {
  // The body is a one-member object, {"enabled": true} or {"enabled": false}.
  return send(taskPath(id) + QStringLiteral("/enabled"), QStringLiteral("POST"), Json{{"enabled", enabled}});
}

QCoro::Task<std::vector<Json>> ScheduledTaskCalls::skills() {
  auto asked = api_.request(QStringLiteral("/api/v1/catalog/skills"));
  const Json data = co_await std::move(asked);
  co_return scheduled_tasks::rows(data);
}

}  // namespace halvex
