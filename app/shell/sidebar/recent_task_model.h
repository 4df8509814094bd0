#pragma once

// RecentTaskModel: the recent conversations as the sidebar's list shows them, filtered by the
// inline search. It copies the state's list once per change and only where a record differs, so
// a repaint caused by a streaming reply costs one pass over the list and resets nothing; marks
// that change without the list (running, unread, selected) are asked for at paint time.

#include <QAbstractListModel>
#include <QDateTime>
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
  };

  struct Marks {
    std::function<bool(const QString& id)> selected;
    std::function<bool(const QString& id)> running;
    std::function<bool(const QString& id)> unread;
  };

  explicit RecentTaskModel(QObject* parent = nullptr);

  void setMarks(Marks marks) { marks_ = std::move(marks); }
  void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
  // Takes TASKS in their order. Rows whose records are unchanged are kept as they are.
  void setTasks(const std::vector<Json>& tasks);
  // Keeps the records whose title contains TEXT (trimmed, any case).
  void setFilter(const QString& text);
  QString filter() const { return filter_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // The record shown in ROW (a copy the operations may be handed); none outside the rows.
  std::optional<Json> record(int row) const;
  QString idAt(int row) const;
  // The shown row of ID, or -1.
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
  static Entry entryOf(const Json& record);
  bool keeps(const Entry& entry) const;
  std::vector<int> shownRows() const;

  std::vector<Entry> entries_;
  std::vector<int> shown_;  // indices into entries_
  QString filter_;
  QString filterKey_;
  Marks marks_;
  std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTimeUtc(); };
};

}  // namespace halvex
