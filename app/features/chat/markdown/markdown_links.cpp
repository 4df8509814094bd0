/*
 * Decides how links and inline code in a reply are shown, taking the reply's activity log text as
 * evidence of which paths were worked on. decideLink screens the address first for unsafe schemes,
 * then for web and mail, and makes a file label only when file links are on. decideInlineCode
 * makes a label only when the log proves the path. Both paths go through factsOf, which asks
 * activityCounts about several verbs per path, and fileIcon, which picks the icon.
 */
#include "app/features/chat/markdown/markdown_links.h"

#include <QStringList>
#include <QUrl>

namespace halvex::markdown {

namespace {

// Ends the prefix in activityCounts, so a path must be followed by the separator: "a.c" does not
// match a line about "a.cpp".
const QString kSeparator = QStringLiteral(" · ");

// Only the text after the last dot counts, compared without case. For "v1.2/readme" that text is
// "2/readme", which holds a slash and is rejected.
bool isCodeFile(const QString& path) {
  static const QStringList extensions = {
      QStringLiteral("html"), QStringLiteral("htm"),  QStringLiteral("css"),   QStringLiteral("cs"),
      QStringLiteral("js"),   QStringLiteral("jsx"),  QStringLiteral("ts"),    QStringLiteral("tsx"),
      QStringLiteral("py"),   QStringLiteral("java"), QStringLiteral("cpp"),   QStringLiteral("c"),
      QStringLiteral("h"),    QStringLiteral("go"),   QStringLiteral("rs"),    QStringLiteral("php"),
      QStringLiteral("kt"),   QStringLiteral("swift"), QStringLiteral("hpp"),  QStringLiteral("cc"),
      QStringLiteral("mjs"),  QStringLiteral("vue"),  QStringLiteral("rb"),    QStringLiteral("sh"),
      QStringLiteral("scss"), QStringLiteral("sql"),  QStringLiteral("dart"),  QStringLiteral("lua")};
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  const QString extension = path.mid(dot + 1);
  if (extension.contains(QLatin1Char('/'))) return false;
  return extensions.contains(extension, Qt::CaseInsensitive);
}

struct PathFacts {
  bool folder = false;
  bool edited = false;
  bool known = false;
};

// An empty activity or path gives all false. known covers edited plus the create and read verbs;
// folder is tested on its own and does not imply known.
PathFacts factsOf(const QString& activity, const QString& path) {
  PathFacts facts;
  if (activity.isEmpty() || path.isEmpty()) return facts;
  facts.folder = activityCounts(activity, QStringLiteral("创建目录"), path);
  facts.edited = activityCounts(activity, QStringLiteral("编辑文件"), path) ||
                 activityCounts(activity, QStringLiteral("批量编辑文件"), path);
  facts.known = facts.edited || activityCounts(activity, QStringLiteral("创建文件"), path) ||
                activityCounts(activity, QStringLiteral("读取文件"), path);
  return facts;
}

// Order matters here: a trailing slash wins over edited, and edited wins over the code-file check.
QString fileIcon(const QString& target, const QString& displayPath, bool edited) {
  if (target.endsWith(QLatin1Char('/'))) return QStringLiteral("folder-closed");
  if (edited) return QStringLiteral("square-pen");
  if (isCodeFile(displayPath)) return QStringLiteral("code-xml");
  return QStringLiteral("file");
}

// Addresses whose scheme runs code or reaches local files behind the user's back.
bool isUnsafeScheme(const QString& href) {
  // Trimmed and lower-cased first, so " JavaScript:..." is caught too.
  const QString trimmed = href.trimmed().toLower();
  for (const char* scheme : {"javascript:", "vbscript:", "data:", "file:", "blob:"}) {
    if (trimmed.startsWith(QLatin1String(scheme))) return true;
  }
  return false;
}

}  // namespace

// Splits the log and scans it again on every call, so factsOf can scan the same log up to five
// times for one path.
bool activityCounts(const QString& activity, const QString& verb, const QString& path) {
  QString normalized = path;
  normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QString prefix = verb + QLatin1Char(' ') + normalized + kSeparator;
  const QStringList lines = activity.split(QLatin1Char('\n'));
  for (QString line : lines) {
    line.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!line.startsWith(prefix)) continue;
    // A matching line marked as failed or cancelled is skipped and the search goes on, so a later
    // successful line for the same path still counts.
    if (line.contains(QStringLiteral(" · 失败")) || line.contains(QStringLiteral(" · 用户已取消"))) continue;
    return true;
  }
  return false;
}

// Qt already keeps letters, digits and - . _ ~; the exclude list adds ! * ' ( ), giving the same
// set as JavaScript's encodeURIComponent.
QString encodeUriComponent(const QString& text) {
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

LinkDecision decideLink(const QString& text, const QString& href, const QString& activity, bool fileLinksEnabled) {
  Q_UNUSED(text);
  LinkDecision decision;
  // Unsafe schemes are caught before any URL parsing, so they stay Plain even when file links are
  // on.
  if (href.isEmpty() || isUnsafeScheme(href)) return decision;
  const QUrl address(href, QUrl::StrictMode);
  const bool parsed = address.isValid();
  const QString scheme = address.scheme().toLower();
  // Web also needs a host; an http or https address without one falls through to the file case.
  if (parsed && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !address.host().isEmpty()) {
    decision.kind = LinkKind::Web;
    decision.target = href;
    decision.icon = QStringLiteral("link");
    return decision;
  }
  // Mail addresses open the mail program, even where other targets are file labels.
  if (parsed && scheme == QLatin1String("mailto")) {
    decision.kind = LinkKind::Mail;
    decision.target = href;
    return decision;
  }
  if (fileLinksEnabled) {
    // The path is decoded and its empty segments dropped before it is matched against the log:
    // "/src//a%20b.cpp" becomes "src/a b.cpp". An href that does not parse is used as it is.
    const QString displayPath =
        parsed ? address.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'))
               : href;
    // Any href that reaches here becomes File, even when the log knows nothing of it; the facts
    // only choose the icon, and the target stays the raw href.
    const PathFacts facts = factsOf(activity, displayPath);
    decision.kind = LinkKind::File;
    decision.target = href;
    decision.icon = fileIcon(href, displayPath, facts.edited);
    return decision;
  }
  return decision;
}

LinkDecision decideInlineCode(const QString& text, const QString& activity, bool fileLinksEnabled) {
  LinkDecision decision;
  if (!fileLinksEnabled) return decision;
  const PathFacts facts = factsOf(activity, text);
  QString target;
  // Folder wins over known: a path both created as a folder and read gets the trailing slash,
  // which makes fileIcon show a folder.
  if (facts.folder) {
    target = encodeUriComponent(text) + QLatin1Char('/');
  } else if (facts.known) {
    target = encodeUriComponent(text);
  }
  if (target.isEmpty()) return decision;
  decision.kind = LinkKind::File;
  decision.target = target;
  decision.icon = fileIcon(target, text, facts.edited);
  return decision;
}

}  // namespace halvex::markdown
