#pragma once

// ScheduledTasksState: everything the scheduled-task page holds and does, without widgets. It
// shows what the last list answer held (no store of its own), reloads every 15 s while the page
// lives and after every user operation, and runs one user operation at a time (the busy flag),
// whose requests go strictly one after the other. Loads never overlap. Answers that arrive after
// the page was closed, or after the account's token changed, are dropped.

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/async/still_current.h"
#include "app/features/schedules/scheduled_task_calls.h"

namespace halvex {

class ApiClient;

// What the editor is opened with.
struct ScheduledTaskEditorRequest {
  Json spec = Json::object();
  bool editing = false;
  QUrl baseUrl;
  std::vector<Json> skills;
  std::vector<Json> models;
  QString defaultModel;
};

// The dialogs and messages the page's view shows for the state.
struct ScheduledTasksScreens {
  // "删除定时任务？" for COUNT tasks; true when "删除" was chosen.
  std::function<QCoro::Task<bool>(int count)> confirmDelete;
  // The run-history dialog; ends when it closes.
  std::function<QCoro::Task<>(std::vector<Json> runs)> showHistory;
  // The editor; the finished spec, or none when it was closed without one.
  std::function<QCoro::Task<std::optional<Json>>(ScheduledTaskEditorRequest request)> openEditor;
  // The snack-bar message of a failed operation.
  std::function<void(const QString& message)> showMessage;
};

class ScheduledTasksState : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kReloadPeriod{15000};

  // MODELS and DEFAULT_MODEL are read each time the editor opens.
  ScheduledTasksState(ApiClient& api, std::function<std::vector<Json>()> models,
                      std::function<QString()> defaultModel, std::chrono::milliseconds reloadPeriod = kReloadPeriod,
                      QObject* parent = nullptr);
  ~ScheduledTasksState() override;

  ScheduledTasksScreens screens;

  // The first load and the reload timer; close() ends both and drops every later answer.
  void start();
  void close();
  bool isOpen() const { return open_; }

  QCoro::Task<> load();
  QCoro::Task<> action(std::function<QCoro::Task<>()> operation);
  // KEY: "enable", "pause", "delete" or "run", applied to IDS in their order.
  QCoro::Task<> change(QStringList ids, QString key);
  QCoro::Task<> history(Json task);
  QCoro::Task<> edit(std::optional<Json> task, std::optional<Json> preset);
  // Shows or hides the results view; showing it starts collecting the runs of every task.
  void showResults(bool shown);

  // ---- what the page shows ----
  const std::vector<Json>& tasks() const { return tasks_; }
  const std::vector<Json>& presets() const { return presets_; }
  const std::vector<Json>& skills() const { return skills_; }
  std::vector<Json> shownTasks() const;
  int enabledCount() const;
  const QString& errorText() const { return errorText_; }
  bool isBusy() const { return busy_; }
  bool isLoaded() const { return loaded_; }
  bool isLoading() const { return loading_; }

  // The runs of all tasks, newest first, for the results view; none while it is collected.
  const std::optional<std::vector<Json>>& results() const { return results_; }
  bool resultsFailed() const { return resultsFailed_; }
  bool resultsShown() const { return resultsShown_; }

  // ---- the filters and the page's own switches ----
  QString statusFilter = QStringLiteral("全部");  // "全部", "进行中" or "已暂停"
  QString repeatFilter;                          // empty: every repeat value
  QString searchText;
  QString hoveredId;
  bool searchShown = false;
  bool presetsShown = false;
  const QStringList& selection() const { return selection_; }
  bool isSelected(const QString& id) const { return selection_.contains(id); }
  void toggleSelected(const QString& id);
  void selectAllShown();
  bool batchMode() const { return batchMode_; }
  void setBatchMode(bool on);
  void toggleSearch();
  void notifyChanged() { emit changed(); }

 signals:
  void changed();

 private:
  StillCurrent current() const { return StillCurrent(this, {&generation_}); }
  QCoro::Task<> fetchResults(std::vector<Json> tasks);
  QCoro::Task<> sendChange(QString id, QString key);
  void reset();

  ApiClient& api_;
  ScheduledTaskCalls calls_;
  std::function<std::vector<Json>()> models_;
  std::function<QString()> defaultModel_;
  QTimer reload_;
  Generation generation_;  // advanced when the page closes or the token changes
  bool open_ = false;

  std::vector<Json> tasks_;
  std::vector<Json> presets_;
  std::vector<Json> skills_;
  QString errorText_;
  QStringList selection_;
  bool busy_ = false;
  bool loaded_ = false;
  bool loading_ = false;
  bool batchMode_ = false;
  bool resultsShown_ = false;
  bool resultsFailed_ = false;
  quint64 resultsFetch_ = 0;
  std::optional<std::vector<Json>> results_;
};

}  // namespace halvex
