/*
 * Implements the reading file tools on one ProjectFiles: a sorted, capped folder listing, a paged
 * read of numbered lines that also fills the project's read cache, a tree search handed to the
 * search worker pool, and a batch of two to four reads. Each tool gets a ProjectPath that has
 * already passed the path rules and reopens it through openProjectFolder or openParentFolder. The
 * batch checks every request, asks one approval for all reads that need it, starts them all
 * through ProjectFiles::run and then awaits each in order. Expected problems surface as
 * LocalFailure messages.
 */
#include "app/features/projects/project_reader.h"

#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/platform/background_work.h"
#include "app/features/projects/contained_folder.h"
#include "app/features/projects/file_tool_vocabulary.h"
#include "app/features/projects/path_rules.h"
#include "app/features/projects/project_search.h"
#include "app/features/projects/strict_utf8.h"

namespace halvex::projects {
namespace {

// Caps: names per listing, lines per read page, query length, the result size a long line may
// fill, the batch size returned unchanged, and the budget shared out when a batch is cut.
constexpr qsizetype kListNames = 150;
constexpr int kReadLines = 160;
constexpr qsizetype kQueryCharacters = 512;
constexpr qsizetype kLineWindow = 12000;
constexpr qsizetype kBatchCharacters = 16384;
constexpr qsizetype kBatchBudget = 16000;

}  // namespace

QString ProjectReader::listFiles(const ProjectPath& folder) {
  const ContainedFolder listed = openProjectFolder(folder);
  QStringList lines;
  qsizetype total = 0;
  listed.list([&](const QString& name, EntryKind kind) {
    QString shown = name;
    if (kind == EntryKind::Folder) shown += QLatin1Char('/');
    if (kind == EntryKind::Link) shown += QStringLiteral(" [链接]");
    // The listing ends at whichever comes first, kResultCharacters of names (each counted with a
    // newline) or 150 names; returning false stops the folder walk.
    if (total + shown.size() > kResultCharacters || lines.size() >= kListNames) {
      lines.append(QStringLiteral("（清单已截断）"));
      return false;
    }
    total += shown.size() + 1;
    lines.append(std::move(shown));
    return true;
  });
  // QString orders by UTF-16 code units.
  std::sort(lines.begin(), lines.end());
  return QStringLiteral("已读取目录\n") + lines.join(QLatin1Char('\n'));
}

QString ProjectReader::readFile(const ProjectPath& file, const Json& arguments) {
  const ContainedFolder folder = openParentFolder(file);
  const std::optional<QByteArray> bytes = folder.readFile(file.segments.last(), kReadLimit);
  // readFile gives no bytes when the file exceeds kReadLimit.
  if (!bytes) throw LocalFailure(QStringLiteral("文件超过 1 MiB"));
  const QString text = decodeStrictUtf8(*bytes);
  // A NUL character marks binary content, so such a file is refused as not text.
  if (text.contains(QChar(u'\0'))) throw LocalFailure(QStringLiteral("仅支持 UTF-8 文本"));
  // The whole text is cached before the line argument is checked, so a refused line number still
  // leaves the cache filled.
  project_.cacheText(file.absolute, text);

  qint64 start = 1;
  const Json line = arguments.is_object() ? arguments.value("line", Json()) : Json();
  if (!line.is_null()) {
    if (line.is_number_unsigned()) {
      // Unsigned values are clamped to 2^62 so the cast cannot overflow; such a start lies past
      // any file, and the result is only the header line.
      start = static_cast<qint64>(std::min<quint64>(line.get<quint64>(), quint64(1) << 62));
    } else if (line.is_number_integer()) {
      start = line.get<qint64>();
    } else {
      // Any other type (a float, a string) becomes 0 and is refused below, so only integers of at
      // least 1 pass; an absent or null line starts at 1.
      start = 0;
    }
    if (start < 1) throw LocalFailure(QStringLiteral("行号无效"));
  }

  const QStringList lines = splitLines(text);
  QString result = QStringLiteral("已读取，共 ") + QString::number(lines.size()) + QStringLiteral(" 行\n");
  qint64 index = start - 1;
  for (int shown = 0; index < lines.size() && shown < kReadLines; ++shown, ++index) {
    if (result.size() >= kResultCharacters) break;
    result += QString::number(index + 1) + QStringLiteral(": ");
    const QString& current = lines.at(index);
    // A line longer than what remains before kLineWindow characters is cut at safeCut's position
    // and marked as truncated.
    const qsizetype room = kLineWindow - result.size();
    if (current.size() > room) {
      result += QStringView(current).left(safeCut(current, room));
      result += QStringLiteral("（长行已截断）\n");
    } else {
      result += current;
      result += QLatin1Char('\n');
    }
  }
  // The hint appears only while lines remain, and it names the first one not shown, counting from
  // 1.
  if (index < lines.size()) {
    result += QStringLiteral("下一次从第 ") + QString::number(index + 1) + QStringLiteral(" 行读取");
  }
  return result;
}

QCoro::Task<QString> ProjectReader::search(ProjectPath folder, QString pathAsPassed, Json query) {
  const QString text = query.is_string() ? jsonText(query) : QString();
  if (!query.is_string() || text.trimmed().isEmpty() || text.size() > kQueryCharacters) {
    throw LocalFailure(QStringLiteral("搜索词需要 1 至 512 个字符"));
  }
  // Nothing below a folder that needs a confirmation is read without one.
  const bool startReadable = canReadWithoutApproval(QStringLiteral("list_files"), pathAsPassed);
  // Hits name files relative to the project: a start of "src" gives "src/a.cpp", while "." gives
  // bare names.
  const QString startPrefix = pathAsPassed == QLatin1String(".") ? QString() : pathAsPassed + QLatin1Char('/');
  // A run that stops waiting (closed, replaced) stops the walk and the reads with it.
  const auto abandoned = std::make_shared<std::atomic<bool>>(false);
  // The guard raises the flag whenever this coroutine ends, including when it is destroyed while
  // still waiting.
  const auto abandonOnExit = qScopeGuard([abandoned] { abandoned->store(true); });
  // Named before it is awaited: GCC 12 destroys the captures of a lambda made inside the awaited
  // expression twice.
  auto work = [folder, startPrefix, startReadable, text, abandoned] {
    // The start folder is opened on the worker thread, inside the background work.
    const TreeSearch search{openProjectFolder(folder), startPrefix, startReadable, text};
    return searchProjectTree(search, abandoned);
  };
  co_return co_await inBackground(projectSearchWorkers(), std::move(work));
}

QCoro::Task<QString> ProjectReader::runReadBatch(Json requests, ProjectFiles::Approval approve,
                                                 ProjectFiles::ControlCheck checkControl, bool fullAccess) {
  if (!requests.is_array() || requests.size() < 2 || requests.size() > 4) {
    throw LocalFailure(QStringLiteral("并行读取需要 2 至 4 个独立操作"));
  }
  struct Item {
    QString name;
    QString path;
    QString label;
  };
  std::vector<Item> items;
  for (const Json& request : requests) {
    const Json name = request.is_object() ? request.value("name", Json()) : Json();
    const QString tool = name.is_string() ? jsonText(name) : QString();
    if (tool != QLatin1String("read_file") && tool != QLatin1String("list_files") &&
        tool != QLatin1String("search_project")) {
      throw LocalFailure(QStringLiteral("仅支持读取文件、列出目录和搜索项目"));
    }
    const Json pathValue = request.value("path", Json());
    const QString path = pathValue.is_string() ? jsonText(pathValue) : QString();
    const bool hasControl = std::any_of(path.cbegin(), path.cend(), [](QChar c) { return c.unicode() < 0x20; });
    // Only the form is checked here; the path rules apply when run resolves the path.
    if (!pathValue.is_string() || path.trimmed().isEmpty() || path.size() > 1024 || hasControl) {
      throw LocalFailure(QStringLiteral("文件路径无效"));
    }
    items.push_back(Item{tool, path, *fileToolLabel(tool)});
  }

  QStringList needApproval;
  // With full access nothing is collected. Otherwise each read that needs approval adds one line
  // to a single summary, so the user allows all of them or none.
  if (!fullAccess) {
    for (const Item& item : items) {
      if (!canReadWithoutApproval(item.name, item.path))
        needApproval.append(item.label + QStringLiteral(" · ") + item.path);
    }
  }
  if (checkControl) checkControl();
  if (!needApproval.isEmpty()) {
    const QString summary = needApproval.join(QLatin1Char('\n'));
    bool approved = false;
    if (approve) approved = co_await approve(summary);
    // Without an approver, or on refusal, no read is started.
    if (!approved) co_return QStringLiteral("用户已取消");
  }
  if (checkControl) checkControl();

  // Started together; the reads meet only at their waits.
  std::vector<QCoro::Task<QString>> reads;
  reads.reserve(items.size());
  // requests[i] goes to the tool whole as its arguments; items shares its order because any bad
  // request threw above.
  for (std::size_t i = 0; i < items.size(); ++i) reads.push_back(project_.run(items[i].name, requests[i]));
  QStringList results;
  std::exception_ptr fatal;
  for (auto& read : reads) {
    try {
      results.append(co_await std::move(read));
    } catch (const LocalFailure& failure) {
      results.append(QStringLiteral("失败 · ") + failure.message());
    } catch (...) {
      // Every read is awaited before the batch fails, so none outlives it.
      if (!fatal) fatal = std::current_exception();
      // An empty placeholder keeps results aligned with items; only the first unexpected exception
      // is rethrown.
      results.append(QString());
    }
  }
  if (fatal) std::rethrow_exception(fatal);
  if (checkControl) checkControl();

  QStringList parts;
  for (std::size_t i = 0; i < items.size(); ++i) {
    parts.append(items[i].label + QStringLiteral(" · ") + items[i].path + QLatin1Char('\n') + results.at(i));
  }
  const QString joined = parts.join(QStringLiteral("\n\n"));
  if (joined.size() <= kBatchCharacters) co_return joined;
  // Example: four parts joined into 20000 characters give a limit of 4000. A 6000-character part
  // is cut at its last newline at or before 4000 if that lies at 2000 or later, otherwise at 4000,
  // and the note is appended.
  const qsizetype limit = kBatchBudget / parts.size();
  for (QString& part : parts) {
    if (part.size() <= limit) continue;
    const qsizetype newline = part.lastIndexOf(QLatin1Char('\n'), limit);
    const qsizetype cut = safeCut(part, newline >= limit / 2 ? newline : limit);
    part = part.left(cut) + QStringLiteral("\n（结果已截断，请单独读取或缩小搜索范围）");
  }
  co_return parts.join(QStringLiteral("\n\n"));
}

}  // namespace halvex::projects
