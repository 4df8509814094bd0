#include "app/features/projects/file_change_journal.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <system_error>

#include "app/core/api/json_members.h"
#include "app/core/api/json_parse.h"
#include "app/core/api/local_failure.h"
#include "app/core/platform/background_work.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/private_folder.h"
#include "app/features/projects/contained_folder.h"
#include "app/features/projects/file_system_failure.h"
#include "app/features/projects/file_worker.h"
#include "app/features/projects/line_changes.h"
#include "app/features/projects/project_files.h"
#include "app/features/projects/strict_utf8.h"

namespace halvex::projects {
namespace {

std::string jsonString(const QString& text) { return text.toStdString(); }

QString withSlashes(QString text) {
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return text;
}

Json base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

QByteArray fromBase64(const Json& value) {
  if (!value.is_string()) throw FormatFailure(QStringLiteral("文件变更记录已损坏。"));
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.get<std::string>()),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw FormatFailure(QStringLiteral("文件变更记录已损坏。"));
  return *decoded;
}

// The key that names PATH under the platform's case rule, or none.
std::optional<std::string> findKey(const Json& files, const QString& path) {
  for (auto entry = files.begin(); entry != files.end(); ++entry) {
    if (paths::samePath(QString::fromStdString(entry.key()), path)) return entry.key();
  }
  return std::nullopt;
}

QString textOf(const Json& side) {
  if (side.is_null()) return QString();
  return decodeStrictUtf8(fromBase64(side));
}

TemporaryName journalNaming() {
  TemporaryName naming;
  naming.infix = QStringLiteral(".");
  naming.bound = 1073741824u;
  // Swept once per process by the journal itself (sweepFolderOnce): the folder is opened anew
  // for every save.
  naming.sweepLeftovers = false;
  return naming;
}

// The key naming SLASHED in JOURNAL: the first spelling of a changed or intended file (a later
// write in other letter case on Windows), else SLASHED itself.
std::string keyFor(const Json& journal, const QString& slashed) {
  if (auto key = findKey(journal["files"], slashed)) return *key;
  if (journal.contains("pending")) {
    if (auto key = findKey(journal["pending"], slashed)) return *key;
  }
  return jsonString(slashed);
}

// One write of KEY from BEFORE to AFTER (Base64, null for no file) folded into FILES: the first
// before is kept, a write that does not start where the last one ended marks a conflict, and an
// entry whose net change is nothing goes.
void applyWrite(Json& files, const std::string& key, const Json& before, const Json& after, bool conflictSeen) {
  Json keptBefore = before;
  bool conflict = conflictSeen;
  if (files.contains(key)) {
    const Json& entry = files[key];
    keptBefore = entry.value("before", Json());
    // Someone else changed the file between two writes of this reply.
    conflict = conflict || entry.value("conflict", false) == true || entry.value("after", Json()) != before;
  }
  if (keptBefore != after || conflict) {
    Json entry = Json::object();
    entry["before"] = keptBefore;
    entry["after"] = after;
    entry["conflict"] = conflict;
    files[key] = std::move(entry);
  } else {
    files.erase(key);
  }
}

// Folds the intent INTENT of KEY into FILES once the file is known to hold CURRENT (Base64, null
// when missing, anything else when it could not be read): the intended bytes mean the write
// happened, the bytes before mean it never did, and anything else is a change nobody can vouch
// for, kept as a conflict so that undo reports the file instead of guessing.
void settleIntent(Json& files, const std::string& key, const Json& intent, const Json& current) {
  const Json before = intent.value("before", Json());
  const Json after = intent.value("after", Json());
  if (current == after) {
    applyWrite(files, key, before, after, false);
  } else if (current != before) {
    applyWrite(files, key, before, after, true);
  }
}

void dropIntent(Json& journal, const std::string& key) {
  if (!journal.contains("pending")) return;
  journal["pending"].erase(key);
  // A journal without open intents keeps the plain shape.
  if (journal["pending"].empty()) journal.erase("pending");
}

QCoro::Task<> intendWrite(FileChangeJournal journal, QString root, QString path, std::optional<QByteArray> before,
                          QByteArray after) {
  co_await journal.recordIntent(std::move(root), std::move(path), std::move(before), std::move(after));
}

QCoro::Task<> abandonWrite(FileChangeJournal journal, QString root, QString path) {
  co_await journal.abandonIntent(std::move(root), std::move(path));
}

}  // namespace

Json FileChangeSummary::toJson() const {
  Json summary = Json::object();
  summary["path"] = jsonString(path);
  summary["removed"] = removed;
  summary["added"] = added;
  summary["deleted"] = deleted;
  if (patch) summary["patch"] = jsonString(*patch);
  return summary;
}

