#pragma once

// The full-screen search over the recent tasks that the sidebar's drawer form opens (the wide
// sidebar searches inline): it filters the tasks by title and answers the chosen one, or nothing
// when the user goes back.

#include <QWidget>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace halvex {

class StyledButton;

// The tasks, in order, whose title contains the trimmed QUERY ignoring case (all for an empty one).
std::vector<Json> tasksMatching(const std::vector<Json>& tasks, const QString& query);

// Carries the page's answer to whoever waits for it; it outlives the page, which may go with its
// window before it answers.
class RecentTaskSearchAnswer : public QObject {
  Q_OBJECT

 signals:
  void ready(std::optional<Json> chosen);
};

class RecentTaskSearchPage : public QWidget {
  Q_OBJECT

 public:
  // Covers OVER (the window) until the user chooses or goes back.
  RecentTaskSearchPage(std::vector<Json> tasks, QWidget* over);
  ~RecentTaskSearchPage() override;

  // Shows the page over OVER and answers the chosen task; none when the user went back or the
  // window went away.
  static QCoro::Task<std::optional<Json>> choose(QWidget* over, std::vector<Json> tasks);

 signals:
  void finished(std::optional<Json> chosen);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refill();
  void finish(std::optional<Json> chosen);

  std::vector<Json> tasks_;
  std::vector<Json> shown_;
  QLineEdit* field_;
  StyledButton* clear_;
  QListWidget* list_;
  QLabel* empty_;
  bool finished_ = false;
};

}  // namespace halvex
