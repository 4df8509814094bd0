/*
 * Turns task records into the sidebar's rows. setTasks parses records into entries, reparsing only
 * records that differ. shownRows arranges the entries under the grouping and the filter as rows of
 * four kinds. relayout then resets the model when the row list differs, or emits dataChanged only
 * for changed task rows. data answers from rows and entries, and asks the marks and the clock at
 * call time, so those need no relayout. The lookup helpers answer null, -1 or empty outside task
 * rows.
 */
#include "app/shell/sidebar/recent_task_model.h"

#include <QHash>
#include <algorithm>

#include "app/session/conversation_list.h"
#include "app/shell/sidebar/recent_task_time.h"

namespace halvex {

RecentTaskModel::RecentTaskModel(QObject* parent) : QAbstractListModel(parent) {}

// A missing or non-string title leaves the title empty, and pinned holds only for a boolean true.
// The id is empty when recordId finds none.
RecentTaskModel::Entry RecentTaskModel::entryOf(const Json& record) {
  Entry entry;
  entry.record = record;
  entry.id = recordId(record).value_or(QString());
  const auto title = record.find("title");
  if (title != record.end() && title->is_string()) entry.title = QString::fromStdString(title->get<std::string>());
  // The lower-case key is computed once per parse, so each filter pass compares without lowering
  // every title again.
  entry.titleKey = entry.title.toLower();
  const auto pinned = record.find("pinned");
  entry.pinned = pinned != record.end() && pinned->is_boolean() && pinned->get<bool>();
  entry.moment = recentTaskMoment(record);
  return entry;
}

bool RecentTaskModel::keepsTitle(const Entry& entry) const {
  return filterKey_.isEmpty() || entry.titleKey.contains(filterKey_);
}

// Worked example: groups [A, B], B collapsed, t1 in A, t2 in B, t3 in none, no filter. The rows
// are heading A (open), t1 indented, heading B (closed), the ungrouped heading, then t3.
std::vector<RecentTaskModel::Row> RecentTaskModel::shownRows() const {
  std::vector<Row> rows;
  // Room for every entry, plus a heading and an empty row per group, plus the ungrouped heading.
  rows.reserve(entries_.size() + grouping_.groups.size() * 2 + 1);
  if (grouping_.groups.empty()) {
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
      if (keepsTitle(entries_[i])) rows.push_back(Row{RowKind::Task, i, entries_[i].id});
    }
    return rows;
  }
  QHash<QString, std::vector<int>> buckets;
  // Buckets exist only for listed labels, so a task whose group is not among them ends up
  // ungrouped.
  for (const QString& label : grouping_.groups) buckets.insert(label, {});
  std::vector<int> ungrouped;
  for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
    const Entry& entry = entries_[i];
    const std::optional<QString> group = grouping_.groupOf ? grouping_.groupOf(entry.id) : std::nullopt;
    // An empty filter key keeps everything, since keepsTitle is then true. Otherwise a task stays
    // if its title or its group's label matches.
    const bool kept = keepsTitle(entry) || (group && group->toLower().contains(filterKey_));
    if (!kept) continue;
    const auto bucket = group ? buckets.find(*group) : buckets.end();
    if (bucket != buckets.end()) {
      bucket->push_back(i);
    } else {
      ungrouped.push_back(i);
    }
  }
  const bool filtering = !filterKey_.isEmpty();
  for (const QString& label : grouping_.groups) {
    const std::vector<int>& bucket = buckets[label];
    // While filtering, a group with no kept tasks survives only if its own label matches.
    if (filtering && bucket.empty() && !label.toLower().contains(filterKey_)) continue;
    // While filtering every group is open, so that no match hides in a folded one.
    const bool open = filtering || !grouping_.collapsed.contains(label);
    rows.push_back(Row{RowKind::GroupHeading, -1, label, false, open});
    if (!open) continue;
    // An open group without tasks still shows one indented placeholder row.
    if (bucket.empty()) rows.push_back(Row{RowKind::GroupEmpty, -1, label, true});
    for (int i : bucket) rows.push_back(Row{RowKind::Task, i, entries_[i].id, true});
  }
  if (!ungrouped.empty()) {
    rows.push_back(Row{RowKind::UngroupedHeading, -1, QString()});
    for (int i : ungrouped) rows.push_back(Row{RowKind::Task, i, entries_[i].id});
  }
  return rows;
}

// Rows compare by kind, entry index, key, indent and open state. Any shift in position or content
// therefore resets the whole model.
void RecentTaskModel::relayout(const std::vector<int>& changed) {
  std::vector<Row> rows = shownRows();
  if (rows != shown_) {
    beginResetModel();
    shown_ = std::move(rows);
    endResetModel();
    return;
  }
  if (changed.empty()) return;
  std::vector<bool> isChanged(entries_.size(), false);
  // CHANGED must hold valid indices into entries_; setTasks only passes such indices.
  for (int entryIndex : changed) isChanged[entryIndex] = true;
  for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
    if (shown_[row].kind != RowKind::Task || !isChanged[shown_[row].entry]) continue;
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
  }
}