FileChangeJournal FileChangeJournal::forReply(const QString& accountId, const QString& replyId) {
  // Anchored as a whole: "$" alone would also match before a final line feed.
  static const QRegularExpression validId(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,80}")));
  if (!validId.match(accountId).hasMatch() || !validId.match(replyId).hasMatch()) {
    throw LocalFailure(QStringLiteral("文件变更记录编号无效"));
  }
  const QString base = paths::localAppData();
  if (base.isEmpty()) throw LocalFailure(QStringLiteral("无法定位本机应用数据目录。"));
  return FileChangeJournal(paths::join(paths::join(base, QStringLiteral("Halvex"), QStringLiteral("FileChanges")),
                                       accountId, replyId + QStringLiteral(".json")));
}

Json FileChangeJournal::load() const {
  QFile file(file_);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileSystemFailure(QStringLiteral("读取"), file_, file.exists() ? EACCES : ENOENT);
  }
  const QByteArray bytes = file.readAll();
  Json journal = parseJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))).value_or(Json());
  if (!journal.is_object() || !journal.value("root", Json()).is_string() ||
      !journal.value("files", Json()).is_object() || !journal.value("pending", Json::object()).is_object()) {
    throw FormatFailure(QStringLiteral("文件变更记录已损坏。"));
  }
  return journal;
}

void FileChangeJournal::save(const Json& journal) const {
  const QFileInfo target(file_);
  const QString folderPath = target.absolutePath();
  try {
    // The journal holds the user's file contents: its folders are the user's alone.
    paths::makePrivateFolder(folderPath);
  } catch (const std::system_error& failure) {
    throw FileSystemFailure(QStringLiteral("创建目录"), folderPath, failure.code().value());
  }
  sweepFolderOnce();
  const std::string text = journal.dump();
  ContainedFolder::open(paths::resolveExisting(folderPath))
      .replaceFile(target.fileName(), QByteArray::fromStdString(text), {}, journalNaming(), /*newPermissions=*/0600u);
}

void FileChangeJournal::sweepFolderOnce() const {
  static QMutex mutex;
  static QSet<QString> swept;
  const QString folderPath = QFileInfo(file_).absolutePath();
  if (!QFileInfo(folderPath).isDir()) return;
  {
    const QMutexLocker locker(&mutex);
    if (swept.contains(folderPath)) return;
    swept.insert(folderPath);
  }
  try {
    ContainedFolder::open(paths::resolveExisting(folderPath)).removeLeftoverTemporaries(journalNaming());
  } catch (const LocalFailure&) {
    // A folder we cannot list keeps its leftovers; the journal itself still works.
  }
}

Json FileChangeJournal::loadFor(const QString& root) const {
  Json journal;
  if (QFileInfo::exists(file_)) {
    journal = load();
  } else {
    journal = Json::object();
    journal["root"] = jsonString(root);
    journal["files"] = Json::object();
  }
  if (!paths::samePath(jsonText(journal["root"]), root)) throw LocalFailure(QStringLiteral("项目目录已变更"));
  return journal;
}

void FileChangeJournal::recordNow(const QString& root, const QString& path, const std::optional<QByteArray>& before,
                                  const QByteArray& after) const {
  Json journal = loadFor(root);
  const std::string key = keyFor(journal, withSlashes(path));
  applyWrite(journal["files"], key, before ? base64(*before) : Json(), base64(after), false);
  dropIntent(journal, key);
  save(journal);
}

void FileChangeJournal::recordIntentNow(const QString& root, const QString& path,
                                        const std::optional<QByteArray>& before, const QByteArray& after) const {
  Json journal = loadFor(root);
  const std::string key = keyFor(journal, withSlashes(path));
  const Json beforeValue = before ? base64(*before) : Json();
  if (!journal.contains("pending")) journal["pending"] = Json::object();
  // An earlier intent of this file that was neither completed nor withdrawn (its read-back
  // failed): the bytes the writer found now tell what became of it.
  if (journal["pending"].contains(key)) settleIntent(journal["files"], key, journal["pending"][key], beforeValue);
  Json intent = Json::object();
  intent["before"] = beforeValue;
  intent["after"] = base64(after);
  journal["pending"][key] = std::move(intent);
  save(journal);
}

void FileChangeJournal::abandonIntentNow(const QString& root, const QString& path) const {
  if (!QFileInfo::exists(file_)) return;
  Json journal = load();
  if (!paths::samePath(jsonText(journal["root"]), root) || !journal.contains("pending")) return;
  const std::optional<std::string> key = findKey(journal["pending"], withSlashes(path));
  if (!key) return;
  dropIntent(journal, *key);
  save(journal);
}

