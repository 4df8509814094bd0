#pragma once

// The service calls of the scheduled-task page and its editor. Each answer is checked before it
// is used (scheduled_task_records.h); a task's id enters its path as one percent-encoded segment,
// so an id the service sent can never reach another path.

#include <QString>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/features/schedules/scheduled_task_records.h"

namespace halvex {

class ApiClient;

class ScheduledTaskCalls {
 public:
  explicit ScheduledTaskCalls(ApiClient& api) : api_(api) {}

  QCoro::Task<scheduled_tasks::TaskList> list();
  QCoro::Task<std::vector<Json>> runs(QString id);
  QCoro::Task<> create(Json spec);
  QCoro::Task<> update(QString id, Json spec);
  QCoro::Task<> remove(QString id);
  QCoro::Task<> runNow(QString id);
  QCoro::Task<> setEnabled(QString id, bool enabled);
  QCoro::Task<std::vector<Json>> skills();

  static QString taskPath(const QString& id);

 private:
  QCoro::Task<> send(QString path, QString method, std::optional<Json> body);

  ApiClient& api_;
};

}  // namespace halvex
