/*
 * Finds and starts the applications installed as freedesktop desktop entries. installedEntries
 * walks the applications folders of entryFolders, reading each .desktop file through readEntry and
 * unescapeValue. launchOf turns an entry's Exec line, split by splitDesktopCommand, into a
 * resolved executable and an argument list. find looks an application up by name, and
 * applicationsFor ranks the ones that can open a file using the mimeapps.list defaults.
 * bringForward looks for a running copy by executable path, and start and showFolder launch
 * detached processes or ask the file manager over D-Bus, never through a shell command line.
 */
#include "app/features/desktop/xdg_applications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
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

// One parsed entry of the [Desktop Entry] group; id is the path below the applications folder with
// slashes turned into dashes.
struct DesktopEntry {
  QString id;
  QString file;
  QStringList names;  // Name and its translations
  QString shownName;  // Name in the user's language, else Name
  QStringList categories;
  QStringList mimeTypes;
  QString icon;
  QString exec;
  bool terminal = false;  // needs a terminal window to show anything
};

// The general string escapes of the entry format.
QString unescapeValue(const QString& value) {
  // Handles one escape per backslash: e.g. a\sb gives "a b", an unknown escape such as \x stays as
  // \x, and a lone trailing backslash is kept.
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
  DesktopEntry entry{id, file, {}, {}, {}, {}, {}, {}, false};
  // Names are matched on the full locale name first, then on its language part alone.
  const QString language = QLocale().name();  // e.g. zh_CN
  const QString localName = QStringLiteral("Name[") + language + QLatin1Char(']');
  const QString languageName = QStringLiteral("Name[") + language.section(QLatin1Char('_'), 0, 0) + QLatin1Char(']');
  QString plainName;
  QString localShown;
  bool inMainGroup = false;
  bool application = false;
  while (!input.atEnd()) {
    const QString line = QString::fromUtf8(input.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    // Any group header switches groups, so keys are read only between [Desktop Entry] and the next
    // header.
    if (line.startsWith(QLatin1Char('['))) {
      inMainGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Lines with no key before the equals sign are skipped.
    if (equals <= 0) continue;
    const QString key = line.left(equals).trimmed();
    const QString value = unescapeValue(line.mid(equals + 1).trimmed());
    if (key == QLatin1String("Type")) application = value == QLatin1String("Application");
    else if (key == QLatin1String("Name") || key.startsWith(QLatin1String("Name["))) {
      // The full-locale name always wins; the language-only name is used only while nothing is
      // set, so for zh_CN both Name[zh] then Name[zh_CN], and Name[zh_CN] then Name[zh], end on
      // Name[zh_CN].
      entry.names.push_back(value);
      if (key == QLatin1String("Name")) plainName = value;
      else if (key == localName || (key == languageName && localShown.isEmpty())) localShown = value;
    } else if (key == QLatin1String("Categories")) entry.categories = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    else if (key == QLatin1String("MimeType")) entry.mimeTypes = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    else if (key == QLatin1String("Icon")) entry.icon = value;
    else if (key == QLatin1String("Terminal")) entry.terminal = value == QLatin1String("true");
    else if (key == QLatin1String("Exec")) entry.exec = value;
    else if ((key == QLatin1String("Hidden") || key == QLatin1String("NoDisplay")) && value == QLatin1String("true")) {
      return std::nullopt;
    }
  }
  // Type is judged after the whole group, so its place in the file does not matter;
  // non-applications and entries without Exec are dropped.
  if (!application || entry.exec.isEmpty()) return std::nullopt;
  // Falls back to Name when no localized name was found; with no Name either, it stays empty.
  entry.shownName = localShown.isEmpty() ? plainName : localShown;
  return entry;
}

// Every visible application entry; an id found in an earlier folder hides the later ones.
std::vector<DesktopEntry> installedEntries() {
  std::vector<DesktopEntry> entries;
  QSet<QString> seen;
  for (const QString& base : XdgApplications::entryFolders()) {
    const QString folder = paths::join(base, QStringLiteral("applications"));
    // Subfolders are searched too, so applications/kde/foo.desktop is read with the id
    // kde-foo.desktop.
    QDirIterator files(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList found;
    while (files.hasNext()) found.push_back(files.next());
    // Sorting fixes the order within a folder, whatever order the directory lists.
    found.sort();
    for (const QString& file : found) {
      const QString id = file.mid(folder.size() + 1).replace(QLatin1Char('/'), QLatin1Char('-'));
      if (seen.contains(id)) continue;
      // The id is marked seen before the file is read, so an entry that is hidden or fails to read
      // still masks the same id in later, less important folders.
      seen.insert(id);
      if (auto entry = readEntry(file, id)) entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::optional<InstalledApplications::Launch> launchOf(const DesktopEntry& entry,
                                                      const std::optional<QString>& document = std::nullopt) {
  // The document, when given, fills the file codes, and the entry's shown name and file fill the
  // name and entry codes.
  std::optional<QStringList> arguments = splitDesktopCommand(entry.exec, document, entry.shownName, entry.file);
  if (!arguments || arguments->isEmpty()) return std::nullopt;
  QString program = arguments->takeFirst();
  // A bare program name is resolved on the search path; an empty result or a file that is not
  // executable rejects the entry.
  if (!program.startsWith(QLatin1Char('/'))) program = QStandardPaths::findExecutable(program);
  if (program.isEmpty() || !QFileInfo(program).isExecutable()) return std::nullopt;
  return InstalledApplications::Launch{program, *arguments, entry.file};
}

// The two applications the service names by their Windows names, found by what they are.
QString aliasCategory(const QString& lowered) {
  // Compared against the lowered name, so any case of these words matches.
  if (lowered == QLatin1String("notepad")) return QStringLiteral("TextEditor");
  if (lowered == QLatin1String("calculator")) return QStringLiteral("Calculator");
  return {};
}

}  // namespace

std::optional<QStringList> splitDesktopCommand(const QString& exec, const std::optional<QString>& document,
                                               const QString& name, const QString& entryFile) {
  // What a field code stands for; none drops it (a code that is a whole argument drops the argument).
  const auto field = [&](QChar code) -> std::optional<QString> {
    // Without a document every code has no value, the name and entry codes included.
    if (!document) return std::nullopt;
    switch (code.unicode()) {
      case 'f':
      case 'F':
        return *document;
      case 'u':
      case 'U':
        // A local path becomes a file URL with reserved characters percent-encoded.
        return QUrl::fromLocalFile(*document).toString(QUrl::FullyEncoded);
      case 'c':
        return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
      case 'k':
        return entryFile.isEmpty() ? std::nullopt : std::optional<QString>(entryFile);
      default:
        return std::nullopt;  // the icon and the deprecated codes
    }
  };
  const bool wantsDocument = document.has_value();
  bool documentPlaced = false;
  QStringList arguments;
  QString current;
  bool inArgument = false;
  bool quoted = false;
  // Outside quotes, spaces and tabs end an argument, a quote opens a quoted run inside the current
  // argument, and a percent sign starts a field code.
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec.at(i);
    if (quoted) {
      // Inside quotes a backslash escapes only a quote, backtick, dollar sign or backslash; any
      // other backslash, and any percent sign, is copied as written.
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
    // Runs of blanks make no empty arguments, since only an argument already started is pushed.
    if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
      if (inArgument) arguments.push_back(current);
      current.clear();
      inArgument = false;
      continue;
    }
    inArgument = true;
    // The quote itself starts the argument, so "" yields one empty argument.
    if (c == QLatin1Char('"')) {
      quoted = true;
    } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
      // A percent sign as the last character is copied literally by the else branch below; %%
      // gives one percent sign.
      const QChar code = exec.at(++i);
      if (code == QLatin1Char('%')) {
        current += QLatin1Char('%');
        continue;
      }
      const std::optional<QString> value = field(code);
      if (value) {
        // The document stays one argument whatever characters its path holds.
        current += *value;
        if (QStringLiteral("fFuU").contains(code)) documentPlaced = true;
      } else if (current.isEmpty() && (i + 1 == exec.size() || exec.at(i + 1) == QLatin1Char(' '))) {
        // A valueless code alone in its argument drops the argument, e.g. app %U without a
        // document gives just app; inside an argument, as in --icon=%i, only the code vanishes and
        // --icon= stays.
        inArgument = false;
      }
    } else {
      current += c;
    }
  }
  // An unclosed quote rejects the whole command.
  if (quoted) return std::nullopt;
  if (inArgument) arguments.push_back(current);
  // An entry that names no place for a document still gets it, as its last argument.
  if (wantsDocument && !documentPlaced && !arguments.isEmpty()) arguments.push_back(*document);
  // E.g. exec gedit with document /tmp/a b.txt gives gedit and /tmp/a b.txt as two arguments; exec
  // foo %f gives the same list, the path placed where %f stood.
  return arguments;
}

namespace {

// The desktop's chosen default applications of a type (mimeapps.list), most important file first.
QStringList defaultEntriesFor(const QStringList& types) {
  QStringList files;
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The user's file comes first, then each config folder's, then the mimeapps.list under each data
  // folder's applications folder, in entryFolders order.
  files.push_back(paths::join(config.isEmpty() ? paths::join(paths::userProfile(), QStringLiteral(".config")) : config,
                              QStringLiteral("mimeapps.list")));
  QString configDirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
  if (configDirs.isEmpty()) configDirs = QStringLiteral("/etc/xdg");
  for (const QString& folder : configDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    files.push_back(paths::join(folder, QStringLiteral("mimeapps.list")));
  }
  for (const QString& folder : XdgApplications::entryFolders()) {
    files.push_back(paths::join(folder, QStringLiteral("applications/mimeapps.list")));
  }
  QStringList ids;
  for (const QString& path : files) {
    QFile input(path);
    // Missing or unreadable files are skipped.
    if (!input.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
    bool inDefaults = false;
    while (!input.atEnd()) {
      const QString line = QString::fromUtf8(input.readLine()).trimmed();
      if (line.startsWith(QLatin1Char('['))) {
        inDefaults = line == QLatin1String("[Default Applications]");
        continue;
      }
      const qsizetype equals = line.indexOf(QLatin1Char('='));
      // Keys must equal one of the given types exactly, and only lines inside [Default
      // Applications] count.
      if (!inDefaults || equals <= 0 || !types.contains(line.left(equals).trimmed())) continue;
      for (const QString& id : line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // An id keeps the place of its first appearance, so a user's choice ranks ahead of the
        // same id in a system file; that index becomes defaultRank.
        if (!ids.contains(id.trimmed())) ids.push_back(id.trimmed());
      }
    }
  }
  return ids;
}

}  // namespace

std::vector<OpeningApplication> applicationsFor(const QString& file) {
  const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(file);
  // Aliases and every ancestor count as matches, so an entry that declares only a parent type such
  // as text/plain is offered for types derived from it.
  QStringList types{type.name()};
  types += type.aliases();
  types += type.allAncestors();
  // Defaults are looked up for the exact type name only, not its aliases or ancestors.
  const QStringList defaults = defaultEntriesFor({type.name()});
  const std::vector<DesktopEntry> entries = installedEntries();
  const auto collect = [&](bool byType) {
    std::vector<OpeningApplication> found;
    for (const DesktopEntry& entry : entries) {
      const bool declares = std::any_of(entry.mimeTypes.begin(), entry.mimeTypes.end(),
                                        [&](const QString& declared) { return types.contains(declared); });
      // A terminal program started on its own would run without a window the user could see.
      if ((byType && !declares) || entry.terminal) continue;
      // Entries whose command cannot be split, or whose program is not executable, are left out.
      std::optional<InstalledApplications::Launch> launch = launchOf(entry, file);
      if (!launch) continue;
      const qsizetype rank = defaults.indexOf(entry.id);
      found.push_back({entry.shownName, entry.icon, std::move(*launch), rank >= 0 ? int(rank) : -1});
    }
    return found;
  };
  std::vector<OpeningApplication> found = collect(true);
  // When no entry declares the type, every launchable non-terminal application is offered instead.
  if (found.empty()) found = collect(false);
  std::stable_sort(found.begin(), found.end(), [](const OpeningApplication& a, const OpeningApplication& b) {
    // Ranked defaults come first in rank order, then the rest by locale-aware name; stable_sort
    // keeps folder order among equal names.
    if ((a.defaultRank >= 0) != (b.defaultRank >= 0)) return a.defaultRank >= 0;
    if (a.defaultRank != b.defaultRank) return a.defaultRank < b.defaultRank;
    return a.name.localeAwareCompare(b.name) < 0;
  });
  return found;
}

QStringList XdgApplications::entryFolders() {
  QStringList folders;
  const QString home = qEnvironmentVariable("XDG_DATA_HOME");
  // The data home defaults to .local/share in the user profile, and it always precedes the shared
  // folders.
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
    // Duplicates are keyed by entry file and program together, so one program reached through two
    // entries counts twice and is refused below.
    if (!launch || programs.contains(launch->desktopEntry + QLatin1Char('|') + launch->program)) return;
    programs.insert(launch->desktopEntry + QLatin1Char('|') + launch->program);
    found.push_back(std::move(*launch));
  };
  // By the name the menu shows, then as a command on the search path, then by kind.
  for (const DesktopEntry& entry : entries) {
    // Any Name or translation matches, ignoring case.
    const bool named = std::any_of(entry.names.begin(), entry.names.end(), [&](const QString& shown) {
      return shown.compare(wanted, Qt::CaseInsensitive) == 0;
    });
    // An entry that matches but cannot be launched is passed as none and ignored by add.
    if (named) add(launchOf(entry));
  }
  if (found.empty()) {
    const QString program = QStandardPaths::findExecutable(wanted);
    // A program found on the search path is started with no arguments and no entry file.
    if (!program.isEmpty()) add(Launch{program, {}, {}});
  }
  if (found.empty()) {
    const QString category = aliasCategory(wanted.toLower());
    for (const DesktopEntry& entry : entries) {
      // Only the first entry with the category is tried; if it cannot be launched, found stays
      // empty and the lookup fails.
      if (!category.isEmpty() && entry.categories.contains(category)) {
        add(launchOf(entry));
        break;  // the first in folder order stands for the system's own
      }
    }
  }
  if (found.empty()) {
    throw FormatFailure(QStringLiteral("没有找到「") + name + QStringLiteral("」，请确认应用名称或提供 .exe 完整路径"));
  }
  // More than one match is refused rather than picked.
  if (found.size() > 1) {
    throw FormatFailure(QStringLiteral("有多个名为「") + name + QStringLiteral("」的应用，请提供 .exe 完整路径"));
  }
  co_return found.front();
}

QCoro::Task<InstalledApplications::Running> XdgApplications::bringForward(QString program) {
  // An empty canonical path, as for a file that does not exist, skips both searches and answers
  // absent.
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
    // The first window whose process runs the executable decides: active when activation
    // succeeded, running when the window exists but was not raised.
    if (window) co_return desktop->activate(window->handle) ? Running::active : Running::running;
  }
  if (!executable.isEmpty()) {
    // Without a window the numeric /proc entries are scanned, so a copy with no visible window
    // still counts as running in the background.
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
    // ShowFolders takes a list of URIs and a startup id, here empty.
    call << QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)} << QString();
    // Waits up to 5000 ms; an error reply or a timeout falls through to xdg-open, as does a
    // missing session bus.
    QDBusPendingCall pending = bus.asyncCall(call, 5000);
    const QDBusMessage answer = co_await pending;
    if (answer.type() == QDBusMessage::ReplyMessage) co_return;
  }
  QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

}  // namespace halvex::desktop