FileChangeSummary FileChangeJournal::changeNow(const QString& path) const {
  const Json journal = load();
  const Json& files = journal["files"];
  const QString slashed = withSlashes(path);
  FileChangeSummary summary;
  const std::optional<std::string> key = findKey(files, slashed);
  if (!key) {
    summary.path = slashed;
    summary.removed = true;
    return summary;
  }
  const Json& entry = files[*key];
  const LineChanges changes = lineChanges(textOf(entry.value("before", Json())), textOf(entry.value("after", Json())));
  summary.path = QString::fromStdString(*key);
  summary.added = changes.added;
  summary.deleted = changes.deleted;
  summary.patch = changes.patch;
  return summary;
}

QStringList FileChangeJournal::undoNow() const {
  sweepFolderOnce();
  if (!QFileInfo::exists(file_)) throw LocalFailure(QStringLiteral("原电脑缺少本轮文件记录"));
  Json journal = load();
  const QString root = jsonText(journal["root"]);
  // The recorded root is opened once for the whole undo; a failure to open it fails each entry.
  std::optional<ContainedFolder> rootFolder;
  auto locate = [&](const QString& key) {
    if (!rootFolder) rootFolder = ContainedFolder::openRoot(root);
    const ProjectPath target = ProjectFiles::resolveBelow(*rootFolder, key);
    const ContainedFolder folder = openParentFolder(target);
    // What a write of an earlier run that was killed before its rename left there.
    folder.sweepLeftoversOnce();
    return std::make_pair(folder, target.segments.last());
  };

  // Intents without completion: writes a crash cut off, settled by what the file holds now.
  if (journal.contains("pending")) {
    const Json pending = journal["pending"];
    for (auto intent = pending.begin(); intent != pending.end(); ++intent) {
      Json current = Json::object();  // neither side
      try {
        const auto [folder, name] = locate(QString::fromStdString(intent.key()));
        const EntryStatus status = folder.status(name);
        if (status.kind == EntryKind::Missing) {
          current = Json();
        } else if (status.kind == EntryKind::File) {
          const Json before = intent.value().value("before", Json());
          const qint64 most = std::max<qint64>(fromBase64(intent.value().value("after", Json())).size(),
                                               before.is_null() ? 0 : fromBase64(before).size());
          // A file larger than both sides equals neither.
          if (const std::optional<QByteArray> bytes = folder.readFile(name, most)) current = base64(*bytes);
        }
      } catch (const LocalFailure&) {
        // Not readable now: neither side can be vouched for, and undo reports the file.
      }
      settleIntent(journal["files"], intent.key(), intent.value(), current);
    }
    journal.erase("pending");
    save(journal);
  }

  Json& files = journal["files"];
  // The marks are saved once at the end: an undo cut off before that finds the restored files
  // equal to their content before and marks them then, so nothing is restored twice.
  bool restoredAny = false;
  std::vector<std::string> keys;
  for (auto entry = files.begin(); entry != files.end(); ++entry) keys.push_back(entry.key());
  std::vector<bool> failed(keys.size(), false);

  // Restorations are written in batches and flushed together (a thousand files cost a few
  // flushes, not two each); each file is still checked just before its rename.
  ReplacementBatch batch;
  struct Waiting {
    size_t key;
    size_t entry;
    QByteArray after;
    ContainedFolder folder;
    QString name;
  };
  std::vector<Waiting> waiting;
  const auto commitWaiting = [&] {
    batch.flush();
    for (const Waiting& restore : waiting) {
      try {
        batch.commit(restore.entry, [&] {
          const std::optional<QByteArray> again = restore.folder.readFile(restore.name, restore.after.size());
          if (!again || *again != restore.after) throw LocalFailure(QStringLiteral("文件已变化，未撤销。"));
        });
        files[keys[restore.key]]["restored"] = true;
        restoredAny = true;
      } catch (const LocalFailure&) {
        failed[restore.key] = true;
      }
    }
    waiting.clear();
    // The renames are on the disk before the marks that say so.
    batch.finish();
  };
  constexpr size_t kBatch = 128;  // open files per batch

  for (size_t index = 0; index < keys.size(); ++index) {
    Json& entry = files[keys[index]];
    if (entry.value("restored", false) == true) continue;
    const QString shownKey = QString::fromStdString(keys[index]);
    try {
      const auto [folder, name] = locate(shownKey);
      const EntryStatus status = folder.status(name);
      const bool somethingElse = status.kind != EntryKind::File && status.kind != EntryKind::Missing;
      if (entry.value("conflict", false) == true || somethingElse) {
        failed[index] = true;
        continue;
      }
      const Json before = entry.value("before", Json());
      const QByteArray after = fromBase64(entry.value("after", Json()));
      const std::optional<QByteArray> beforeBytes = before.is_null() ? std::nullopt : std::optional(fromBase64(before));
      std::optional<QByteArray> current;
      if (status.kind == EntryKind::File) {
        // A file larger than both sides equals neither.
        const qint64 most = std::max<qint64>(after.size(), beforeBytes ? beforeBytes->size() : 0);
        current = folder.readFile(name, most);
      }
      const bool gone = status.kind == EntryKind::Missing;
      const bool equalsBefore = (gone && !beforeBytes) || (!gone && current && beforeBytes && *current == *beforeBytes);
      if (!equalsBefore) {
        if (gone || !current || *current != after) {
          // Changed since the reply: never overwritten.
          failed[index] = true;
          continue;
        }
        if (beforeBytes) {
          TemporaryName naming;
          naming.bound = 1073741824u;
          const size_t added = batch.add(folder, name, *beforeBytes, naming);
          waiting.push_back(Waiting{index, added, after, folder, name});
          if (waiting.size() >= kBatch) commitWaiting();
          continue;
        }
        folder.removeFile(name, false);
        batch.touched(folder);
      }
      entry["restored"] = true;
      restoredAny = true;
    } catch (const LocalFailure&) {
      // A refusal or a file system error of this entry: reported by path, the others go on.
      failed[index] = true;
    }
  }
  commitWaiting();
  QStringList notUndone;
  for (size_t index = 0; index < keys.size(); ++index) {
    if (failed[index]) notUndone.append(QString::fromStdString(keys[index]));
  }
  if (restoredAny) {
    try {
      save(journal);
    } catch (const LocalFailure&) {
      // The files are restored; without the marks a later undo finds them as they were before.
    }
  }
  return notUndone;
}

