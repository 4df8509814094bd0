#include "app/features/projects/path_rules.h"

namespace halvex::projects {
namespace {

bool hasForbiddenCharacter(const QString& segment) {
  for (const QChar c : segment) {
    const char16_t unit = c.unicode();
    if (unit < 0x20) return true;
    switch (unit) {
      case u'<':
      case u'>':
      case u':':
      case u'"':
      case u'|':
      case u'?':
      case u'*':
        return true;
      default:
        break;
    }
  }
  return false;
}

// con, conin$, conout$, prn, aux, nul, com0-9 and lpt0-9 (also with ¹²³), alone or before a
// dot, in any letter case. Written out rather than as a pattern: it also runs on the file worker.
bool isDeviceName(const QString& segment) {
  const qsizetype dot = segment.indexOf(QLatin1Char('.'));
  const QString base = (dot < 0 ? segment : segment.left(dot)).toLower();
  for (const char* name : {"con", "conin$", "conout$", "prn", "aux", "nul"}) {
    if (base == QLatin1String(name)) return true;
  }
  if (base.size() != 4 || !(base.startsWith(QLatin1String("com")) || base.startsWith(QLatin1String("lpt"))))
    return false;
  const char16_t last = base.at(3).unicode();
  return (last >= u'0' && last <= u'9') || last == u'¹' || last == u'²' || last == u'³';
}

// Characters that some conversion on the way to a file system (Windows' best-fit code pages,
// NFKC) turns into a slash or a backslash. A name holding one could name another folder there.
bool isSeparatorLookAlike(char16_t unit) {
  switch (unit) {
    case 0x2215:  // division slash
    case 0x2044:  // fraction slash
    case 0x29F8:  // big solidus
    case 0x29F9:  // big reverse solidus
    case 0x2216:  // set minus
    case 0xFF0F:  // fullwidth solidus
    case 0xFF3C:  // fullwidth reverse solidus
    case 0xFE68:  // small reverse solidus
      return true;
    default:
      return false;
  }
}

bool isRefusedName(const QString& segment) {
  return segment.endsWith(QLatin1Char('.')) || segment.endsWith(QLatin1Char(' ')) ||
         segment.compare(QLatin1String(".git"), Qt::CaseInsensitive) == 0 || isDeviceName(segment);
}

// A file system that normalises names (ZFS with formKC, for one) would open ".git" for "．git" and
// the device nul for "ｎｕｌ": a segment whose compatibility form is path syntax or a refused name
// is refused like that name. Fullwidth signs that only become characters Windows forbids (the
// colon of Chinese titles, "？") stay allowed: they cannot name another entry.
bool becomesPathSyntax(const QString& segment) {
  bool plain = true;
  for (const QChar c : segment) {
    if (c.unicode() >= 0x80) {
      plain = false;
      if (isSeparatorLookAlike(c.unicode())) return true;
    }
  }
  if (plain) return false;
  const QString normalized = segment.normalized(QString::NormalizationForm_KC);
  return normalized.contains(QLatin1Char('/')) || normalized.contains(QLatin1Char('\\')) || isRefusedName(normalized);
}

bool hasSecretWord(const QString& lowerSegment) {
  return lowerSegment.contains(QLatin1String("secret")) || lowerSegment.contains(QLatin1String("credential")) ||
         lowerSegment.contains(QLatin1String("password"));
}

bool isReadableLowerFileName(const QString& last) {
  if (last == QLatin1String("readme") || last == QLatin1String("license") || last == QLatin1String("changelog")) {
    return true;
  }
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  static const QStringList extensions = {QStringLiteral("html"), QStringLiteral("htm"),  QStringLiteral("css"),
                                         QStringLiteral("scss"), QStringLiteral("js"),   QStringLiteral("jsx"),
                                         QStringLiteral("ts"),   QStringLiteral("tsx"),  QStringLiteral("vue"),
                                         QStringLiteral("dart"), QStringLiteral("java"), QStringLiteral("kt"),
                                         QStringLiteral("py"),   QStringLiteral("go"),   QStringLiteral("rs"),
                                         QStringLiteral("c"),    QStringLiteral("h"),    QStringLiteral("cpp"),
                                         QStringLiteral("cs"),   QStringLiteral("md"),   QStringLiteral("txt")};
  return extensions.contains(QStringView(last).mid(dot + 1));
}

bool isReadableLowerSegment(const QString& lower) {
  return !lower.isEmpty() && !lower.startsWith(QLatin1Char('.')) && !hasSecretWord(lower);
}

}  // namespace

bool isRefusedSegment(const QString& segment) {
  if (segment.isEmpty() || isRefusedName(segment) || hasForbiddenCharacter(segment)) return true;
  return becomesPathSyntax(segment);
}

QStringList projectPathSegments(const QString& path) {
  QString slashed = path;
  slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return slashed.split(QLatin1Char('/'));
}

bool canReadWithoutApproval(const QString& action, const QString& path) {
  const bool listing = action == QLatin1String("list_files") || action == QLatin1String("search_project");
  if (!listing && action != QLatin1String("read_file")) return false;
  if (path == QLatin1String(".")) return listing;
  const QStringList segments = projectPathSegments(path.toLower());
  for (const QString& segment : segments) {
    if (!isReadableLowerSegment(segment)) return false;
  }
  if (listing) return true;
  return isReadableLowerFileName(segments.last());
}

bool isReadableFolderName(const QString& name) { return isReadableLowerSegment(name.toLower()); }

bool isReadableFileName(const QString& name) {
  const QString lower = name.toLower();
  return isReadableLowerSegment(lower) && isReadableLowerFileName(lower);
}

}  // namespace halvex::projects
