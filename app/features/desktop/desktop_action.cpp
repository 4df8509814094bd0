#include "app/features/desktop/desktop_action.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/async/shared_task.h"
#include "app/core/platform/paths.h"
#include "app/features/desktop/xdg_applications.h"

namespace halvex::desktop {

namespace {

constexpr qsizetype kLongestTarget = 2048;
constexpr qsizetype kLongestAppName = 128;
constexpr int kMostLines = 120;
constexpr qsizetype kMostListingCharacters = 8000;
constexpr qint64 kResubmitSeconds = 30;

FormatFailure refused(const char* message) { return FormatFailure(QString::fromUtf8(message)); }

bool holdsControlOrOverride(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    const char16_t u = c.unicode();
    return u <= 0x1F || u == 0x7F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
  });
}

// The well-known folders by the names the service uses, and how they are shown.
struct KnownFolder {
  const char* name;
  const char* shellName;
  const char* shown;
  QStandardPaths::StandardLocation location;
};
const KnownFolder kKnownFolders[] = {
    {"desktop", "shell:Desktop", "桌面", QStandardPaths::DesktopLocation},
    {"documents", "shell:Personal", "文档", QStandardPaths::DocumentsLocation},
    {"downloads", "shell:Downloads", "下载", QStandardPaths::DownloadLocation},
    {"home", "shell:Profile", "用户文件夹", QStandardPaths::HomeLocation},
};

QString knownFolderPath(const QString& shellName) {
  for (const KnownFolder& folder : kKnownFolders) {
    if (shellName != QLatin1String(folder.shellName)) continue;
    if (folder.location == QStandardPaths::HomeLocation) return paths::userProfile();
    return QStandardPaths::writableLocation(folder.location);
  }
  return {};
}

// An absolute local path without ".", ".." or the characters no file name of a peer may hold.
bool isPlainAbsolutePath(const QString& path) {
#ifdef Q_OS_WIN
  if (path.size() < 3 || !path.at(0).isLetter() || path.at(1) != QLatin1Char(':') || path.at(2) != QLatin1Char('\\')) {
    return false;
  }
  const qsizetype checkedFrom = 2;
#else
  if (!path.startsWith(QLatin1Char('/'))) return false;
  const qsizetype checkedFrom = 1;
#endif
  static const QString forbidden = QStringLiteral(":*?\"<>|");
  for (qsizetype i = checkedFrom; i < path.size(); ++i) {
    if (forbidden.contains(path.at(i))) return false;
  }
  const QStringList segments = path.split(paths::separator());
  return std::none_of(segments.begin(), segments.end(),
                      [](const QString& segment) { return segment == QLatin1String(".") || segment == QLatin1String(".."); });
}

QString withNativeSeparators(QString target) {
#ifdef Q_OS_WIN
  return target.replace(QLatin1Char('/'), QLatin1Char('\\'));
#else
  // Paths the service writes in the other platform's form name the same folders here.
  return target.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
}

bool isExecutableFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

// Process-wide: one check-and-start per application at a time, and no second start within 30 s.
std::map<QString, SharedTask<QString>>& opening() {
  static std::map<QString, SharedTask<QString>> pending;
  return pending;
}
std::map<QString, QDateTime>& submitted() {
  static std::map<QString, QDateTime> starts;
  return starts;
}

InstalledApplications* testApplications = nullptr;

