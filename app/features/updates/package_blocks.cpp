/*
 * Builds an update package from the locally installed base installer, fetching over HTTP only the
 * byte ranges the base does not supply. assembleFromBase is the entry point. It runs buildFromBase
 * into a ".blocks" work file, checks that file's length and SHA-256, and renames it to the part
 * path. It swallows every failure except cancellation. buildFromBase fetches the block manifest
 * stored next to the package and validates it with parseManifest, then indexes the base on a
 * worker through indexBase, which cuts the base with Chunker and hashes its blocks in parallel.
 * Known blocks are copied from the base file and runs of unknown blocks are fetched with one Range
 * request each, all written in package order.
 */
#include "app/features/updates/package_blocks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/api/local_failure.h"
#include "app/core/platform/background_work.h"
#include "app/features/updates/client_release.h"
#include "app/features/updates/package_download.h"
#include "app/features/updates/update_cache.h"
#include "app/features/updates/update_http.h"

namespace halvex::updates {

namespace {

using namespace std::chrono_literals;

// Why the delta stopped; caught inside and never shown.
class DeltaStop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Gives lowercase hexadecimal SHA-256. That is the same form as manifest digests and BaseIndex
// keys, so lookups compare like with like.
QByteArray hexDigest(const char* data, qsizetype length) {
  return QCryptographicHash::hash(QByteArrayView(data, length), QCryptographicHash::Sha256).toHex();
}

// Reads exactly LENGTH bytes at OFFSET; fewer means the base changed under us.
void readAt(int fd, qint64 offset, QByteArray& buffer, qint64 length) {
  // Resizing to the requested length lets one buffer be reused for blocks of different sizes.
  buffer.resize(static_cast<qsizetype>(length));
  qint64 done = 0;
  while (done < length) {
    // pread leaves the descriptor's file position alone, so the pool threads in indexBase can
    // share one descriptor.
    const ssize_t count = ::pread(fd, buffer.data() + done, static_cast<size_t>(length - done), offset + done);
    if (count < 0 && errno == EINTR) continue;
    // Zero means end of file came before LENGTH bytes. Any error other than EINTR also stops the
    // delta.
    if (count <= 0) throw DeltaStop("Base changed");
    done += count;
  }
}

// Returns without opening the output when the manifest is bad, indexing fails or too little is
// reusable. No work file then exists, which assembleFromBase reads as "no delta".
QCoro::Task<> buildFromBase(QNetworkAccessManager& network, QUrl packageUrl, QString digest, qint64 size,
                            QString baseInstaller, QString work, std::optional<CancelToken> token,
                            std::function<void(qint64)> progress) {
  // With no token given, the work is never treated as cancelled.
  const auto cancelled = [&token] { return token && token->isCancelled(); };
  QUrl manifestUrl = packageUrl;
  // Only the path gets the suffix, so "/pkg/a.tar" becomes "/pkg/a.tar.blocks" with host and query
  // unchanged.
  manifestUrl.setPath(packageUrl.path() + QStringLiteral(".blocks"));
  StreamRequest manifestRequest{.url = manifestUrl, .receiveTimeout = 8s, .cancelToken = token};
  auto opening = HttpStream::open(network, manifestRequest);
  auto manifestStream = co_await std::move(opening);
  // Any non-2xx answer, such as a package published without a manifest, ends the delta.
  if (manifestStream->status() < 200 || manifestStream->status() > 299) throw DeltaStop("manifest status");
  QByteArray manifest;
  // The cap is checked while pieces arrive, so an oversized body is refused before it is fully
  // buffered. For a 1,048,576-byte package: (32 + 2) * 74 + 80 = 2596 bytes.
  const qint64 cap = manifestCap(size);
  while (auto piece = co_await manifestStream->nextPiece()) {
    if (manifest.size() + piece->size() > cap) throw FormatFailure(QStringLiteral("Block manifest is too large"));
    manifest += *piece;
  }
  // Releases the manifest stream before the long scan of the base.
  manifestStream.reset();
  const auto blocks = parseManifest(manifest, digest, size);
  if (!blocks || cancelled()) co_return;

  auto indexing = indexInWorker(baseInstaller);
  const auto index = co_await std::move(indexing);
  if (!index) co_return;
  qint64 reusable = 0;
  for (const ManifestBlock& block : *blocks) {
    if (index->contains(block.digest)) reusable += block.length;
  }
  // Integer division, so a 100,000,000-byte package needs at least 20,000,000 reusable bytes, or
  // the delta is skipped.
  if (reusable < size / 5) co_return;

  OpenFile base(::open(QFile::encodeName(baseInstaller).constData(), O_RDONLY | O_CLOEXEC));
  if (!base.isOpen()) throw std::system_error(errno, std::generic_category(), "base installer");
  // O_TRUNC makes a work file left by an earlier attempt start empty.
  OpenFile out(openInCache(work, O_WRONLY | O_CREAT | O_TRUNC));
  qint64 written = 0;
  // i advances inside both branches, each of which consumes a whole run of blocks.
  for (std::size_t i = 0; i < blocks->size();) {
    if (cancelled()) throw UpdateCancelled();
    if (index->contains((*blocks)[i].digest)) {
      // A run of blocks from the base, up to 64 MiB at a time, copied on a worker so that the
      // window stays responsive; the token is looked at between runs.
      std::vector<std::pair<qint64, qint64>> copies;  // (base offset, length)
      qint64 runBytes = 0;
      // The limit is checked before each block is added, so a run can pass 64 MiB by at most one
      // block of up to kMaxBlock bytes.
      while (i < blocks->size() && runBytes < (qint64(64) << 20)) {
        const auto found = index->find((*blocks)[i].digest);
        if (found == index->end()) break;
        // The base offset comes from the index and can differ from the block's place in the
        // package.
        copies.emplace_back(found->second, (*blocks)[i].length);
        runBytes += (*blocks)[i].length;
        ++i;
      }
      // The descriptors and the copy list are captured by value. base and out stay open because
      // the coroutine awaits the copy before they leave scope.
      auto copying = inBackground(QThreadPool::globalInstance(), [from = base.fd(), to = out.fd(), copies, work] {
        QByteArray buffer;
        for (const auto& [offset, length] : copies) {
          readAt(from, offset, buffer, length);
          writeAll(to, buffer.constData(), buffer.size(), work);
        }
      });
      co_await std::move(copying);
      // Blocks are written in manifest order, so written always equals the package offset of the
      // next block.
      written += runBytes;
      progress(written);
      continue;
    }
    // One request for the whole run of missing blocks.
    qint64 end = written;
    while (i < blocks->size() && !index->contains((*blocks)[i].digest)) end += (*blocks)[i++].length;
    StreamRequest request{.url = packageUrl, .receiveTimeout = 30s, .cancelToken = token};
    // The Range end is inclusive. With written = 65536 and end = 98304, the header asks for
    // bytes=65536-98303.
    request.headers.append(qMakePair(QByteArray("Range"), QByteArray(QStringLiteral("bytes=%1-%2").arg(written).arg(end - 1).toLatin1())));
    // Identity encoding keeps the body bytes equal to the file bytes that the offsets count.
    request.headers.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
    auto asking = HttpStream::open(network, request);
    auto range = co_await std::move(asking);
    const QString expected = QStringLiteral("bytes %1-%2/%3").arg(written).arg(end - 1).arg(size);
    // A 200 that ignores Range, or any other span, stops the delta. For the example above, the
    // header must read exactly "bytes 65536-98303/<size>".
    if (range->status() != 206 || QString::fromLatin1(range->header("Content-Range")) != expected) {
      throw DeltaStop("Unsupported byte ranges");
    }
    while (auto piece = co_await range->nextPiece()) {
      if (cancelled()) throw UpdateCancelled();
      written += piece->size();
      // The overrun is checked before writing, so no byte past the range reaches the work file.
      if (written > end) throw DeltaStop("Invalid byte range size");
      writeAll(out.fd(), piece->constData(), piece->size(), work);
    }
    // A body that ends early leaves a gap, so the delta stops.
    if (written != end) throw DeltaStop("Incomplete byte range");
    progress(written);
  }
}

}  // namespace

// Built once on the first call as a function-local static. Each entry comes from its byte value by
// a multiply and an xor-shift.
const std::array<std::uint32_t, 256>& gearTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> made{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t x = (i + 1) * 0x9E3779B1u;
      made[i] = x ^ (x >> 16);
    }
    return made;
  }();
  return table;
}

