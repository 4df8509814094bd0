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

// The status line and elapsed seconds of a reply in progress.
class ReplyProgressView : public QWidget {
 public:
  explicit ReplyProgressView(QWidget* parent = nullptr);
  void setProgress(const QString& status, const std::optional<QElapsedTimer>& stopwatch, bool trailing);
  QString elapsedText() const;
  QString statusText() const;

 private:
  void showElapsed();

  QLabel* elapsed_ = nullptr;
  QWidget* gap_ = nullptr;
  QWidget* statusRow_ = nullptr;
  message_parts::ElidedLabel* status_ = nullptr;
  class AppIcon* icon_ = nullptr;
  std::optional<QElapsedTimer> stopwatch_;
  QTimer ticker_;
};

// The activity lines of a stored reply without tool steps, folded under one header.
class ActivityPanelView : public QWidget {
  Q_OBJECT

 public:
  ActivityPanelView(std::vector<ActivityStep> steps, QWidget* parent = nullptr);
  QString headerText() const { return header_; }
  bool isExpanded() const { return expanded_; }
  void toggle();

 signals:
  void toggled();

 private:
  void build();

  std::vector<ActivityStep> steps_;
  QString header_;
  bool expanded_ = false;
};

// An image attachment: its bytes, or loaded by id; data that is no image shows the name.
class AttachmentImage : public QLabel {
 public:
  AttachmentImage(QString name, QWidget* parent = nullptr);
  void setBytes(const QByteArray& bytes);
  void load(std::function<QCoro::Task<QByteArray>(QString id)> loader, QString id);

 private:
  QString name_;
};

struct TraceRowActions {
  std::function<void()> onToggle;              // shows or hides the step's child steps
  std::function<void(const Json& step)> onOpen;  // opens a step's changes
};

// The view of one trace item; ENTRY is the shell entry of shell transcripts and command rows.
QWidget* traceRow(const TraceItem& item, const ShellEntry* entry, TraceRowActions actions, const QWidget* context,
                  QWidget* parent);

// "1.5s" from 1000 ms on, else "999ms".
QString stepDurationText(qint64 milliseconds);
// The state label of a tool step ("执行中", "已完成", ...).
QString stepStateLabel(const QString& state);

}  // namespace halvex
