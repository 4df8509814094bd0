#include "app/features/skills/skill_library.h"

#include <yaml.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>

#include "app/core/api/local_failure.h"
#include "app/core/platform/paths.h"
#include "app/features/projects/contained_folder.h"
#include "app/features/projects/file_system_failure.h"
#include "app/features/projects/project_files.h"

namespace halvex::skills {

namespace {

using projects::ContainedFolder;
using projects::EntryKind;
using projects::FileSystemFailure;

const QString kShapeMessage = QStringLiteral("需要带有名称和说明的 SKILL.md，最多 12000 字");
const QString kIncompleteMessage = QStringLiteral("技能缺少说明或指令");
const QString kSlugMessage = QStringLiteral("技能名称需要使用小写英文、数字或连字符");
const QString kTooLargeMessage = QStringLiteral("技能文件过大");
const QString kExistsMessage = QStringLiteral("同名技能已经存在");
const QString kSkillFile = QStringLiteral("SKILL.md");

// ---- the front matter ----

// A front-matter value as far as the library reads it: a text, or something else.
struct YamlValue {
  enum Kind { Text, Other } kind = Other;
  QString text;
};

// How a plain (unquoted) scalar reads under the YAML core schema: null, booleans, numbers and
// dates are not texts, so "description: 12" does not count as a description.
bool plainScalarIsText(const QString& value) {
  static const QRegularExpression typed(QStringLiteral(
      "^(?:~|null|Null|NULL|true|True|TRUE|false|False|FALSE"
      "|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+"
      "|[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?"
      "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt ].*)?)$"));
  return !value.isEmpty() && !typed.match(value).hasMatch();
}

// Scalars written with an explicit tag ("!!str 1.0", "!!int 12"), by where they begin. The
// document API cannot tell: its loader gives an untagged scalar the default tag, which is the
// same "!!str" that an explicit tag resolves to. Only the event API still keeps the tag as written.
std::map<size_t, std::string> explicitScalarTags(const QByteArray& bytes) {
  std::map<size_t, std::string> tags;
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  const std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> parserGuard(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes.constData()),
                               static_cast<size_t>(bytes.size()));
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) break;  // the loader has read this far without an error
    const std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> eventGuard(&event, yaml_event_delete);
    if (event.type == YAML_SCALAR_EVENT && event.data.scalar.tag) {
      tags.emplace(event.start_mark.index, reinterpret_cast<const char*>(event.data.scalar.tag));
    }
    if (event.type == YAML_DOCUMENT_END_EVENT || event.type == YAML_STREAM_END_EVENT) break;
  }
  return tags;
}

YamlValue scalarValue(const yaml_node_t& node, const std::map<size_t, std::string>& explicitTags) {
  YamlValue value;
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(node.data.scalar.value), qsizetype(node.data.scalar.length));
  const auto tag = explicitTags.find(node.start_mark.index);
  bool isText = false;
  if (tag != explicitTags.end()) {
    // "!" is the non-specific tag, which makes a scalar a text as well.
    isText = tag->second == YAML_STR_TAG || tag->second == "!";
  } else {
    // Quoted and block scalars are always texts.
    isText = node.data.scalar.style != YAML_PLAIN_SCALAR_STYLE || plainScalarIsText(text);
  }
  if (isText) {
    value.kind = YamlValue::Text;
    value.text = text;
  }
  return value;
}

