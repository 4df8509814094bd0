#include "app/features/projects/project_search.h"

#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "app/core/api/local_failure.h"
#include "app/features/projects/path_rules.h"
#include "app/features/projects/strict_utf8.h"

namespace halvex::projects {
namespace {

constexpr int kSearchEntries = 20000;
constexpr int kSearchHits = 32;
constexpr qsizetype kHitCharacters = 180;
constexpr qsizetype kHitLead = 50;
// Folders whose files are found but not all taken by a worker. Each is held open, so the walk may
// run only this far ahead of the reads: a wide tree must not use up the process's descriptors.
constexpr std::size_t kWaitingFolders = 16;

const QString kResultTruncated = QStringLiteral("结果已截断，请缩小搜索范围");
const QString kScanTruncated = QStringLiteral("扫描已截断，请缩小目录范围");

// UTF-16 length of valid UTF-8 bytes.
qsizetype utf16Length(const char* data, qsizetype size) {
  qsizetype units = 0;
  for (qsizetype i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool isSkippedFolderName(const QString& name) {
  static const QStringList names = {QStringLiteral("node_modules"), QStringLiteral("build"), QStringLiteral("target"),
                                    QStringLiteral("dist"), QStringLiteral("vendor")};
  return names.contains(name);
}

struct FoundFile {
  QString name;
  QString relativeName;
};

// The files the walk found in one folder, handed out one by one.
struct FolderFiles {
  ContainedFolder folder;
  std::vector<FoundFile> files;
  std::size_t next = 0;
};

// What one file adds to the result. Its hits stop where they alone would fill the result: the
// files before it can only bring that point nearer.
struct FileResult {
  QStringList hits;
  bool unreadable = false;
};

// Reads and matches files one after another; each thread has its own, for its read buffer.
class FileMatcher {
 public:
  explicit FileMatcher(const QString& query)
      : needle_(query.toUtf8()),
        // A line never holds a line end, so such a query can match no line.
        canMatch_(!query.contains(QLatin1Char('\n')) && !query.contains(QLatin1Char('\r'))) {}

  FileResult match(const ContainedFolder& folder, const FoundFile& file) {
    FileResult result;
    // A name the path rules refuse cannot be resolved: such a file counts as unreadable.
    if (isRefusedSegment(file.name)) {
      result.unreadable = true;
      return result;
    }
    qint64 size;
    try {
      size = folder.readFileInto(file.name, buffer_, kReadLimit);
    } catch (const LocalFailure&) {
      result.unreadable = true;
      return result;
    }
    if (size < 0) return result;  // larger than 1 MiB: skipped, not unreadable
    const char* data = buffer_.data();
    qsizetype length = size;
    if (length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
      data += 3;
      length -= 3;
    }
    if (invalidUtf8Offset(data, length) >= 0) {
      result.unreadable = true;
      return result;
    }
    if (canMatch_ && length >= needle_.size()) findHits(data, length, file.relativeName, result.hits);
    return result;
  }

 private:
  void findHits(const char* data, qsizetype length, const QString& relativeName, QStringList& hits) const {
    const bool hasCarriageReturn = std::memchr(data, '\r', static_cast<size_t>(length)) != nullptr;
    auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    qsizetype total = 0;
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
      total += hit.size() + 1;
      hits.append(std::move(hit));
      if (hits.size() >= kSearchHits || total >= kResultCharacters) return;
      position = lineEnd;
    }
  }

  QByteArray needle_;
  bool canMatch_;
  std::vector<char> buffer_;
};

// The meeting point of the walk and the workers. Files get numbers in the order the walk finds
// them; their results are merged in that order only, whichever worker finishes first.
class SearchRun : public std::enable_shared_from_this<SearchRun> {
 public:
  SearchRun(QString query, std::shared_ptr<const std::atomic<bool>> abandoned)
      : query_(std::move(query)), abandoned_(std::move(abandoned)) {
    const int threads = projectSearchWorkers()->maxThreadCount();
    helpersLeft_ = std::max(threads - 1, 0);  // the walking thread is one of them
  }

  bool isOver() const { return over_.load(std::memory_order_acquire) || isAbandoned(); }

  // From the walk, one folder at a time. When too many folders wait, the walk reads files itself
  // rather than wait for a worker that may not start while the pool is busy.
  void addFolder(FolderFiles found, FileMatcher& matcher) {
    if (found.files.empty()) return;
    std::unique_lock lock(mutex_);
    if (over_) return;
    added_ += static_cast<qsizetype>(found.files.size());
    for (std::size_t i = 0; i < found.files.size() && helpersLeft_ > 0; ++i) {
      --helpersLeft_;
      projectSearchWorkers()->start([run = shared_from_this()] {
        FileMatcher own(run->query_);
        run->work(own);
      });
    }
    waiting_.push_back(std::move(found));
    changed_.notify_all();
    while (!over_ && waiting_.size() > kWaitingFolders) matchOne(lock, matcher);
  }

  // LAST_LINE ends the hits when every file found so far has been merged without filling the
  // result: the scan limit's line.
  void endWalk(std::optional<QString> lastLine) {
    std::unique_lock lock(mutex_);
    walkEnded_ = true;
    walkLastLine_ = std::move(lastLine);
    finishWhenMerged();
    changed_.notify_all();
  }

  // Takes and matches waiting files until the walk has ended and none are left.
  void work(FileMatcher& matcher) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return over_ || !waiting_.empty() || walkEnded_; });
      if (over_ || waiting_.empty()) return;
      matchOne(lock, matcher);
    }
  }

  // Ends the run now, with the failure of the walk.
  void stop(std::exception_ptr failure) {
    std::unique_lock lock(mutex_);
    if (!failure_) failure_ = failure;
    end(QString());
  }

  QString waitForResult() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return over_.load(); });
    if (failure_) std::rethrow_exception(failure_);
    return result_;
  }

 private:
  bool isAbandoned() const { return abandoned_ && abandoned_->load(std::memory_order_relaxed); }

  // With the lock held: matches the oldest waiting file with the lock released meanwhile.
  void matchOne(std::unique_lock<std::mutex>& lock, FileMatcher& matcher) {
    FolderFiles& front = waiting_.front();
    std::optional<ContainedFolder> folder(front.folder);
    const FoundFile file = std::move(front.files[front.next++]);
    if (front.next == front.files.size()) waiting_.pop_front();
    const qsizetype index = taken_++;
    lock.unlock();
    std::optional<FileResult> result;
    std::exception_ptr failure;
    if (!isAbandoned()) {
      try {
        result = matcher.match(*folder, file);
      } catch (...) {
        // Only the expected read failures count as unreadable (in match); anything else ends the
        // search, as it would have ended a search reading in place.
        failure = std::current_exception();
      }
    }
    folder.reset();  // closed, when it was the last holder, before the lock is taken again
    lock.lock();
    if (over_) return;
    if (!result) {
      if (failure) failure_ = failure;
      end(QString());
      return;
    }
    deliver(index, std::move(*result));
  }

  void deliver(qsizetype index, FileResult result) {
    const auto slot = static_cast<std::size_t>(index - merged_);
    if (finished_.size() <= slot) finished_.resize(slot + 1);
    finished_[slot] = std::move(result);
    while (!finished_.empty() && finished_.front()) {
      FileResult next = std::move(*finished_.front());
      finished_.pop_front();
      ++merged_;
      if (next.unreadable) ++unreadable_;
      for (QString& hit : next.hits) {
        total_ += hit.size() + 1;
        hits_.append(std::move(hit));
        if (hits_.size() >= kSearchHits || total_ >= kResultCharacters) {
          end(joined(kResultTruncated));
          return;
        }
      }
    }
    finishWhenMerged();
  }

  void finishWhenMerged() {
    if (over_ || !walkEnded_ || merged_ < added_) return;
    if (walkLastLine_) {
      end(joined(*walkLastLine_));
      return;
    }
    QStringList lines;
    if (hits_.isEmpty()) lines.append(QStringLiteral("未找到匹配"));
    lines.append(hits_);
    if (unreadable_ > 0) {
      lines.append(QStringLiteral("跳过 ") + QString::number(unreadable_) + QStringLiteral(" 个无法读取的文件"));
    }
    end(lines.join(QLatin1Char('\n')));
  }

  QString joined(const QString& lastLine) const {
    QStringList lines = hits_;
    lines.append(lastLine);
    return lines.join(QLatin1Char('\n'));
  }

  void end(QString result) {
    if (over_) return;
    result_ = std::move(result);
    waiting_.clear();  // closes the folders of files nobody will read
    finished_.clear();
    over_.store(true, std::memory_order_release);
    changed_.notify_all();
  }

  const QString query_;
  const std::shared_ptr<const std::atomic<bool>> abandoned_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int helpersLeft_ = 0;
  std::deque<FolderFiles> waiting_;
  qsizetype added_ = 0;
  qsizetype taken_ = 0;
  std::deque<std::optional<FileResult>> finished_;  // from file number merged_ on
  qsizetype merged_ = 0;
  QStringList hits_;
  qsizetype total_ = 0;
  int unreadable_ = 0;
  bool walkEnded_ = false;
  std::optional<QString> walkLastLine_;
  std::atomic<bool> over_ = false;
  QString result_;
  std::exception_ptr failure_;
};

}  // namespace