QCoro::Task<> FileChangeJournal::record(QString root, QString path, std::optional<QByteArray> before,
                                        QByteArray after) {
  const FileChangeJournal journal = *this;
  auto work = [journal, root, path, before, after] { journal.recordNow(root, path, before, after); };
  co_await inBackground(projectFileWorker(), std::move(work));
}

QCoro::Task<> FileChangeJournal::recordIntent(QString root, QString path, std::optional<QByteArray> before,
                                              QByteArray after) {
  const FileChangeJournal journal = *this;
  auto work = [journal, root, path, before, after] { journal.recordIntentNow(root, path, before, after); };
  co_await inBackground(projectFileWorker(), std::move(work));
}

QCoro::Task<> FileChangeJournal::abandonIntent(QString root, QString path) {
  const FileChangeJournal journal = *this;
  auto work = [journal, root, path] { journal.abandonIntentNow(root, path); };
  co_await inBackground(projectFileWorker(), std::move(work));
}

ProjectFiles::WriteIntent FileChangeJournal::writeIntentFor(QString root) const {
  const FileChangeJournal journal = *this;
  ProjectFiles::WriteIntent hooks;
  hooks.intent = [journal, root](QString path, std::optional<QByteArray> before, QByteArray after) {
    return intendWrite(journal, root, std::move(path), std::move(before), std::move(after));
  };
  hooks.abandoned = [journal, root](QString path) { return abandonWrite(journal, root, std::move(path)); };
  return hooks;
}

QCoro::Task<FileChangeSummary> FileChangeJournal::change(QString path) {
  const FileChangeJournal journal = *this;
  auto work = [journal, path] { return journal.changeNow(path); };
  co_return co_await inBackground(projectFileWorker(), std::move(work));
}

QCoro::Task<QStringList> FileChangeJournal::undo() {
  const FileChangeJournal journal = *this;
  auto work = [journal] { return journal.undoNow(); };
  co_return co_await inBackground(projectFileWorker(), std::move(work));
}

QCoro::Task<std::optional<QString>> FileChangeJournal::linkedChange(QString link) {
  if (!QFileInfo::exists(file_)) co_return std::nullopt;
  const FileChangeJournal journal = *this;
  auto work = [journal] { return journal.load(); };
  const Json loaded = co_await inBackground(projectFileWorker(), std::move(work));
  const QString wanted = ProjectFiles::linkPath(link);
  const Json& files = loaded["files"];
  std::optional<QString> best;
  for (auto entry = files.begin(); entry != files.end(); ++entry) {
    const QString key = QString::fromStdString(entry.key());
    const bool whole = paths::samePath(key, wanted);
    const qsizetype tail = wanted.size() - key.size();
    const bool ending = tail > 0 && wanted.at(tail - 1) == QLatin1Char('/') && paths::samePath(wanted.mid(tail), key);
    if ((whole || ending) && (!best || key.size() > best->size())) best = key;
  }
  if (!best) co_return std::nullopt;
  ProjectFiles project(jsonText(loaded["root"]));
  // Encoded so that linkPath decodes it back unchanged.
  const QString encodedKey = QString::fromLatin1(QUrl::toPercentEncoding(*best));
  co_return co_await project.linkedFile(encodedKey);
}

}  // namespace halvex::projects