void RecentTaskModel::setTasks(const std::vector<Json>& tasks, Grouping grouping) {
  grouping_ = std::move(grouping);
  bool sameIds = tasks.size() == entries_.size();
  std::vector<int> changed;
  if (sameIds) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      // Worked example: three tasks where only the second title differs gives changed = {1}. With
      // an unchanged row list, a single dataChanged follows; if the new title alters the filter
      // result, a reset follows instead.
      if (tasks[i] == entries_[i].record) continue;
      if (recordId(tasks[i]).value_or(QString()) != entries_[i].id) {
        sameIds = false;
        break;
      }
      changed.push_back(static_cast<int>(i));
    }
  }
  if (sameIds) {
    for (int i : changed) entries_[i] = entryOf(tasks[i]);
  } else {
    // Either the count differs or a record at the same position now carries another id, so entries
    // are matched by id instead.
    changed.clear();
    // Unchanged records keep their parsed rows: moving one to the top parses only that one.
    QHash<QString, Entry*> previous;
    previous.reserve(static_cast<qsizetype>(entries_.size()));
    // For duplicate ids, insert keeps the last entry, so earlier duplicates are always reparsed.
    for (Entry& entry : entries_) previous.insert(entry.id, &entry);
    std::vector<Entry> next;
    next.reserve(tasks.size());
    for (const Json& task : tasks) {
      const auto found = previous.find(recordId(task).value_or(QString()));
      if (found != previous.end() && (*found)->record == task) {
        next.push_back(std::move(**found));
        // The entry has been moved out, and erasing it stops a second task with the same id from
        // reusing it.
        previous.erase(found);
      } else {
        next.push_back(entryOf(task));
      }
    }
    entries_ = std::move(next);
    // Rows that come out the same may still show another record.
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) changed.push_back(i);
  }
  relayout(changed);
}

void RecentTaskModel::setFilter(const QString& text) {
  const QString key = text.trimmed().toLower();
  // The raw text is kept for filter(), but only a changed trimmed, lower-cased key triggers a
  // relayout. Typing a trailing space costs nothing.
  filter_ = text;
  if (key == filterKey_) return;
  filterKey_ = key;
  relayout({});
}

int RecentTaskModel::rowCount(const QModelIndex& parent) const {
  // A flat list: any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

const RecentTaskModel::Row* RecentTaskModel::rowAt(int row) const {
  if (row < 0 || row >= static_cast<int>(shown_.size())) return nullptr;
  return &shown_[row];
}

RecentTaskModel::RowKind RecentTaskModel::kindAt(int row) const {
  const Row* shown = rowAt(row);
  // Out of range answers Task, so callers that need a real row should check rowAt or idAt.
  return shown ? shown->kind : RowKind::Task;
}

QString RecentTaskModel::groupAt(int row) const {
  const Row* shown = rowAt(row);
  return shown && shown->kind == RowKind::GroupHeading ? shown->key : QString();
}

QVariant RecentTaskModel::data(const QModelIndex& index, int role) const {
  const Row* shown = index.isValid() ? rowAt(index.row()) : nullptr;
  if (!shown) return {};
  // Kind and indent are answered for every row kind before the split below.
  if (role == KindRole) return static_cast<int>(shown->kind);
  if (role == IndentedRole) return shown->indented;
  if (shown->kind != RowKind::Task) {
    const QString text = shown->kind == RowKind::GroupHeading ? shown->key
                         : shown->kind == RowKind::GroupEmpty ? QStringLiteral("暂无聊天")
                                                              : QStringLiteral("未分组");
    switch (role) {
      case Qt::DisplayRole:
      case TitleRole:
      case Qt::AccessibleTextRole:
        return text;
      case GroupRole:
        return shown->kind == RowKind::UngroupedHeading ? QString() : shown->key;
      case GroupOpenRole:
        return shown->open;
      default:
        return {};
    }
  }
  const Entry& entry = entries_[shown->entry];
  switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
      return entry.title;
    case Qt::AccessibleTextRole:
      return entry.title;
    case Qt::AccessibleDescriptionRole:
      // The marks as assistive technology reads them.
      if (marks_.running && marks_.running(entry.id)) return QStringLiteral("任务进行中");
      if (marks_.unread && marks_.unread(entry.id)) return QStringLiteral("有新回复");
      return QString();
    case IdRole:
      return entry.id;
    case PinnedRole:
      return entry.pinned;
    case TimeRole:
      // The time text is worked out from the clock on each call, so a plain repaint brings
      // relative times up to date.
      return recentTaskTime(entry.moment, clock_());
    case SelectedRole:
      return marks_.selected && marks_.selected(entry.id);
    case RunningRole:
      return marks_.running && marks_.running(entry.id);
    case UnreadRole:
      return marks_.unread && marks_.unread(entry.id);
    default:
      return {};
  }
}

std::optional<Json> RecentTaskModel::record(int row) const {
  const Row* shown = rowAt(row);
  if (!shown || shown->kind != RowKind::Task) return std::nullopt;
  return entries_[shown->entry].record;
}

QString RecentTaskModel::idAt(int row) const {
  const Row* shown = rowAt(row);
  if (!shown || shown->kind != RowKind::Task) return {};
  return shown->key;
}

int RecentTaskModel::rowOf(const QString& id) const {
  for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
    if (shown_[row].kind == RowKind::Task && shown_[row].key == id) return row;
  }
  return -1;
}

bool RecentTaskModel::anyRunning() const {
  if (!marks_.running) return false;
  // The whole list is checked, so a running task hidden by the filter or a folded group still
  // counts.
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return marks_.running(entry.id); });
}

}  // namespace halvex