QThreadPool* projectSearchWorkers() {
  static QThreadPool* pool = [] {
    // Left alive on purpose: work still queued at exit must not meet a destroyed pool.
    auto* created = new QThreadPool;
    created->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 8));
    return created;
  }();
  return pool;
}

QString searchProjectTree(const TreeSearch& search, std::shared_ptr<const std::atomic<bool>> abandoned) {
  auto run = std::make_shared<SearchRun>(search.query, std::move(abandoned));
  FileMatcher matcher(search.query);

  struct Pending {
    ContainedFolder parent;
    QString name;  // empty for the start folder, which PARENT already is
    QString prefix;
  };
  std::vector<Pending> stack;
  stack.push_back(Pending{search.start, QString(), search.startPrefix});
  int entries = 0;
  std::optional<QString> lastLine;
  try {
    while (!stack.empty() && !lastLine && !run->isOver()) {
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
      FolderFiles found{*current, {}};
      for (const auto& [name, kind] : listed) {
        if (++entries > kSearchEntries) {
          lastLine = kScanTruncated;
          break;
        }
        const QString relativeName = next.prefix + name;
        if (kind == EntryKind::Folder) {
          if (search.startReadable && isReadableFolderName(name) && !isSkippedFolderName(name) &&
              !isRefusedSegment(name)) {
            stack.push_back(Pending{*current, name, relativeName + QLatin1Char('/')});
          }
        } else if (kind == EntryKind::File && search.startReadable && isReadableFileName(name)) {
          found.files.push_back(FoundFile{name, relativeName});
        }
      }
      run->addFolder(std::move(found), matcher);
    }
  } catch (...) {
    run->stop(std::current_exception());
    throw;
  }
  run->endWalk(std::move(lastLine));
  run->work(matcher);
  return run->waitForResult();
}

}  // namespace halvex::projects
