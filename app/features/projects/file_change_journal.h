#pragma once

// The file-change journal of one assistant reply: for each file the reply wrote, its content
// before the reply's first write and after its last one. It gives the service a line diff per
// file, undoes the reply's changes on request (also from another device) and finds the file
// behind a link of an old reply. The journal file is replaced whole through a temporary file, so
// an interrupted save leaves the previous journal. It is written ahead: the intent of a write
// (the bytes before and the bytes about to be written) is on the disk before the file changes
// and the completion after, so a crash in between leaves an intent that undo settles by
// comparing the file with both.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/core/api/json.h"
#include "app/features/projects/project_files.h"

namespace halvex::projects {

// What a reply changed in one file, as the turn engine sends it to the service.
struct FileChangeSummary {
  QString path;
  bool removed = false;  // the reply no longer changes the file
  int added = 0;
  int deleted = 0;
  std::optional<QString> patch;

  Json toJson() const;
};

class FileChangeJournal {
 public:
  // The journal of reply REPLY_ID of account ACCOUNT_ID; nothing is read or created yet.
  static FileChangeJournal forReply(const QString& accountId, const QString& replyId);
  explicit FileChangeJournal(QString file) : file_(std::move(file)) {}

  // The journal file; the reply's step log is this path followed by ".steps".
  const QString& file() const { return file_; }

  // The completion of a write (and of its intent, when one was recorded).
  QCoro::Task<> record(QString root, QString path, std::optional<QByteArray> before, QByteArray after);
  // The intent of a write, durable when this completes; refused like record under another root.
  QCoro::Task<> recordIntent(QString root, QString path, std::optional<QByteArray> before, QByteArray after);
  // Withdraws the intent of a write that failed without changing the file.
  QCoro::Task<> abandonIntent(QString root, QString path);
  // The write-ahead hooks for a project folder with root ROOT (as configured).
  ProjectFiles::WriteIntent writeIntentFor(QString root) const;
  QCoro::Task<FileChangeSummary> change(QString path);
  // Restores what can be restored; answers the paths that were not undone.
  QCoro::Task<QStringList> undo();
  QCoro::Task<std::optional<QString>> linkedChange(QString link);

  // The same work without waiting, for the worker thread (and for tests that kill a writer).
  void recordNow(const QString& root, const QString& path, const std::optional<QByteArray>& before,
                 const QByteArray& after) const;
  void recordIntentNow(const QString& root, const QString& path, const std::optional<QByteArray>& before,
                       const QByteArray& after) const;
  void abandonIntentNow(const QString& root, const QString& path) const;
  FileChangeSummary changeNow(const QString& path) const;
  QStringList undoNow() const;

 private:
  Json load() const;
  // The journal to change under ROOT: loaded, or a new one; refused under another root.
  Json loadFor(const QString& root) const;
  void save(const Json& journal) const;
  void sweepFolderOnce() const;

  QString file_;
};

}  // namespace halvex::projects
