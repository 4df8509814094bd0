#include "app/shell/sidebar/recent_task_model.h"

#include <QHash>
#include <algorithm>

#include "app/session/conversation_list.h"
#include "app/shell/sidebar/recent_task_time.h"

namespace halvex {

RecentTaskModel::RecentTaskModel(QObject* parent) : QAbstractListModel(parent) {}

RecentTaskModel::Entry RecentTaskModel::entryOf(const Json& record) {
  Entry entry;
  entry.record = record;
  entry.id = recordId(record).value_or(QString());
  const auto title = record.find("title");
  if (title != record.end() && title->is_string()) entry.title = QString::fromStdString(title->get<std::string>());
  entry.titleKey = entry.title.toLower();
  const auto pinned = record.find("pinned");
  entry.pinned = pinned != record.end() && pinned->is_boolean() && pinned->get<bool>();
  entry.moment = recentTaskMoment(record);
  return entry;
}

bool RecentTaskModel::keeps(const Entry& entry) const {
  return filterKey_.isEmpty() || entry.titleKey.contains(filterKey_);
}

std::vector<int> RecentTaskModel::shownRows() const {
  std::vector<int> rows;
  rows.reserve(entries_.size());
  for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
    if (keeps(entries_[i])) rows.push_back(i);
  }
  return rows;
}

void RecentTaskModel::setTasks(const std::vector<Json>& tasks) {
  bool sameIds = tasks.size() == entries_.size();
  std::vector<int> changed;
  if (sameIds) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (tasks[i] == entries_[i].record) continue;
      Entry entry = entryOf(tasks[i]);
      if (entry.id != entries_[i].id) {
        sameIds = false;
        break;
      }
      const bool wasKept = keeps(entries_[i]);
      entries_[i] = std::move(entry);
      // A renamed record may enter or leave the filtered rows.
      if (wasKept != keeps(entries_[i])) {
        sameIds = false;
        break;
      }
      changed.push_back(static_cast<int>(i));
    }
  }
  if (!sameIds) {
    // Unchanged records keep their parsed rows: moving one to the top parses only that one.
    QHash<QString, Entry*> previous;
    previous.reserve(static_cast<qsizetype>(entries_.size()));
    for (Entry& entry : entries_) previous.insert(entry.id, &entry);
    std::vector<Entry> next;
    next.reserve(tasks.size());
    for (const Json& task : tasks) {
      const auto found = previous.find(recordId(task).value_or(QString()));
      if (found != previous.end() && (*found)->record == task) {
        next.push_back(std::move(**found));
        previous.erase(found);
      } else {
        next.push_back(entryOf(task));
      }
    }
    beginResetModel();
    entries_ = std::move(next);
    shown_ = shownRows();
    endResetModel();
    return;
  }
  for (int entryIndex : changed) {
    const auto found = std::lower_bound(shown_.begin(), shown_.end(), entryIndex);
    if (found == shown_.end() || *found != entryIndex) continue;
    const QModelIndex at = index(static_cast<int>(found - shown_.begin()));
    emit dataChanged(at, at);
  }
}

void RecentTaskModel::setFilter(const QString& text) {
  const QString key = text.trimmed().toLower();
  filter_ = text;
  if (key == filterKey_) return;
  beginResetModel();
  filterKey_ = key;
  shown_ = shownRows();
  endResetModel();
}

int RecentTaskModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant RecentTaskModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(shown_.size())) return {};
  const Entry& entry = entries_[shown_[index.row()]];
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
  if (row < 0 || row >= static_cast<int>(shown_.size())) return std::nullopt;
  return entries_[shown_[row]].record;
}

QString RecentTaskModel::idAt(int row) const {
  if (row < 0 || row >= static_cast<int>(shown_.size())) return {};
  return entries_[shown_[row]].id;
}

int RecentTaskModel::rowOf(const QString& id) const {
  for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
    if (entries_[shown_[row]].id == id) return row;
  }
  return -1;
}

bool RecentTaskModel::anyRunning() const {
  if (!marks_.running) return false;
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return marks_.running(entry.id); });
}

}  // namespace halvex
