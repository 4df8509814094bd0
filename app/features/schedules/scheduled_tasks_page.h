#pragma once

// ScheduledTasksPage: the workspace's schedules section. Lists the account's scheduled tasks with
// their schedule and countdown, offers the service's presets, filters and searches, switches,
// runs, deletes (alone or several at once), shows run histories and, in the narrow layout (below
// 620 px), the results of every task. Its state lives in ScheduledTasksState; the page draws it and
// shows the dialogs the state asks for.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/core/api/json.h"
#include "app/features/schedules/scheduled_tasks_state.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace halvex {

class ApiClient;

struct ScheduledTasksPageLinks {
  std::function<void()> back;                            // returns to the chat section
  std::function<std::vector<Json>()> models;             // the model catalogue the workspace loaded
  std::function<QString()> defaultModel;                 // the workspace's present model choice
  std::function<void(const QString& conversationId)> openConversation;
};

class ScheduledTasksPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kNarrowBelow = 620;
  static constexpr int kCompactBelow = 680;

  ScheduledTasksPage(ApiClient& api, ScheduledTasksPageLinks links, QWidget* parent = nullptr,
                     std::chrono::milliseconds reloadPeriod = ScheduledTasksState::kReloadPeriod);
  ~ScheduledTasksPage() override;

  ScheduledTasksState& state() { return *state_; }
  bool isNarrow() const { return width() < kNarrowBelow; }
  bool isCompact() const { return width() < kCompactBelow; }
  // The snack-bar message shown now (empty when none).
  QString snackText() const;
  // The cards drawn now, top to bottom.
  std::vector<QWidget*> cards() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void scheduleRebuild();
  void rebuild();
  void rebuildHeader();
  void rebuildList();
  void rebuildResults();
  QWidget* taskCard(const Json& task, int width);
  QWidget* presetsSection(int contentWidth);
  QWidget* emptyState(const QString& icon, const QString& text);
  QToolButton* icon(const QString& name, const QString& tooltip, std::function<void()> action, QWidget* parent);
  void showSnack(const QString& message);
  void paintSurface(QWidget* content) const;
  void replaceContent(QWidget* content);
  int sideMargin() const { return isCompact() ? 16 : 26; }

  QCoro::Task<bool> confirmDelete(int count);
  QCoro::Task<> showHistory(std::vector<Json> runs);

  ScheduledTasksPageLinks links_;
  ScheduledTasksState* state_;
  QTimer rebuildTimer_;
  int layoutClass_ = -1;

  // The narrow layout's bar and view switch.
  QWidget* narrowBar_;
  QToolButton* narrowNew_;
  QPushButton* tasksSide_;
  QPushButton* resultsSide_;
  QWidget* viewSwitch_;
  // The header row, the search field, the error line, the chips and the batch row.
  QWidget* header_;
  QLabel* title_;
  QToolButton* searchButton_;
  QToolButton* filterButton_;
  QPushButton* batchButton_;
  QPushButton* newButton_;
  QToolButton* presetsButton_;
  QLineEdit* search_;
  QPushButton* errorLine_;
  QWidget* chips_;
  std::vector<QPushButton*> chipButtons_;
  QWidget* batchRow_;
  QPushButton* selectAll_;
  std::vector<QPushButton*> batchButtons_;
  // The list (cards, empty state, presets) or the results, rebuilt on every change.
  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
  QLabel* snack_;
  QTimer snackTimer_;
};

// Registers the page as the workspace's schedules section.
void registerScheduledTasksPage();

}  // namespace halvex