// The top-level mapping of FRONT_MATTER, key to value; none when the document is not a mapping.
// A syntax error is the reader's own message.
std::optional<std::vector<std::pair<QString, YamlValue>>> readFrontMatter(const QString& frontMatter) {
  const QByteArray bytes = frontMatter.toUtf8();
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  const std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> parserGuard(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes.constData()),
                               static_cast<size_t>(bytes.size()));
  yaml_document_t document;
  if (!yaml_parser_load(&parser, &document)) {
    QString message = QStringLiteral("YAML 格式错误：") +
                      QString::fromUtf8(parser.problem ? parser.problem : "unreadable document");
    if (parser.context) message += QStringLiteral("（") + QString::fromUtf8(parser.context) + QStringLiteral("）");
    message += QStringLiteral("，第 ") + QString::number(parser.problem_mark.line + 1) + QStringLiteral(" 行第 ") +
               QString::number(parser.problem_mark.column + 1) + QStringLiteral(" 列");
    throw FormatFailure(message);
  }
  const std::unique_ptr<yaml_document_t, void (*)(yaml_document_t*)> documentGuard(&document, yaml_document_delete);
  const yaml_node_t* root = yaml_document_get_root_node(&document);
  if (!root || root->type != YAML_MAPPING_NODE) return std::nullopt;
  const std::map<size_t, std::string> explicitTags = explicitScalarTags(bytes);
  std::vector<std::pair<QString, YamlValue>> entries;
  for (const yaml_node_pair_t* pair = root->data.mapping.pairs.start; pair < root->data.mapping.pairs.top; ++pair) {
    const yaml_node_t* key = yaml_document_get_node(&document, pair->key);
    const yaml_node_t* value = yaml_document_get_node(&document, pair->value);
    if (!key || key->type != YAML_SCALAR_NODE || !value) continue;
    const QString name =
        QString::fromUtf8(reinterpret_cast<const char*>(key->data.scalar.value), qsizetype(key->data.scalar.length));
    entries.emplace_back(name, value->type == YAML_SCALAR_NODE ? scalarValue(*value, explicitTags) : YamlValue{});
  }
  return entries;
}

std::optional<YamlValue> member(const std::vector<std::pair<QString, YamlValue>>& entries, const QString& name) {
  std::optional<YamlValue> found;
  for (const auto& [key, value] : entries) {
    if (key == name) found = value;  // a repeated key: the last one counts
  }
  return found;
}

// ---- the folder ----

ContainedFolder openLibrary(const QString& folder) {
  return ContainedFolder::open(projects::ProjectFiles::resolveRootNow(folder));
}

QString decodeText(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

// Moves FROM to TO inside the library, failing when anything exists at TO meanwhile: a plain
// rename would replace an empty folder that appeared there.
void renameWithoutReplacing(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return;
  const int error = errno;
  if (error == EEXIST) throw FormatFailure(kExistsMessage);
  throw FileSystemFailure(QStringLiteral("重命名"), from, error);
}

}  // namespace

Json SkillEntry::toJson() const {
  return Json{{"name", name.toStdString()}, {"description", description.toStdString()}};
}

SkillLibrary SkillLibrary::local() { return SkillLibrary(paths::join(paths::appSupport(), QStringLiteral("Skills"))); }

QString SkillLibrary::slug(const QString& value) {
  // Anchored at the very end: "$" also matches before a final line feed, which would let "demo\n"
  // install as a folder that no listing can read.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-z][a-z0-9-]{0,63}")));
  // The device names Windows reserves, refused everywhere so a library can move between systems.
  static const QRegularExpression reserved(
      QRegularExpression::anchoredPattern(QStringLiteral("con|prn|aux|nul|com[1-9]|lpt[1-9]")));
  if (!pattern.match(value).hasMatch() || reserved.match(value).hasMatch()) throw FormatFailure(kSlugMessage);
  return value;
}

QString SkillLibrary::slug(const Json& value) {
  if (!value.is_string()) throw FormatFailure(kSlugMessage);
  return slug(QString::fromStdString(value.get<std::string>()));
}

SkillEntry SkillLibrary::parse(const QString& text) {
  static const QRegularExpression shape(QStringLiteral("^---\\r?\\n([\\s\\S]*?)\\r?\\n---\\r?\\n([\\s\\S]+)$"));
  if (text.size() > kMaxCharacters) throw FormatFailure(kShapeMessage);
  const QRegularExpressionMatch match = shape.match(text);
  if (!match.hasMatch()) throw FormatFailure(kShapeMessage);
  const auto entries = readFrontMatter(match.captured(1));
  if (entries) {
    const std::optional<YamlValue> description = member(*entries, QStringLiteral("description"));
    if (description && description->kind == YamlValue::Text && !description->text.trimmed().isEmpty() &&
        !match.captured(2).trimmed().isEmpty()) {
      // The name is tested only now, so a skill without a description reports that first.
      const std::optional<YamlValue> name = member(*entries, QStringLiteral("name"));
      if (!name || name->kind != YamlValue::Text) throw FormatFailure(kSlugMessage);
      return SkillEntry{slug(name->text), description->text};
    }
  }
  throw FormatFailure(kIncompleteMessage);
}

