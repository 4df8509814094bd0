#pragma once

// The working-trace parts a chat message places in and around its reply: the progress of a
// running reply, the activity panel of a stored one, trace rows (tool steps, commands, searches,
// the compaction note) and attachment pictures. These are compact renderings of their own; the
// message decides where each goes.

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/features/chat/message/chat_message_model.h"

namespace halvex {

namespace message_parts {
class ElidedLabel;
}

class ActivityStatusLine;

// The status line and elapsed seconds of a reply in progress.
class ReplyProgressView : public QWidget {
 public:
  explicit ReplyProgressView(QWidget* parent = nullptr);
  void setProgress(const QString& status, const std::optional<QElapsedTimer>& stopwatch, bool trailing);
  QString elapsedText() const;
  QString statusText() const;
  QString statusIcon() const;
  bool isSweeping() const;
  bool isTicking() const { return ticker_.isActive(); }

 private:
  void showElapsed();

  QLabel* elapsed_ = nullptr;
  QWidget* gap_ = nullptr;
  ActivityStatusLine* status_ = nullptr;
  std::optional<QElapsedTimer> stopwatch_;
  QTimer ticker_;
};

// "读取文件 a.txt" for a record of the activity panel; a failed step shows its result without
// the failure message.
QString activityRecordText(const ActivityStep& step);
// The activity lines in runs: a step with a path joins the run of path steps of its title before it.
std::vector<std::vector<ActivityStep>> activityGroups(const std::vector<ActivityStep>& steps);

// One activity line; a failed one opens to its failure message.
class ActivityRecordView : public QWidget {
 public:
  ActivityRecordView(ActivityStep step, QWidget* parent = nullptr);
  bool isExpanded() const { return expanded_; }
  void toggle();

 private:
  ActivityStep step_;
  bool expanded_ = false;
  class AppIcon* chevron_ = nullptr;
  QLabel* detail_ = nullptr;
};

// The activity lines of a stored reply without tool steps, folded under one header.
class ActivityPanelView : public QWidget {
  Q_OBJECT

 public:
  ActivityPanelView(std::vector<ActivityStep> steps, QWidget* parent = nullptr);
  QString headerText() const { return header_; }
  bool isExpanded() const { return expanded_; }
  void toggle();
  void setHovered(bool hovered);

 signals:
  void toggled();

 private:
  void buildList();
  void showState();

  std::vector<ActivityStep> steps_;
  std::vector<std::pair<QString, int>> paths_;
  QString header_;
  bool expanded_ = false;
  bool hovered_ = false;
  message_parts::ElidedLabel* headerLabel_ = nullptr;
  class AppIcon* chevron_ = nullptr;
  QWidget* list_ = nullptr;
};

struct TraceRowActions {
  std::function<void()> onToggle;              // shows or hides the step's child steps
  std::function<void(const Json& step)> onOpen;  // opens a step's changes
};

// The row of one tool step (or the compaction note).
QWidget* traceRow(const TraceItem& item, TraceRowActions actions, const QWidget* context,
                  QWidget* parent);

// "1.5s" from 1000 ms on, else "999ms".
QString stepDurationText(qint64 milliseconds);
// The state label of a tool step ("执行中", "已完成", ...).
QString stepStateLabel(const QString& state);

}  // namespace halvex
