/*
 * Decides from a file name alone whether and how the sidebar browser previews a file, and reads
 * the text of a text preview. Every match lowercases the name first, so case never matters. HTML
 * is checked before any other rule, a few whole names without extension count as source, and
 * otherwise the text after the last dot decides. The code view's language comes from a separate
 * table keyed the same way, so a previewed file can still have no language and show as plain text.
 * readSource reads a bounded number of bytes and rejects by throwing, leaving the caller to show
 * the failure's message.
 */
#include "app/features/browser/project_preview.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <map>

#include "app/core/api/local_failure.h"
#include "app/features/projects/strict_utf8.h"

namespace halvex::browser {

// Examples: "Index.HTM" lowercases to "index.htm" and is Html; "Makefile" matches a whole name and
// is Source; "notes.TXT" has the extension "txt" and is Source; "photo.png" gives none.
std::optional<ProjectPreviewType> previewTypeForName(const QString& name) {
  const QString lower = name.toLower();
  if (lower.endsWith(QLatin1String(".html")) || lower.endsWith(QLatin1String(".htm"))) return ProjectPreviewType::Html;
  // Whole names match only without an extension: "readme.md" is previewed through "md", while
  // "readme.rst" is not previewed at all.
  static const QSet<QString> wholeNames{QStringLiteral("readme"), QStringLiteral("license"), QStringLiteral("changelog"),
                                        QStringLiteral("dockerfile"), QStringLiteral("makefile")};
  if (wholeNames.contains(lower)) return ProjectPreviewType::Source;
  static const QSet<QString> extensions{
      QStringLiteral("cs"),    QStringLiteral("csproj"), QStringLiteral("sln"),  QStringLiteral("xaml"),
      QStringLiteral("css"),   QStringLiteral("scss"),   QStringLiteral("js"),   QStringLiteral("jsx"),
      QStringLiteral("ts"),    QStringLiteral("tsx"),    QStringLiteral("vue"),  QStringLiteral("dart"),
      QStringLiteral("py"),    QStringLiteral("java"),   QStringLiteral("cpp"),  QStringLiteral("c"),
      QStringLiteral("h"),     QStringLiteral("hpp"),    QStringLiteral("go"),   QStringLiteral("rs"),
      QStringLiteral("php"),   QStringLiteral("kt"),     QStringLiteral("swift"), QStringLiteral("md"),
      QStringLiteral("txt"),   QStringLiteral("json"),   QStringLiteral("xml"),  QStringLiteral("yaml"),
      QStringLiteral("yml"),   QStringLiteral("toml"),   QStringLiteral("ini"),  QStringLiteral("sh"),
      QStringLiteral("bat"),   QStringLiteral("cmd"),    QStringLiteral("ps1"),  QStringLiteral("sql"),
      QStringLiteral("rb"),    QStringLiteral("gradle"), QStringLiteral("kts")};
  // The last dot decides, so "app.config.json" gives "json" and ".sh" gives "sh"; a name ending in
  // a dot gives an empty extension, which no entry matches.
  const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0 && extensions.contains(lower.mid(dot + 1))) return ProjectPreviewType::Source;
  return std::nullopt;
}

std::optional<ProjectPreviewType> previewTypeForFile(const QString& path) {
  return previewTypeForName(QFileInfo(path).fileName());
}

std::optional<QString> sourceLanguageForName(const QString& name) {
  static const std::map<QString, QString> languages{
      {QStringLiteral("cs"), QStringLiteral("csharp")},     {QStringLiteral("csproj"), QStringLiteral("xml")},
      {QStringLiteral("xaml"), QStringLiteral("xml")},      {QStringLiteral("html"), QStringLiteral("xml")},
      {QStringLiteral("htm"), QStringLiteral("xml")},       {QStringLiteral("js"), QStringLiteral("javascript")},
      {QStringLiteral("jsx"), QStringLiteral("javascript")}, {QStringLiteral("ts"), QStringLiteral("typescript")},
      {QStringLiteral("tsx"), QStringLiteral("typescript")}, {QStringLiteral("py"), QStringLiteral("python")},
      {QStringLiteral("rs"), QStringLiteral("rust")},       {QStringLiteral("kt"), QStringLiteral("kotlin")},
      {QStringLiteral("kts"), QStringLiteral("kotlin")},    {QStringLiteral("sh"), QStringLiteral("bash")},
      {QStringLiteral("ps1"), QStringLiteral("powershell")}, {QStringLiteral("yml"), QStringLiteral("yaml")},
      {QStringLiteral("hpp"), QStringLiteral("cpp")},       {QStringLiteral("h"), QStringLiteral("cpp")},
      {QStringLiteral("rb"), QStringLiteral("ruby")},       {QStringLiteral("vue"), QStringLiteral("xml")},
      {QStringLiteral("css"), QStringLiteral("css")},       {QStringLiteral("scss"), QStringLiteral("scss")},
      {QStringLiteral("toml"), QStringLiteral("ini")},      {QStringLiteral("ini"), QStringLiteral("ini")},
      {QStringLiteral("dart"), QStringLiteral("dart")},     {QStringLiteral("java"), QStringLiteral("java")},
      {QStringLiteral("cpp"), QStringLiteral("cpp")},       {QStringLiteral("c"), QStringLiteral("c")},
      {QStringLiteral("go"), QStringLiteral("go")},         {QStringLiteral("php"), QStringLiteral("php")},
      {QStringLiteral("swift"), QStringLiteral("swift")},   {QStringLiteral("sql"), QStringLiteral("sql")},
      {QStringLiteral("xml"), QStringLiteral("xml")},       {QStringLiteral("json"), QStringLiteral("json")},
      {QStringLiteral("yaml"), QStringLiteral("yaml")},
  };
  const QString lower = name.toLower();
  const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
  // Without a dot the whole name is the key, so "makefile" or "readme" find no entry and show as
  // plain text; "md", "txt", "sln", "gradle", "bat" and "cmd" are previewed but likewise have no
  // language.
  const QString key = dot < 0 ? lower : lower.mid(dot + 1);
  const auto found = languages.find(key);
  if (found == languages.end()) return std::nullopt;
  return found->second;
}

QString readSource(const QString& path) {
  QFile file(path);
  // An unopenable file is a LocalFailure, kept apart from the FormatFailure thrown below for
  // content that cannot be shown.
  if (!file.open(QIODevice::ReadOnly)) throw LocalFailure(QStringLiteral("无法加载文件预览"));
  // Reading one byte past the limit tells "exactly at the limit" from "over it" without reading a
  // whole large file: a file of 1048576 bytes is accepted, one of 1048577 bytes or more returns
  // 1048577 bytes and is rejected.
  const QByteArray bytes = file.read(kSourcePreviewLimit + 1);
  file.close();
  if (bytes.size() > kSourcePreviewLimit) throw FormatFailure(QStringLiteral("文件超过 1 MB，请使用「打开方式」查看"));
  // A zero byte is rejected even though it is valid UTF-8; a negative offset means the bytes
  // passed the strict check. An empty file passes both checks and yields an empty string.
  if (bytes.contains('\0') || projects::invalidUtf8Offset(bytes.constData(), bytes.size()) >= 0) {
    throw FormatFailure(QStringLiteral("此文件无法作为 UTF-8 文本预览"));
  }
  return QString::fromUtf8(bytes);
}

}  // namespace halvex::browser