// Grows with the number of minimum-size blocks the package could hold. A package of 0 bytes gets
// (0 + 2) * 74 + 80 = 228.
qint64 manifestCap(qint64 size) { return (size / kMinBlock + 2) * 74 + 80; }

std::optional<std::vector<ManifestBlock>> parseManifest(const QByteArray& manifest, const QString& digest, qint64 size) {
  // Any byte above 127 rejects the whole manifest before it is split.
  for (const char byte : manifest) {
    if (static_cast<unsigned char>(byte) > 127) return std::nullopt;
  }
  QList<QByteArray> lines;
  qsizetype start = 0;
  // Running to i == size appends the last line even when it has no terminator.
  for (qsizetype i = 0; i <= manifest.size(); ++i) {
    if (i < manifest.size() && manifest[i] != '\n' && manifest[i] != '\r') continue;
    lines.append(manifest.mid(start, i - start));
    // CRLF counts as one break, and a lone CR or LF each counts as one too. So "a\r\nb" gives
    // ["a", "b"], while "a\n\nb" keeps an empty middle line that the field check later rejects.
    if (i + 1 < manifest.size() && manifest[i] == '\r' && manifest[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A final line break ends the last line; it does not open another.
  if (!lines.isEmpty() && lines.last().isEmpty() && (manifest.endsWith('\n') || manifest.endsWith('\r'))) lines.removeLast();
  // The header line must equal a fixed word, one space and the package digest as given, compared
  // byte for byte.
  if (lines.isEmpty() || lines.first() != "HalvexBlocks1 " + digest.toLatin1()) return std::nullopt;
  static const QRegularExpression digestPattern(QStringLiteral("^[a-f0-9]{64}$"));
  std::vector<ManifestBlock> blocks;
  qint64 sum = 0;
  for (qsizetype n = 1; n < lines.size(); ++n) {
    // Splitting on single spaces means a doubled space yields an empty third field and fails the
    // count.
    const QList<QByteArray> fields = lines[n].split(' ');
    if (fields.size() != 2 || !digestPattern.match(QString::fromLatin1(fields[0])).hasMatch()) return std::nullopt;
    bool isNumber = false;
    const qint64 length = fields[1].toLongLong(&isNumber);
    // The leading '+' is refused separately from the conversion. Lengths must lie in 1..kMaxBlock.
    if (!isNumber || fields[1].startsWith('+') || length < 1 || length > kMaxBlock) return std::nullopt;
    // Only the last block may be shorter than the minimum.
    if (!blocks.empty() && blocks.back().length < kMinBlock) return std::nullopt;
    sum += length;
    // Stops as soon as the running total passes the package size.
    if (sum > size) return std::nullopt;
    blocks.push_back({fields[0], length});
  }
  // A manifest with only its header sums to 0 and is accepted only for an empty package.
  if (sum != size) return std::nullopt;
  return blocks;
}

// Gives none when the file cannot be opened or read, or when it changes between the two passes.
std::optional<BaseIndex> indexBase(const QString& path) {
  OpenFile file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
  if (!file.isOpen()) return std::nullopt;
  // First the block ends, in one pass (the chunking rule is sequential); then the blocks' digests,
  // which are independent, on all cores.
  std::vector<std::pair<qint64, qint64>> blocks;  // (offset, length)
  Chunker chunker;
  qint64 offset = 0;
  qint64 start = 0;
  // offset counts the bytes before the current piece and start carries the open block's start
  // across pieces. A cut at byte 40000 of the first piece reports (0, 40001) and records the block
  // (0, 40001).
  const bool isRead = readInPieces(file.fd(), [&](const char* data, qsizetype count) {
    chunker.feed(reinterpret_cast<const unsigned char*>(data), count, [&](qsizetype from, qsizetype length) {
      const qint64 end = offset + from + length;
      blocks.emplace_back(start, end - start);
      start = end;
    });
    offset += count;
  });
  if (!isRead) return std::nullopt;
  // The bytes after the last cut form the final, possibly short, block.
  if (offset > start) blocks.emplace_back(start, offset - start);

  constexpr std::size_t kBlocksPerTask = 64;
  std::vector<std::size_t> firsts;
  // 150 blocks give tasks starting at 0, 64 and 128, the last covering 22 blocks.
  for (std::size_t first = 0; first < blocks.size(); first += kBlocksPerTask) firsts.push_back(first);
  const int fd = file.fd();
  const std::vector<std::vector<QByteArray>> digests =
      QtConcurrent::blockingMapped<std::vector<std::vector<QByteArray>>>(firsts, [&blocks, fd](std::size_t first) {
        std::vector<QByteArray> made;
        QByteArray buffer;
        for (std::size_t n = first; n < std::min(blocks.size(), first + kBlocksPerTask); ++n) {
          try {
            readAt(fd, blocks[n].first, buffer, blocks[n].second);
          } catch (const DeltaStop&) {
            // An empty list marks the failed read to the check below.
            return std::vector<QByteArray>();
          }
          made.push_back(hexDigest(buffer.constData(), buffer.size()));
        }
        return made;
      });
  BaseIndex index;
  for (std::size_t task = 0; task < firsts.size(); ++task) {
    const std::size_t expected = std::min(blocks.size(), firsts[task] + kBlocksPerTask) - firsts[task];
    if (digests[task].size() != expected) return std::nullopt;  // the base changed while it was read
    // operator[] overwrites a repeated digest, and tasks are walked in file order.
    for (std::size_t k = 0; k < expected; ++k) index[digests[task][k]] = blocks[firsts[task] + k].first;
  }
  return index;
}

// Runs indexBase on the global pool so the calling thread is not blocked during the scan.
QCoro::Task<std::optional<BaseIndex>> indexInWorker(QString path) {
  auto indexing = inBackground(QThreadPool::globalInstance(), [path] { return indexBase(path); });
  co_return co_await std::move(indexing);
}

QCoro::Task<> assembleFromBase(QNetworkAccessManager& network, QUrl packageUrl, QString digest, qint64 size,
                               QString baseInstaller, QString part, std::optional<CancelToken> cancelToken,
                               std::function<void(qint64 assembled)> progress) {
  const std::optional<qint64> baseLength = fileLength(baseInstaller);
  // A missing or oversized base means no delta, and the caller goes straight to the plain
  // download.
  if (!baseLength || *baseLength > kMaxPackageBytes) co_return;
  // Building under a separate name means the part path appears only after a verified rename.
  const QString work = part + QStringLiteral(".blocks");
  try {
    auto building = buildFromBase(network, packageUrl, digest, size, baseInstaller, work, cancelToken, progress);
    co_await std::move(building);
    // The work file exists only if buildFromBase got past its manifest, index and reuse checks.
    bool isComplete = fileLength(work).has_value();
    if (isComplete) {
      auto checking = isValidFile(work, size, digest);
      isComplete = co_await std::move(checking);
    }
    if (isComplete) {
      // The rename replaces the part path in one step. If it fails, the work file is removed
      // below.
      if (::rename(QFile::encodeName(work).constData(), QFile::encodeName(part).constData()) == 0) co_return;
    }
  } catch (const UpdateCancelled&) {
    // The work file is removed before cancellation propagates, so no half-built file is left.
    removeFile(work);
    throw;
  } catch (const DeltaStop&) {
  } catch (const LocalFailure&) {
  } catch (const UpdateNetworkError&) {
  } catch (const std::system_error&) {
    // Every problem of the network, the files or the format falls back to the full download.
  }
  // removeFile treats a missing file as done, which covers the paths where nothing was written.
  removeFile(work);
}

}  // namespace halvex::updates