QString SkillLibrary::readNow(const QString& name) const {
  const QString folderName = slug(name);
  const ContainedFolder library = openLibrary(folder_);
  // The project path rules: no "..", no absolute path, no link on the way.
  const projects::ProjectPath path =
      projects::ProjectFiles::resolveBelow(library, folderName + QLatin1Char('/') + kSkillFile);
  const ContainedFolder skill = library.openChild(folderName);
  const projects::EntryStatus status = skill.status(kSkillFile);
  if (status.kind == EntryKind::Missing) throw FileSystemFailure(QStringLiteral("读取"), path.absolute, ENOENT);
  if (status.kind == EntryKind::File && status.size > kMaxFileBytes) throw FormatFailure(kTooLargeMessage);
  // Read with the same limit: a file that grew since its size was taken is still refused.
  const std::optional<QByteArray> bytes = skill.readFile(kSkillFile, kMaxFileBytes);
  if (!bytes) throw FormatFailure(kTooLargeMessage);
  const QString text = decodeText(*bytes);
  parse(text);
  return text;
}

QCoro::Task<QString> SkillLibrary::read(QString name) const { co_return readNow(name); }

std::vector<SkillEntry> SkillLibrary::catalogNow() const {
  std::vector<SkillEntry> entries;
  if (!QFileInfo(folder_).isDir()) return entries;
  const ContainedFolder library = openLibrary(folder_);
  std::vector<QString> folders;
  library.list([&folders](const QString& name, EntryKind kind) {
    if (kind == EntryKind::Folder) folders.push_back(name);
    return true;
  });
  for (const QString& name : folders) {
    try {
      entries.push_back(parse(readNow(name)));
    } catch (const LocalFailure&) {
      // A folder that is no valid skill is not listed.
    }
  }
  return entries;
}

QCoro::Task<std::vector<SkillEntry>> SkillLibrary::catalog() const { co_return catalogNow(); }

QCoro::Task<QStringList> SkillLibrary::routingDescriptions() const {
  std::vector<SkillEntry> entries;
  try {
    entries = catalogNow();
  } catch (const FileSystemFailure& failure) {
    qWarning() << "the local skill library cannot be read:" << failure.message();
    co_return QStringList();
  }
  QStringList lines;
  for (const SkillEntry& entry : entries) {
    if (lines.size() == kMaxRoutingSkills) break;
    lines << (entry.name + QStringLiteral(" · ") + entry.description).left(kMaxRoutingLine);
  }
  co_return lines;
}

QCoro::Task<QString> SkillLibrary::install(QString text) const {
  const QString name = parse(text).name;
  if (!QDir().mkpath(folder_)) throw FileSystemFailure(QStringLiteral("创建目录"), folder_, errno ? errno : EACCES);
  const QString library = projects::ProjectFiles::resolveRootNow(folder_);
  const ContainedFolder opened = ContainedFolder::open(library);
  if (opened.status(name).kind != EntryKind::Missing) throw FormatFailure(kExistsMessage);
  // A dot name is never a slug: a folder a crash left behind is skipped by the catalogue.
  QTemporaryDir temporary(paths::join(library, QStringLiteral(".install-XXXXXX")));
  if (!temporary.isValid()) throw FileSystemFailure(QStringLiteral("创建目录"), library, errno ? errno : EACCES);
  temporary.setAutoRemove(true);
  const QString temporaryName = QFileInfo(temporary.path()).fileName();
  opened.openChild(temporaryName).createFile(kSkillFile, text.toUtf8());
  renameWithoutReplacing(temporary.path(), paths::join(library, name));
  opened.syncEntries();
  co_return QStringLiteral("已安装 ") + name;
}

}  // namespace halvex::skills