QCoro::Task<QString> reuseOrLaunch(QString kind, QString target, QString displayTarget, QString key) {
  InstalledApplications& applications = platformApplications();
  std::optional<InstalledApplications::Launch> launch;
  QString program;
  if (kind == QLatin1String("installed_app")) {
    launch = co_await applications.find(target);
    program = launch->program;
  } else {
    program = target;
  }
  if (kind != QLatin1String("installed_app") && !isExecutableFile(program)) {
    throw refused("未找到指定的应用程序");
  }
  const InstalledApplications::Running state = co_await applications.bringForward(program);
  switch (state) {
    case InstalledApplications::Running::active:
      co_return QStringLiteral("已复用「") + displayTarget + QStringLiteral("」的现有窗口");
    case InstalledApplications::Running::running:
      co_return QStringLiteral("「") + displayTarget + QStringLiteral("」已有窗口，Windows 未将它切到前台。请使用现有窗口");
    case InstalledApplications::Running::background:
      co_return QStringLiteral("「") + displayTarget +
          QStringLiteral("」已在后台运行，当前没有可用主窗口。可从任务栏或托盘显示");
    case InstalledApplications::Running::absent:
      break;
  }
  const QDateTime now = QDateTime::currentDateTimeUtc();
  auto& starts = submitted();
  for (auto it = starts.begin(); it != starts.end();) {
    it = it->second.secsTo(now) >= kResubmitSeconds ? starts.erase(it) : std::next(it);
  }
  if (starts.count(key)) {
    co_return QStringLiteral("已提交过「") + displayTarget + QStringLiteral("」的启动请求，请等窗口就绪后再读取窗口");
  }
  if (!launch) launch = InstalledApplications::Launch{program, {}, {}};
  applications.start(*launch);
  starts[key] = now;
  co_return QStringLiteral("已向 Windows 提交「") + displayTarget + QStringLiteral("」的启动请求");
}

}  // namespace

void setApplicationsForTesting(InstalledApplications* applications) { testApplications = applications; }
void forgetSubmittedStarts() { submitted().clear(); }

InstalledApplications& platformApplications() {
  if (testApplications) return *testApplications;
  static XdgApplications applications;
  return applications;
}

bool DesktopAction::validAppName(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty() || name.size() > kLongestAppName) return false;
  static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
  return std::none_of(name.begin(), name.end(),
                      [](QChar c) { return c.unicode() <= 0x1F || forbidden.contains(c); });
}

