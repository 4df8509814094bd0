#pragma once

// Checks on processes that a test's commands and servers start, by their ids.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace halvex::testing {

// Whether process ID has ended. A zombie has: only its parent's reaping is left.
inline bool processGone(qint64 id) {
  QFile status(QStringLiteral("/proc/%1/stat").arg(id));
  if (!status.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = status.readAll();
  return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// The process ids written to FILE, one a line.
inline QList<qint64> idsInFile(const QString& file) {
  QFile pids(file);
  QList<qint64> ids;
  if (!pids.open(QIODevice::ReadOnly)) return ids;
  for (const QByteArray& line : pids.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) ids.append(line.trimmed().toLongLong());
  return ids;
}

}  // namespace halvex::testing
