/*
 * Carries out the project's write tools: making a folder, creating a new file from a JSON text
 * argument, and editing a file this run has read by applying exact replacements that each match
 * once. Both file writes go through writeAhead. It first hands the before and after bytes to the
 * project's write-intent hook, then runs the write on the file worker, and withdraws the intent
 * through the abandoned hook only when the write throws. After each write the file is read back
 * and compared byte for byte. Only then is the read cache updated (for edits) and onWrite told.
 */
#include "app/features/projects/project_writer.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/platform/background_work.h"
#include "app/features/projects/contained_folder.h"
#include "app/features/projects/file_system_failure.h"
#include "app/features/projects/file_worker.h"
#include "app/features/projects/strict_utf8.h"

namespace halvex::projects {
namespace {

// The limit applies to the UTF-8 bytes of the JSON string and is checked before conversion, so it
// allows about 87000 three-byte Chinese characters.
constexpr qsizetype kTextBytes = 262144;
// Counted in UTF-16 units of one replacement's new text after any CRLF conversion, so a text near
// the limit can be refused once its line ends are doubled.
constexpr qsizetype kReplacementCharacters = 262144;
// Upper bound on the edits of one call; the refusal message names the same 1 to 64 range.
constexpr std::size_t kMostEdits = 64;

// Shared by the check before planning and by the last look inside the write, so both failures read
// the same.
const QString kChanged = QStringLiteral("文件已变化，请重新读取");

// Normalizes first so existing pairs are not doubled: "a\r\nb\nc" becomes "a\nb\nc" and then
// "a\r\nb\r\nc"; a lone "\r" is left as it is.
QString withCrlf(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return text;
}

// One planned edit: the half-open range [start, end) of the original text and the text that takes
// its place.
struct Replacement {
  qsizetype start;
  qsizetype end;
  QString text;
};

}  // namespace

// The folder is opened with creation allowed; failures arrive as exceptions, so reaching the
// return means it is there.
QString ProjectWriter::createDirectory(const ProjectPath& folder) {
  openProjectFolder(folder, /*createMissing=*/true);
  return QStringLiteral("目录已就绪");
}

QCoro::Task<QString> ProjectWriter::createFile(ProjectPath file, QString pathAsPassed, Json arguments) {
  // Arguments that are not an object, or that lack a string "text", end up as a null Json and are
  // refused by the check below.
  const Json textValue = arguments.is_object() ? arguments.value("text", Json()) : Json();
  if (!textValue.is_string() || textValue.get_ref<const std::string&>().size() > kTextBytes) {
    throw LocalFailure(QStringLiteral("文件内容无效或过长"));
  }
  const QString text = jsonText(textValue);
  const QByteArray bytes = text.toUtf8();
  // The folder must exist already: folders are made with create_directory.
  const ContainedFolder folder = openParentFolder(file);
  const QString name = file.segments.last();
  // Refused before the journal hears of a write that cannot happen.
  if (folder.status(name).kind != EntryKind::Missing) {
    throw FileSystemFailure(QStringLiteral("创建文件"), folder.childPath(name), EEXIST);
  }
  // Named, not built in the co_await expression: GCC 12 destroys such temporaries twice.
  std::function<void()> write = [folder, name, bytes] { folder.createFile(name, bytes); };
  // No old content, so the intent describes a creation rather than a change.
  const std::optional<QByteArray> none;
  co_await writeAhead(pathAsPassed, none, bytes, std::move(write));

  // The read is bounded by the written size, and any difference from the bytes just written fails
  // the call even though the file now exists.
  const std::optional<QByteArray> written = folder.readFile(name, bytes.size());
  if (!written || *written != bytes) throw LocalFailure(QStringLiteral("文件已写入，但读回内容与预期不符"));
  // A new file stays out of the read cache: it must be read before it can be edited.
  if (project_.onWrite()) {
    const std::optional<QByteArray> before;
    co_await project_.onWrite()(pathAsPassed, before, bytes);
  }
  // The count is in UTF-16 units of the text, not in bytes or code points.
  co_return QStringLiteral("已创建文件，共 ") + QString::number(text.size()) + QStringLiteral(" 个字符；已读回核对");
}

// Plans every replacement against the cached text and applies them in one pass. The result is
// written only if the file on disk still decodes to that same cached text.
QCoro::Task<QString> ProjectWriter::edit(ProjectPath file, QString pathAsPassed, Json edits) {
  if (!edits.is_array() || edits.empty() || edits.size() > kMostEdits) {
    throw LocalFailure(QStringLiteral("每次需要 1 至 64 处修改"));
  }
  // The cache holds the text an earlier read returned; without it there is nothing to match
  // against.
  const std::optional<QString> cached = project_.cachedText(file.absolute);
  if (!cached) throw LocalFailure(QStringLiteral("请先读取文件"));
  const QString& original = *cached;

  const ContainedFolder folder = openParentFolder(file);
  const QString name = file.segments.last();
  // A file larger than the text it should hold (and a byte-order mark) has changed.
  const qint64 expectedMost = original.toUtf8().size() + 3;
  // Three bytes over the cached text's UTF-8 size leave room for a byte-order mark that decoding
  // dropped: a 100-byte cache accepts a file of up to 103 bytes.
  const std::optional<QByteArray> oldBytes = folder.readFile(name, expectedMost);
  // A file that no longer decodes as strict UTF-8 throws FormatFailure from decodeStrictUtf8
  // rather than this message.
  if (!oldBytes || decodeStrictUtf8(*oldBytes) != original) throw LocalFailure(kChanged);

  // Any CRLF in the original switches every before and after text to CRLF, so texts written with
  // "\n" still match.
  const bool crlf = original.contains(QStringLiteral("\r\n"));
  std::vector<Replacement> planned;
  for (const Json& edit : edits) {
    const Json before = edit.is_object() ? edit.value("before", Json()) : Json();
    const Json after = edit.is_object() ? edit.value("after", Json()) : Json();
    if (!before.is_string() || !after.is_string()) throw LocalFailure(QStringLiteral("替换内容无效"));
    QString from = jsonText(before);
    QString to = jsonText(after);
    if (crlf) {
      from = withCrlf(from);
      to = withCrlf(to);
    }
    // Emptiness is checked after conversion; an empty before would match at every position.
    if (from.isEmpty() || to.size() > kReplacementCharacters) throw LocalFailure(QStringLiteral("替换内容无效"));
    // Overlapping occurrences count: "aa" occurs twice in "aaa".
    const qsizetype start = original.indexOf(from);
    // Searching again from start + 1 finds any second occurrence, overlapping ones included. All
    // positions refer to the original, never to text already edited.
    if (start < 0 || original.indexOf(from, start + 1) >= 0) {
      throw LocalFailure(QStringLiteral("原文没有唯一匹配，请重新读取并扩大上下文"));
    }
    planned.push_back(Replacement{start, start + from.size(), std::move(to)});
  }
  // Stable, so two edits with the same start keep their given order, and the second is then
  // refused as overlapping.
  std::stable_sort(planned.begin(), planned.end(),
                   [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
  QString edited;
  qsizetype copied = 0;
  for (const Replacement& replacement : planned) {
    // Ranges are half-open, so touching edits pass: [2,5) then [5,7) is allowed, while [2,5) then
    // [4,6) is refused.
    if (replacement.start < copied) throw LocalFailure(QStringLiteral("修改范围重叠"));
    edited += QStringView(original).mid(copied, replacement.start - copied);
    edited += replacement.text;
    copied = replacement.end;
  }
  edited += QStringView(original).mid(copied);

  // A byte-order mark found on disk is written back; the cached and edited text never hold it.
  QByteArray newBytes = startsWithByteOrderMark(*oldBytes) ? QByteArray("\xEF\xBB\xBF") : QByteArray();
  newBytes += edited.toUtf8();

  // Captures by value, so the closure carries its own data onto the file worker.
  std::function<void()> write = [folder, name, newBytes, original, expectedMost] {
    // The last look just before the rename: a change by anyone else since the read wins.
    auto unchanged = [&] {
      const std::optional<QByteArray> again = folder.readFile(name, expectedMost);
      if (!again || decodeStrictUtf8(*again) != original) throw LocalFailure(kChanged);
    };
    // A throw from the check or from replaceFile reaches writeAhead, which then withdraws the
    // intent.
    folder.replaceFile(name, newBytes, unchanged);
  };
  co_await writeAhead(pathAsPassed, oldBytes, newBytes, std::move(write));

  const std::optional<QByteArray> written = folder.readFile(name, newBytes.size());
  if (!written || *written != newBytes) throw LocalFailure(QStringLiteral("文件已修改，但读回内容与预期不符"));
  // Cached only after the read-back matched, so a following edit is planned against the text now
  // on disk.
  project_.cacheText(file.absolute, edited);
  if (project_.onWrite()) {
    // The before bytes passed on are the raw file, byte-order mark included.
    const std::optional<QByteArray> before = *oldBytes;
    co_await project_.onWrite()(pathAsPassed, before, newBytes);
  }
  co_return QStringLiteral("已编辑，替换了 ") + QString::number(edits.size()) + QStringLiteral(" 处");
}

// An exception from the intent hook itself leaves before anything is written, and nothing is
// withdrawn.
QCoro::Task<> ProjectWriter::writeAhead(QString pathAsPassed, std::optional<QByteArray> before, QByteArray after,
                                        std::function<void()> write) {
  const ProjectFiles::WriteIntent hooks = project_.writeIntent();
  if (hooks.intent) co_await hooks.intent(pathAsPassed, before, after);
  // The exception is stored and handled outside the catch block, because a co_await cannot appear
  // inside a handler.
  std::exception_ptr failure;
  try {
    co_await inBackground(projectFileWorker(), std::move(write));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (hooks.abandoned) {
    try {
      co_await hooks.abandoned(pathAsPassed);
    } catch (const std::exception&) {
      // The step's own failure is the one to report; an intent left behind is harmless, since
      // undo finds the file still as it was before.
    }
  }
  // Rethrown unchanged, so callers see the write's own exception type and message.
  std::rethrow_exception(failure);
}

}  // namespace halvex::projects
