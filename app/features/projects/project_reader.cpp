#include "app/features/projects/project_reader.h"

#include <qcoro/qcorotimer.h>

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

#include "app/core/api/local_failure.h"
#include "app/features/projects/contained_folder.h"
#include "app/features/projects/file_tool_vocabulary.h"
#include "app/features/projects/path_rules.h"
#include "app/features/projects/strict_utf8.h"

namespace halvex::projects {
namespace {

constexpr qint64 kReadLimit = 1048576;
constexpr qsizetype kListNames = 150;
constexpr qsizetype kResultCharacters = 11500;
constexpr int kReadLines = 160;
constexpr qsizetype kLineWindow = 12000;
constexpr qsizetype kQueryCharacters = 512;
constexpr int kSearchEntries = 20000;
constexpr int kSearchHits = 32;
constexpr qsizetype kHitCharacters = 180;
constexpr qsizetype kHitLead = 50;
constexpr qsizetype kBatchCharacters = 16384;
constexpr qsizetype kBatchBudget = 16000;

QString jsonText(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// Keeps a cut text from ending in half a surrogate pair.
qsizetype safeCut(const QString& text, qsizetype at) {
  if (at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate()) return at - 1;
  return at;
}

// UTF-16 length of valid UTF-8 bytes.
qsizetype utf16Length(const char* data, qsizetype size) {
  qsizetype units = 0;
  for (qsizetype i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

const QStringList& skippedFolders() {
  static const QStringList names = {QStringLiteral("node_modules"), QStringLiteral("build"), QStringLiteral("target"),
                                    QStringLiteral("dist"), QStringLiteral("vendor")};
  return names;
}

// One text search over the files of a folder tree, reading one file at a time and keeping only
// the hits.
class TextSearch {
 public:
  explicit TextSearch(const QString& query)
      : needle_(query.toUtf8()),
        // A line never holds a line end, so such a query can match no line.
        canMatch_(!query.contains(QLatin1Char('\n')) && !query.contains(QLatin1Char('\r'))) {}

  // Searches one file; answers false once the hits fill the result.
  bool searchFile(const ContainedFolder& folder, const QString& name, const QString& relativeName) {
    // A name the path rules refuse cannot be resolved: such a file counts as unreadable.
    if (isRefusedSegment(name)) {
      ++unreadable_;
      return true;
    }
    qint64 size;
    try {
      size = folder.readFileInto(name, buffer_, kReadLimit);
    } catch (const LocalFailure&) {
      ++unreadable_;
      return true;
    }
    if (size < 0) return true;  // larger than 1 MiB: skipped, not unreadable
    const char* data = buffer_.data();
    qsizetype length = size;
    if (length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
      data += 3;
      length -= 3;
    }
    if (invalidUtf8Offset(data, length) >= 0) {
      ++unreadable_;
      return true;
    }
    if (!canMatch_ || length < needle_.size()) return true;
    return findHits(data, length, relativeName);
  }

  const QStringList& hits() const { return hits_; }
  int unreadable() const { return unreadable_; }

 private:
  bool findHits(const char* data, qsizetype length, const QString& relativeName) {
    const bool hasCarriageReturn = std::memchr(data, '\r', static_cast<size_t>(length)) != nullptr;
    auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    qsizetype position = 0;
    qsizetype counted = 0;  // a line start up to which line ends have been counted
    qsizetype lineNumber = 1;
    while (position < length) {
      const void* found = ::memmem(data + position, static_cast<size_t>(length - position), needle_.constData(),
                                   static_cast<size_t>(needle_.size()));
      if (!found) break;
      const qsizetype at = static_cast<const char*>(found) - data;
      qsizetype lineStart;
      if (!hasCarriageReturn) {
        const void* previous = ::memrchr(data + counted, '\n', static_cast<size_t>(at - counted));
        lineStart = previous ? static_cast<const char*>(previous) - data + 1 : counted;
        lineNumber += std::count(data + counted, data + lineStart, '\n');
      } else {
        lineStart = at;
        while (lineStart > counted && !isBreak(data[lineStart - 1])) --lineStart;
        for (qsizetype i = counted; i < lineStart; ++i) {
          // "\r\n" is one line end: its '\n' counts, the '\r' before it does not.
          if (data[i] == '\n' || (data[i] == '\r' && data[i + 1] != '\n')) ++lineNumber;
        }
      }
      counted = lineStart;
      qsizetype lineEnd = at + needle_.size();
      if (!hasCarriageReturn) {
        const void* next = std::memchr(data + lineEnd, '\n', static_cast<size_t>(length - lineEnd));
        lineEnd = next ? static_cast<const char*>(next) - data : length;
      } else {
        while (lineEnd < length && !isBreak(data[lineEnd])) ++lineEnd;
      }
      const QString line = utf8Text(data + lineStart, lineEnd - lineStart);
      const qsizetype column = utf16Length(data + lineStart, at - lineStart);
      qsizetype from = std::max<qsizetype>(column - kHitLead, 0);
      if (from > 0 && line.at(from).isLowSurrogate()) --from;
      const qsizetype to = safeCut(line, std::min(from + kHitCharacters, line.size()));
      QString hit = relativeName + QLatin1Char(':') + QString::number(lineNumber) + QStringLiteral(": ");
      hit += QStringView(line).mid(from, to - from);
      hits_.append(hit);
      total_ += hit.size() + 1;
      if (hits_.size() >= kSearchHits || total_ >= kResultCharacters) return false;
      position = lineEnd;
    }
    return true;
  }

  QByteArray needle_;
  bool canMatch_;
  std::vector<char> buffer_;
  QStringList hits_;
  qsizetype total_ = 0;
  int unreadable_ = 0;
};

}  // namespace

QString ProjectReader::listFiles(const ProjectPath& folder) {
  const ContainedFolder listed = openProjectFolder(folder);
  QStringList lines;
  qsizetype total = 0;
  listed.list([&](const QString& name, EntryKind kind) {
    QString shown = name;
    if (kind == EntryKind::Folder) shown += QLatin1Char('/');
    if (kind == EntryKind::Link) shown += QStringLiteral(" [链接]");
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
  if (!bytes) throw LocalFailure(QStringLiteral("文件超过 1 MiB"));
  const QString text = decodeStrictUtf8(*bytes);
  if (text.contains(QChar(u'\0'))) throw LocalFailure(QStringLiteral("仅支持 UTF-8 文本"));
  project_.cacheText(file.absolute, text);

  qint64 start = 1;
  const Json line = arguments.is_object() ? arguments.value("line", Json()) : Json();
  if (!line.is_null()) {
    if (line.is_number_unsigned()) {
      start = static_cast<qint64>(std::min<quint64>(line.get<quint64>(), quint64(1) << 62));
    } else if (line.is_number_integer()) {
      start = line.get<qint64>();
    } else {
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
    const qsizetype room = kLineWindow - result.size();
    if (current.size() > room) {
      result += QStringView(current).left(safeCut(current, room));
      result += QStringLiteral("（长行已截断）\n");
    } else {
      result += current;
      result += QLatin1Char('\n');
    }
  }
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
  const QString startPrefix = pathAsPassed == QLatin1String(".") ? QString() : pathAsPassed + QLatin1Char('/');

  struct Pending {
    ContainedFolder parent;
    QString name;  // empty for the start folder, which PARENT already is
    QString prefix;
  };
  std::vector<Pending> stack;
  stack.push_back(Pending{openProjectFolder(folder), QString(), startPrefix});

  TextSearch textSearch(text);
  int entries = 0;
  QElapsedTimer sinceYield;
  sinceYield.start();
  const std::chrono::milliseconds noPause(0);
  auto finish = [&](const QString& lastLine) {
    QStringList lines = textSearch.hits();
    lines.append(lastLine);
    return lines.join(QLatin1Char('\n'));
  };

  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    const bool isStart = next.name.isEmpty();
    std::vector<std::pair<QString, EntryKind>> listed;
    std::optional<ContainedFolder> current;
    try {
      current = isStart ? next.parent : next.parent.openChild(next.name);
      current->list([&](const QString& name, EntryKind kind) {
        listed.emplace_back(name, kind);
        return entries + static_cast<int>(listed.size()) <= kSearchEntries;
      });
    } catch (const LocalFailure&) {
      // The start folder is the step's own path: its failure is the step's. A subfolder that
      // cannot be opened or listed is passed over, like one the rules refuse, so one such folder
      // does not end the whole search.
      if (isStart) throw;
      continue;
    }
    for (const auto& [name, kind] : listed) {
      if (++entries > kSearchEntries) co_return finish(QStringLiteral("扫描已截断，请缩小目录范围"));
      const QString relativeName = next.prefix + name;
      if (kind == EntryKind::Folder) {
        if (startReadable && isReadableFolderName(name) && !skippedFolders().contains(name) &&
            !isRefusedSegment(name)) {
          stack.push_back(Pending{*current, name, relativeName + QLatin1Char('/')});
        }
      } else if (kind == EntryKind::File && startReadable && isReadableFileName(name)) {
        if (!textSearch.searchFile(*current, name, relativeName)) {
          co_return finish(QStringLiteral("结果已截断，请缩小搜索范围"));
        }
        // Long walks give the event loop its turn now and then.
        if (sinceYield.elapsed() >= 10) {
          co_await QCoro::sleepFor(noPause);
          sinceYield.restart();
        }
      }
    }
  }
  QStringList lines;
  if (textSearch.hits().isEmpty()) lines.append(QStringLiteral("未找到匹配"));
  lines.append(textSearch.hits());
  if (textSearch.unreadable() > 0) {
    lines.append(QStringLiteral("跳过 ") + QString::number(textSearch.unreadable()) +
                 QStringLiteral(" 个无法读取的文件"));
  }
  co_return lines.join(QLatin1Char('\n'));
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
    if (!pathValue.is_string() || path.trimmed().isEmpty() || path.size() > 1024 || hasControl) {
      throw LocalFailure(QStringLiteral("文件路径无效"));
    }
    items.push_back(Item{tool, path, *fileToolLabel(tool)});
  }

  QStringList needApproval;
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
    if (!approved) co_return QStringLiteral("用户已取消");
  }
  if (checkControl) checkControl();

  // Started together; the reads meet only at their waits.
  std::vector<QCoro::Task<QString>> reads;
  reads.reserve(items.size());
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