DesktopAction DesktopAction::parse(const Json& action) {
  const Json targetValue = action.is_object() ? action.value("target", Json()) : Json();
  if (!targetValue.is_string()) throw refused("无效的操作目标");
  const QString target = jsonText(targetValue);
  if (target.size() > kLongestTarget || holdsControlOrOverride(target)) throw refused("无效的操作目标");
  const QString kind = jsonTextOrEmpty(action, "kind");

  if (kind == QLatin1String("browser")) {
    if (target.isEmpty()) return DesktopAction(kind, QString(), QStringLiteral("侧栏浏览器"));
    const QUrl address(target, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    const bool spaced = std::any_of(target.begin(), target.end(), [](QChar c) { return c.isSpace(); });
    if (!address.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        address.host().isEmpty() || !address.userInfo().isEmpty() || spaced || target.contains(QLatin1Char('\\'))) {
      throw refused("需要有效的 HTTP 或 HTTPS 网址");
    }
    return DesktopAction(kind, target, target);
  }
  if (kind != QLatin1String("list_directory") && kind != QLatin1String("folder") && kind != QLatin1String("app")) {
    throw refused("未知的电脑操作");
  }
  const QString lowered = target.toLower();
  if (kind == QLatin1String("folder")) {
    for (const KnownFolder& folder : kKnownFolders) {
      if (lowered == QLatin1String(folder.name)) {
        return DesktopAction(kind, QString::fromLatin1(folder.shellName), QString::fromUtf8(folder.shown));
      }
    }
  }
  const QString path = withNativeSeparators(target);
  if (kind == QLatin1String("app") && validAppName(target)) {
    return DesktopAction(QStringLiteral("installed_app"), target, target);
  }
  bool accepted = isPlainAbsolutePath(path);
#ifdef Q_OS_WIN
  if (kind == QLatin1String("app")) accepted = accepted && path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
#endif
  if (!accepted) throw refused("需要本机绝对路径，应用程序须为 .exe 文件");
  return DesktopAction(kind, path, path);
}

QString DesktopAction::label() const {
  if (kind_ == QLatin1String("list_directory")) return QStringLiteral("读取目录清单");
  if (kind_ == QLatin1String("folder")) return QStringLiteral("打开文件夹");
  if (kind_ == QLatin1String("browser")) return QStringLiteral("打开侧栏浏览器");
  return QStringLiteral("启动应用");
}

QString DesktopAction::listDirectory(const QString& folder, const OnDirectory& onDirectory) {
  const QByteArray native = QFile::encodeName(folder);
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(native.constData()), ::closedir);
  if (!directory) {
    throw FormatFailure(QStringLiteral("无法读取目录：") + QString::fromLocal8Bit(std::strerror(errno)));
  }
  QStringList lines;
  qsizetype characters = 0;
  bool partial = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (!entry) {
      if (errno != 0) {
        throw FormatFailure(QStringLiteral("无法读取目录：") + QString::fromLocal8Bit(std::strerror(errno)));
      }
      break;
    }
    const QByteArray rawName(entry->d_name);
    if (rawName == "." || rawName == "..") continue;
    const QString name = QFile::decodeName(rawName);
    const QString full = paths::join(folder, name);
    const QByteArray fullNative = QFile::encodeName(full);
    struct stat followed {};
    struct stat own {};
    const char* word = "文件";
    bool isDirectory = false;
    if (::stat(fullNative.constData(), &followed) == 0) {
      isDirectory = S_ISDIR(followed.st_mode);
      if (isDirectory) word = "目录";
    } else if (::lstat(fullNative.constData(), &own) == 0 && S_ISLNK(own.st_mode)) {
      word = "链接";
    }
    const QString line = QStringLiteral("[") + QString::fromUtf8(word) + QStringLiteral("] ") + name;
    if (lines.size() >= kMostLines || characters + line.size() + 1 > kMostListingCharacters) {
      partial = true;
      break;
    }
    lines.push_back(line);
    characters += line.size() + 1;
    if (isDirectory && onDirectory) onDirectory(full);
  }
  if (lines.isEmpty()) return QStringLiteral("目录为空");
  // By character code, as the service compares listings.
  std::sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
  // The marker is a line of its own, after the sorted entries, so no entry's name changes.
  if (partial) lines.push_back(QStringLiteral("（条目较多，仅显示部分清单）"));
  return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> DesktopAction::run(Navigate navigate, OnDirectory onDirectory) const {
  if (kind_ == QLatin1String("list_directory")) co_return listDirectory(target_, onDirectory);
  if (kind_ == QLatin1String("browser")) {
    co_await navigate(target_);
    co_return target_.isEmpty() ? QStringLiteral("已打开侧栏浏览器") : QStringLiteral("已向侧栏浏览器提交导航请求");
  }
  if (kind_ == QLatin1String("folder")) co_return co_await openFolder();
  co_return co_await openApplication();
}

QCoro::Task<QString> DesktopAction::openFolder() const {
  QString folder = target_;
  if (target_.startsWith(QLatin1String("shell:"))) {
    folder = knownFolderPath(target_);
  } else if (!QFileInfo(target_).isDir()) {
    throw refused("文件夹不存在");
  }
  co_await platformApplications().showFolder(folder);
  co_return QStringLiteral("已向资源管理器提交打开请求");
}

QCoro::Task<QString> DesktopAction::openApplication() const {
  const QString key = target_.trimmed().toLower();
  auto& pending = opening();
  const auto found = pending.find(key);
  if (found != pending.end()) co_return co_await found->second.result();
  // A failure reaches every caller that shares the check; the key goes either way.
  SharedTask<QString> shared(reuseOrLaunch(kind_, target_, displayTarget_, key), [key] { opening().erase(key); });
  if (!shared.isFinished()) pending.emplace(key, shared);
  co_return co_await shared.result();
}

}  // namespace halvex::desktop
