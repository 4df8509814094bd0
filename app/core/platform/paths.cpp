#include "app/core/platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QtGlobal>
#include <system_error>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/core/platform/private_folder.h"

namespace halvex::paths {
namespace {

// Inside the application every path uses '/', Qt's own form on every platform; the native
// separator matters only where a path is shown or handed to another program.
constexpr QChar kSlash = QLatin1Char('/');

QString clean(const QString& path);

QString environmentPath(const char* name) {
  const QString value = qEnvironmentVariable(name);
  return value.isEmpty() ? QString() : QDir::fromNativeSeparators(value);
}

// XDG folders must be absolute; a relative value is to be ignored, as the XDG rules say.
QString xdgFolder(const char* name, const QString& underHome) {
  const QString value = environmentPath(name);
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return clean(value);
  return join(userProfile(), underHome);
}

struct SplitPath {
  QString root;  // "/", "C:/", "//" or empty for a relative path
  QStringList parts;
};

SplitPath split(QString path) {
#ifdef Q_OS_WIN
  path.replace(QLatin1Char('\\'), kSlash);
#endif
  SplitPath result;
#ifdef Q_OS_WIN
  if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter()) {
    result.root = path.left(2) + kSlash;
    path = path.mid(2);
  } else if (path.startsWith(QLatin1String("//"))) {
    result.root = QStringLiteral("//");
  } else if (path.startsWith(kSlash)) {
    result.root = kSlash;
  }
#else
  if (path.startsWith(kSlash)) result.root = kSlash;
#endif
  result.parts = path.split(kSlash, Qt::SkipEmptyParts);
  return result;
}

// Cleans lexically: separators collapsed, "." dropped, ".." taking away the part before it; at
// the root ".." stays at the root, as the file system does.
QString clean(const QString& path) {
  if (path.isEmpty()) return {};
  SplitPath pieces = split(path);
  QStringList kept;
  for (const QString& part : pieces.parts) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (!kept.isEmpty() && kept.last() != QLatin1String("..")) {
        kept.removeLast();
      } else if (pieces.root.isEmpty()) {
        kept.append(part);
      }
      continue;
    }
    kept.append(part);
  }
  const QString joined = kept.join(kSlash);
  if (pieces.root.isEmpty()) return joined.isEmpty() ? QStringLiteral(".") : joined;
  return pieces.root + joined;
}

}  // namespace

CaseRule caseRule() {
#ifdef Q_OS_WIN
  return CaseRule::Insensitive;
#else
  return CaseRule::Sensitive;
#endif
}

Qt::CaseSensitivity caseSensitivity() {
  return caseRule() == CaseRule::Sensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

QChar separator() { return QDir::separator(); }

QString localAppData() {
  const QString value = environmentPath("LOCALAPPDATA");
  if (!value.isEmpty()) return clean(value);
  return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString userProfile() {
  QString value = environmentPath("USERPROFILE");
  if (value.isEmpty()) value = environmentPath("HOME");
  if (value.isEmpty()) value = QDir::homePath();
  return clean(value);
}

QString userCache() {
#ifdef Q_OS_WIN
  // The Windows temporary folder already lies in the user's own profile.
  return clean(QDir::tempPath());
#else
  return xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache"));
#endif
}

QString appSupport() { return join(localAppData(), QStringLiteral("Halvex")); }

QString runtimeFolder() {
#ifdef Q_OS_WIN
  return join(localAppData(), QStringLiteral("Halvex/run"));
#else
  // Usable means what the XDG rules promise: an absolute folder that only this user can enter.
  const QString value = environmentPath("XDG_RUNTIME_DIR");
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
    struct stat info {};
    if (::stat(QFile::encodeName(value).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & 077) == 0) {
      return clean(value);
    }
  }
  const QString fallback = join(userCache(), QStringLiteral("Halvex/run"));
  try {
    makePrivateFolder(fallback);
  } catch (const std::system_error&) {
    // A folder that cannot be made fails where it is used, with that caller's own message.
  }
  return fallback;
#endif
}

QString join(const QString& base, const QString& relative) {
  if (base.isEmpty()) return clean(relative);
  if (relative.isEmpty()) return clean(base);
  // A RELATIVE that starts with a separator is still taken below BASE, never as a new root.
  return clean(base + kSlash + relative);
}

QString join(const QString& base, const QString& relative, const QString& more) {
  return join(join(base, relative), more);
}

bool samePath(const QString& a, const QString& b) {
  return QString::compare(clean(a), clean(b), caseSensitivity()) == 0;
}

bool isInside(const QString& root, const QString& path) {
  if (root.isEmpty() || path.isEmpty()) return false;
  const QString cleanRoot = clean(root);
  const QString cleanPath = clean(path);
  if (QDir::isAbsolutePath(cleanRoot) != QDir::isAbsolutePath(cleanPath)) return false;
  if (QString::compare(cleanRoot, cleanPath, caseSensitivity()) == 0) return true;
  if (cleanRoot == QLatin1String(".")) {
    return cleanPath != QLatin1String("..") && !cleanPath.startsWith(QLatin1String("../"));
  }
  const QString prefix = cleanRoot.endsWith(kSlash) ? cleanRoot : cleanRoot + kSlash;
  return cleanPath.startsWith(prefix, caseSensitivity());
}

namespace {

QString resolveExistingWithin(const QString& path, int linksLeft);

// The real place of an existing entry, or of a link whose target does not exist (yet): a
// dangling link still decides where a later write would land.
QString resolveEntry(const QString& entry, int linksLeft) {
  const QFileInfo info(entry);
  if (info.exists()) {
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty()) return clean(canonical);
  }
  if (info.isSymLink() && linksLeft > 0) {
    // Read now, after the look above: a link renamed away meanwhile answers an empty target,
    // which must not resolve against the working folder. It is missing, as the entry now is.
    const QString target = info.symLinkTarget();
    if (target.isEmpty() || !QDir::isAbsolutePath(target)) return {};
    return resolveExistingWithin(target, linksLeft - 1);
  }
  return {};
}

QString resolveExistingWithin(const QString& path, int linksLeft) {
  SplitPath pieces = split(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + kSlash + path);
  QString resolved = pieces.root;
  // Parts appended after the first one that does not exist; a ".." among them takes one back
  // lexically, and once they are all taken back the walk is on real entries again.
  int missing = 0;
  for (const QString& part : pieces.parts) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (missing > 0) --missing;
      resolved = clean(resolved + QStringLiteral("/.."));
      continue;
    }
    const QString candidate = resolved.endsWith(kSlash) ? resolved + part : resolved + kSlash + part;
    if (missing == 0) {
      const QString real = resolveEntry(candidate, linksLeft);
      if (!real.isEmpty()) {
        resolved = real;
        continue;
      }
    }
    resolved = candidate;
    ++missing;
  }
  return clean(resolved);
}

}  // namespace

QString resolveExisting(const QString& path) {
  if (path.isEmpty()) return {};
  constexpr int kLinkLimit = 40;  // what the kernel allows before ELOOP
  return resolveExistingWithin(path, kLinkLimit);
}

}  // namespace halvex::paths
