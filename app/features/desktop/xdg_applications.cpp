#include "app/features/desktop/xdg_applications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <qcoro/qcorodbuspendingcall.h>

#include "app/core/api/local_failure.h"
#include "app/core/platform/desktop_windows.h"
#include "app/core/platform/paths.h"

namespace halvex::desktop {

namespace {

struct DesktopEntry {
  QString id;
  QString file;
  QStringList names;  // Name and its translations
  QStringList categories;
  QString exec;
};

// The general string escapes of the entry format.
QString unescapeValue(const QString& value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    if (c != QLatin1Char('\\') || i + 1 == value.size()) {
      out += c;
      continue;
    }
    const QChar next = value.at(++i);
    if (next == QLatin1Char('s')) out += QLatin1Char(' ');
    else if (next == QLatin1Char('n')) out += QLatin1Char('\n');
    else if (next == QLatin1Char('t')) out += QLatin1Char('\t');
    else if (next == QLatin1Char('r')) out += QLatin1Char('\r');
    else if (next == QLatin1Char('\\')) out += QLatin1Char('\\');
    else out += QLatin1Char('\\') + QString(next);
  }
  return out;
}

std::optional<DesktopEntry> readEntry(const QString& file, const QString& id) {
  QFile input(file);
  if (!input.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  DesktopEntry entry{id, file, {}, {}, {}};
  bool inMainGroup = false;
  bool application = false;
  while (!input.atEnd()) {
    const QString line = QString::fromUtf8(input.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      inMainGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0) continue;
    const QString key = line.left(equals).trimmed();
    const QString value = unescapeValue(line.mid(equals + 1).trimmed());
    if (key == QLatin1String("Type")) application = value == QLatin1String("Application");
    else if (key == QLatin1String("Name") || key.startsWith(QLatin1String("Name["))) entry.names.push_back(value);
    else if (key == QLatin1String("Categories")) entry.categories = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    else if (key == QLatin1String("Exec")) entry.exec = value;
    else if ((key == QLatin1String("Hidden") || key == QLatin1String("NoDisplay")) && value == QLatin1String("true")) {
      return std::nullopt;
    }
  }
  if (!application || entry.exec.isEmpty()) return std::nullopt;
  return entry;
}

// Every visible application entry; an id found in an earlier folder hides the later ones.
std::vector<DesktopEntry> installedEntries() {
  std::vector<DesktopEntry> entries;
  QSet<QString> seen;
  for (const QString& base : XdgApplications::entryFolders()) {
    const QString folder = paths::join(base, QStringLiteral("applications"));
    QDirIterator files(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList found;
    while (files.hasNext()) found.push_back(files.next());
    found.sort();
    for (const QString& file : found) {
      const QString id = file.mid(folder.size() + 1).replace(QLatin1Char('/'), QLatin1Char('-'));
      if (seen.contains(id)) continue;
      seen.insert(id);
      if (auto entry = readEntry(file, id)) entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::optional<InstalledApplications::Launch> launchOf(const DesktopEntry& entry) {
  std::optional<QStringList> arguments = splitDesktopCommand(entry.exec);
  if (!arguments || arguments->isEmpty()) return std::nullopt;
  QString program = arguments->takeFirst();
  if (!program.startsWith(QLatin1Char('/'))) program = QStandardPaths::findExecutable(program);
  if (program.isEmpty() || !QFileInfo(program).isExecutable()) return std::nullopt;
  return InstalledApplications::Launch{program, *arguments, entry.file};
}

// The two applications the service names by their Windows names, found by what they are.
QString aliasCategory(const QString& lowered) {
  if (lowered == QLatin1String("notepad")) return QStringLiteral("TextEditor");
  if (lowered == QLatin1String("calculator")) return QStringLiteral("Calculator");
  return {};
}

}  // namespace

std::optional<QStringList> splitDesktopCommand(const QString& exec) {
  QStringList arguments;
  QString current;
  bool inArgument = false;
  bool quoted = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec.at(i);
    if (quoted) {
      if (c == QLatin1Char('"')) {
        quoted = false;
      } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                 QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
        current += exec.at(++i);
      } else {
        current += c;
      }
      continue;
    }
    if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
      if (inArgument) arguments.push_back(current);
      current.clear();
      inArgument = false;
      continue;
    }
    inArgument = true;
    if (c == QLatin1Char('"')) {
      quoted = true;
    } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
      const QChar code = exec.at(++i);
      if (code == QLatin1Char('%')) current += QLatin1Char('%');
      // Every other field code stands for files, addresses, the icon or the name: a start
      // without a document passes none of them.
      else if (current.isEmpty() && (i + 1 == exec.size() || exec.at(i + 1) == QLatin1Char(' '))) inArgument = false;
    } else {
      current += c;
    }
  }
  if (quoted) return std::nullopt;
  if (inArgument) arguments.push_back(current);
  return arguments;
}

QStringList XdgApplications::entryFolders() {
  QStringList folders;
  const QString home = qEnvironmentVariable("XDG_DATA_HOME");
  folders.push_back(home.isEmpty() ? paths::join(paths::userProfile(), QStringLiteral(".local/share")) : home);
  QString shared = qEnvironmentVariable("XDG_DATA_DIRS");
  if (shared.isEmpty()) shared = QStringLiteral("/usr/local/share:/usr/share");
  folders.append(shared.split(QLatin1Char(':'), Qt::SkipEmptyParts));
  return folders;
}

QCoro::Task<InstalledApplications::Launch> XdgApplications::find(QString name) {
  if (!DesktopAction::validAppName(name)) throw FormatFailure(QStringLiteral("应用名称无效"));
  const QString wanted = name.trimmed();
  const std::vector<DesktopEntry> entries = installedEntries();
  std::vector<Launch> found;
  QSet<QString> programs;
  const auto add = [&](std::optional<Launch> launch) {
    if (!launch || programs.contains(launch->desktopEntry + QLatin1Char('|') + launch->program)) return;
    programs.insert(launch->desktopEntry + QLatin1Char('|') + launch->program);
    found.push_back(std::move(*launch));
  };
  // By the name the menu shows, then as a command on the search path, then by kind.
  for (const DesktopEntry& entry : entries) {
    const bool named = std::any_of(entry.names.begin(), entry.names.end(), [&](const QString& shown) {
      return shown.compare(wanted, Qt::CaseInsensitive) == 0;
    });
    if (named) add(launchOf(entry));
  }
  if (found.empty()) {
    const QString program = QStandardPaths::findExecutable(wanted);
    if (!program.isEmpty()) add(Launch{program, {}, {}});
  }
  if (found.empty()) {
    const QString category = aliasCategory(wanted.toLower());
    for (const DesktopEntry& entry : entries) {
      if (!category.isEmpty() && entry.categories.contains(category)) {
        add(launchOf(entry));
        break;  // the first in folder order stands for the system's own
      }
    }
  }
  if (found.empty()) {
    throw FormatFailure(QStringLiteral("没有找到「") + name + QStringLiteral("」，请确认应用名称或提供 .exe 完整路径"));
  }
  if (found.size() > 1) {
    throw FormatFailure(QStringLiteral("有多个名为「") + name + QStringLiteral("」的应用，请提供 .exe 完整路径"));
  }
  co_return found.front();
}

QCoro::Task<InstalledApplications::Running> XdgApplications::bringForward(QString program) {
  const QString executable = QFileInfo(program).canonicalFilePath();
  std::unique_ptr<platform::DesktopWindows> desktop = platform::DesktopWindows::open();
  if (desktop && !executable.isEmpty()) {
    std::optional<platform::DesktopWindow> window;
    for (const platform::DesktopWindow& candidate : desktop->list()) {
      if (platform::processExecutable(candidate.process) == executable) {
        window = candidate;
        break;
      }
    }
    if (window) co_return desktop->activate(window->handle) ? Running::active : Running::running;
  }
  if (!executable.isEmpty()) {
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
      bool isNumber = false;
      const qint64 process = QFileInfo(processes.next()).fileName().toLongLong(&isNumber);
      if (isNumber && platform::processExecutable(process) == executable) co_return Running::background;
    }
  }
  co_return Running::absent;
}

void XdgApplications::start(const Launch& launch) {
  // Detached, in the user's home, with the arguments as a list: nothing reaches a shell.
  QProcess::startDetached(launch.program, launch.arguments, paths::userProfile());
}

QCoro::Task<> XdgApplications::showFolder(QString folder) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString service = QStringLiteral("org.freedesktop.FileManager1");
  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"), service,
                                                       QStringLiteral("ShowFolders"));
    call << QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)} << QString();
    QDBusPendingCall pending = bus.asyncCall(call, 5000);
    const QDBusMessage answer = co_await pending;
    if (answer.type() == QDBusMessage::ReplyMessage) co_return;
  }
  QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

}  // namespace halvex::desktop
