/*
 * Manages the per-user autostart .desktop entry. enable writes it atomically with an escaped Exec
 * line; disable removes it. isEnabled parses the file loosely and reports it as on only if its
 * main group has a non-empty Exec and no marker switches it off.
 */
#include "host/platform/linux/xdg_startup_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace halvex::host::linux_platform {

namespace {

// isEnabled reads at most this many bytes of the entry.
constexpr qint64 kReadLimit = 64 * 1024;

bool somethingAt(const QString& path) {
  struct stat status {};
  // lstat, so a dangling link still counts as something being there.
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

}  // namespace

// Escaping happens twice: first as a quoted argument, then as a string. For example, /o"p% becomes
// "/o\"p%%" and then "/o\\"p%%".
QString desktopExecValue(const QString& path) {
  QString argument = QStringLiteral("\"");
  for (const QChar character : path) {
    if (character == u'%') {
      argument += QStringLiteral("%%");
      continue;
    }
    // Inside double quotes these four would otherwise be taken as quote end, substitution or
    // escape.
    if (character == u'"' || character == u'`' || character == u'$' || character == u'\\') argument += u'\\';
    argument += character;
  }
  argument += u'"';

  QString value;
  // Only a backslash and the three control characters change at this stage; every other character
  // passes through unchanged.
  for (const QChar character : argument) {
    switch (character.unicode()) {
      case u'\\': value += QStringLiteral("\\\\"); break;
      case u'\n': value += QStringLiteral("\\n"); break;
      case u'\t': value += QStringLiteral("\\t"); break;
      case u'\r': value += QStringLiteral("\\r"); break;
      default: value += character;
    }
  }
  return value;
}

XdgStartupEntry::XdgStartupEntry(QString executablePath, QString autostartFolder)
    : executablePath_(std::move(executablePath)), autostartFolder_(std::move(autostartFolder)) {}

QString XdgStartupEntry::entryPath() const {
  // Without a given folder, the config location is looked up on every call, so a change to it
  // between calls is followed.
  const QString folder = !autostartFolder_.isEmpty()
                             ? autostartFolder_
                             : QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                   QStringLiteral("/autostart");
  return folder + QStringLiteral("/Halvex.desktop");
}

bool XdgStartupEntry::isEnabled() const {
  QFile file(entryPath());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  bool inMainGroup = false;
  bool hasCommand = false;
  bool isSwitchedOff = false;
  // A longer file is judged by its first 64 KiB only.
  for (const QByteArray& rawLine : file.read(kReadLimit).split('\n')) {
    const QByteArray line = rawLine.trimmed();
    if (line.startsWith('[')) {
      // Only keys under [Desktop Entry] count; any other header stops reading keys until that
      // group appears again.
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf('=');
    if (equals < 0) continue;
    const QByteArray key = line.left(equals).trimmed();
    const QByteArray value = line.mid(equals + 1).trimmed();
    // A later Exec line overrides an earlier one, including one that empties it.
    if (key == "Exec") hasCommand = !value.isEmpty();
    // Desktops skip an entry marked so; it starts nothing.
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      isSwitchedOff = true;
    }
  }
  return hasCommand && !isSwitchedOff;
}

StartupEntry::Outcome XdgStartupEntry::enable() {
  // Without a path there is no Exec line to write.
  if (executablePath_.isEmpty()) return Outcome::PathUnavailable;
  const QString path = entryPath();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return Outcome::UpdateFailed;
  const QByteArray content = QStringLiteral(
                                 "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Halvex\n"
                                 "Exec=%1\n"
                                 "Terminal=false\n"
                                 "X-GNOME-Autostart-enabled=true\n")
                                 .arg(desktopExecValue(executablePath_))
                                 .toUtf8();
  // QSaveFile writes to a temporary file and renames it over the entry on commit, so a failed
  // write leaves the earlier entry in place.
  QSaveFile file(path);
  // A short write counts as a failure, and the temporary file is discarded.
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
    file.cancelWriting();
    return Outcome::UpdateFailed;
  }
  return file.commit() ? Outcome::Done : Outcome::UpdateFailed;
}

StartupEntry::Outcome XdgStartupEntry::disable() {
  const QString path = entryPath();
  // Removal also fails when nothing is there; that case still counts as done. Only an entry that
  // stays after a failed removal is a failure.
  if (QFile::remove(path) || !somethingAt(path)) return Outcome::Done;
  return Outcome::UpdateFailed;
}

}  // namespace halvex::host::linux_platform
