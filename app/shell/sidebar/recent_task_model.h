#pragma once

// RecentTaskModel: the recent conversations as the sidebar's list shows them, under their task
// groups (a heading per group, "未分组" before the tasks without one) and filtered by the inline
// search. It copies the state's list once per change and only where a record differs, so a
// repaint caused by a streaming reply costs one pass over the list and resets nothing; marks
// that change without the list (running, unread, selected) are asked for at paint time.

#include <QAbstractListModel>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/api/json.h"

namespace halvex {

class RecentTaskModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    TitleRole,
    PinnedRole,
    TimeRole,      // the relative time text, empty when the record has no readable time
    SelectedRole,  // the row of the visible (or loading) conversation
    RunningRole,
    UnreadRole,
    KindRole,      // a RowKind
    GroupRole,     // the group label of a heading row, or of the "暂无聊天" row under it
    IndentedRole,  // a task row inside a group
    GroupOpenRole, // a group heading whose rows are shown
  };

  enum class RowKind { Task, GroupHeading, GroupEmpty, UngroupedHeading };

  // The task groups the rows are arranged under. Without groups the list is flat.
  struct Grouping {
    std::vector<QString> groups;  // labels in group order
    std::function<std::optional<QString>(const QString& id)> groupOf;
    QSet<QString> collapsed;  // folded group labels
  };

  struct Marks {
    std::function<bool(const QString& id)> selected;
    std::function<bool(const QString& id)> running;
    std::function<bool(const QString& id)> unread;
  };

  explicit RecentTaskModel(QObject* parent = nullptr);

  void setMarks(Marks marks) { marks_ = std::move(marks); }
  void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
  // Takes TASKS in their order under GROUPING. Rows whose records are unchanged are kept as they are.
  void setTasks(const std::vector<Json>& tasks, Grouping grouping = {});
  // Keeps the records whose title or group label contains TEXT (trimmed, any case); a group
  // without kept records stays only when its label does.
  void setFilter(const QString& text);
  QString filter() const { return filter_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  RowKind kindAt(int row) const;
  // The group label of a heading row; empty for other rows.
  QString groupAt(int row) const;
  bool hasGroups() const { return !grouping_.groups.empty(); }
  // The record shown in ROW (a copy the operations may be handed); none outside the task rows.
  std::optional<Json> record(int row) const;
  QString idAt(int row) const;
  // The shown task row of ID, or -1.
  int rowOf(const QString& id) const;
  int totalCount() const { return static_cast<int>(entries_.size()); }
  // Whether any record of the whole list is running (the spinner's timer runs only then).
  bool anyRunning() const;

 private:
  struct Entry {
    Json record;
    QString id;
    QString title;
    QString titleKey;  // lower case, for the filter
    bool pinned = false;
    std::optional<QDateTime> moment;
  };
  struct Row {
    RowKind kind = RowKind::Task;
    int entry = -1;  // index into entries_ for a task row
    QString key;     // the task id, or the group label
    bool indented = false;
    bool open = false;
    bool operator==(const Row&) const = default;
  };
  static Entry entryOf(const Json& record);
  bool keepsTitle(const Entry& entry) const;
  std::vector<Row> shownRows() const;
  // Recomputes the rows: a reset when they differ, else a change of the CHANGED entries' rows.
  void relayout(const std::vector<int>& changed);
  const Row* rowAt(int row) const;

  std::vector<Entry> entries_;
  std::vector<Row> shown_;
  Grouping grouping_;
  QString filter_;
  QString filterKey_;
  Marks marks_;
  std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTimeUtc(); };
};

}  // namespace halvex
