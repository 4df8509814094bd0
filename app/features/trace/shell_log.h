#pragma once

// The shell log of a reply: every terminal command a project run carried out on this computer,
// with its full result, one JSON line [command, result] each, in the order they finished (the
// order of the reply's shell entries). The activity text keeps only a summary; the transcript
// reads the whole output back from here.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace halvex {

// One terminal command of a reply: finished (with its output and exit code) or running now.
struct ShellEntry {
  QString command;
  QString result;
  std::optional<qint64> exitCode;
  bool running = false;
  bool failed = false;
  bool operator==(const ShellEntry& other) const = default;

  // A finished command from its stored result text: "退出码：N" on the first line, the output
  // after it; a first line beginning "失败" is a failure message; anything else stands as given.
  static ShellEntry finished(const QString& command, const QString& resultText);
};

class ShellLog {
 public:
  // The shell log of reply REPLY_ID of account ACCOUNT_ID; none when an id is not 1 to 80
  // letters, digits, '_' or '-', or no data folder is known.
  static std::optional<ShellLog> forReply(const QString& accountId, const QString& replyId);
  explicit ShellLog(QString file) : file_(std::move(file)) {}

  const QString& file() const { return file_; }
  bool operator==(const ShellLog& other) const = default;

  // Appends [COMMAND, RESULT]; file-system errors lose the line. A caller appending several
  // lines waits for each.
  QCoro::Task<> append(QString command, QString result) const;
  // The entries up to the first line that is not JSON (a line cut off by a crash ends the log);
  // lines that are JSON but not two texts are skipped.
  QCoro::Task<std::vector<ShellEntry>> read() const;

  void appendNow(const QString& command, const QString& result) const;
  std::vector<ShellEntry> readNow() const;
  static std::vector<ShellEntry> parseEntries(const QByteArray& bytes);

 private:
  QString file_;
};

}  // namespace halvex
