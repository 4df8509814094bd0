// The block-level delta of the client updates, beside Debian's zsync on the same files:
// - BM_IndexBase: how fast a large base is cut and hashed (the work a delta download does on its
//   worker before the first block request);
// - BM_DeltaBesideZsync: one base of HALVEX_BENCH_DELTA_MIB (default 1024) and a new version with
//   every tenth of its blocks rewritten. It measures the base index against zsyncmake's control
//   file of the same size, the bytes each fetches (answer bodies, the manifest or control file
//   included) against the bytes of the new version's missing blocks, and the longest UI-thread
//   step while the client's delta runs.
//
//   build/bench/bench_update_blocks [--benchmark_filter=...]   (HALVEX_BENCH_BASE_MIB, default 256)

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "app/core/async/detached.h"
#include "app/features/updates/package_blocks.h"
#include "app/features/updates/update_http.h"
#include "bench/ui_thread_probe.h"

namespace {

using halvex::updates::Chunker;

// Pseudo-random bytes: no two blocks alike, as in a compressed installer.
class NoiseBytes {
 public:
  explicit NoiseBytes(std::uint32_t seed) : state_(seed) {}
  void fill(char* bytes, qint64 count) {
    for (qint64 i = 0; i < count; ++i) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 17;
      state_ ^= state_ << 5;
      bytes[i] = static_cast<char>(state_);
    }
  }

 private:
  std::uint32_t state_;
};

// Writes the base in whole 1 MiB chunks, so a size that is not a multiple of 1 MiB is rounded up;
// callers pass whole mebibytes (256 MiB is 256 chunks). The fixed seed makes every run's base the
// same bytes.
QString makeBase(const QTemporaryDir& folder, qint64 bytes) {
  const QString path = folder.filePath(QStringLiteral("update-base.run"));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  QByteArray chunk(1 << 20, Qt::Uninitialized);
  NoiseBytes noise(12345);
  for (qint64 done = 0; done < bytes; done += chunk.size()) {
    noise.fill(chunk.data(), chunk.size());
    file.write(chunk);
  }
  return path;
}

// Unset, non-numeric, zero or negative values all give the fallback, since the variable then reads
// as 0 or less.
qint64 mebibytesOf(const char* variable, qint64 fallback) {
  const int value = qEnvironmentVariableIntValue(variable);
  return value > 0 ? value : fallback;
}

// The base is written once, outside the loop, so only indexing is timed. Three iterations of a 256
// MiB base report 3 × 256 MiB processed; real time is used because the indexing reads the file.
void BM_IndexBase(benchmark::State& state) {
  const qint64 mebibytes = mebibytesOf("HALVEX_BENCH_BASE_MIB", 256);
  QTemporaryDir folder;
  const QString base = makeBase(folder, mebibytes << 20);
  std::size_t blocks = 0;
  for (auto _ : state) {
    const auto index = halvex::updates::indexBase(base);
    blocks = index ? index->size() : 0;
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(state.iterations() * (mebibytes << 20));
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_IndexBase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// "bytes=a-b,c-,-n" as (offset, length) pairs within a file of `size` bytes.
std::vector<std::pair<qint64, qint64>> rangesOf(const std::string& header, qint64 size) {
  std::vector<std::pair<qint64, qint64>> ranges;
  if (header.rfind("bytes=", 0) != 0) return ranges;
  for (const QByteArray& part : QByteArray::fromStdString(header.substr(6)).split(',')) {
    const QList<QByteArray> ends = part.trimmed().split('-');
    if (ends.size() != 2) return {};
    qint64 first = ends[0].isEmpty() ? size - ends[1].toLongLong() : ends[0].toLongLong();
    qint64 last = ends[0].isEmpty() || ends[1].isEmpty() ? size - 1 : std::min(ends[1].toLongLong(), size - 1);
    first = std::max<qint64>(first, 0);
    if (first > last) return {};
    ranges.emplace_back(first, last - first + 1);
  }
  return ranges;
}

// The end is inclusive: from 0, length 100, size 1000 gives "bytes 0-99/1000".
std::string contentRange(qint64 from, qint64 length, qint64 size) {
  return "bytes " + std::to_string(from) + "-" + std::to_string(from + length - 1) + "/" + std::to_string(size);
}

// Serves files of a folder by path with byte ranges (several in one request too, as zsync asks)
// and counts the body bytes it sends.
class RangeFileServer {
 public:
  explicit RangeFileServer(QString folder) : folder_(std::move(folder)) {
    // Runs on the server's own thread; the path is one segment of letters, digits, dots,
    // underscores and hyphens, looked up in the served folder.
    server_.Get(R"(/([A-Za-z0-9._-]+))", [this](const httplib::Request& request, httplib::Response& response) {
      const QString path = QDir(folder_).filePath(QString::fromStdString(request.matches[1].str()));
      const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        response.status = 404;
        return;
      }
      const qint64 size = ::lseek(fd, 0, SEEK_END);
      // The ranges are answered here: this httplib's own multipart answer gives "/0" as the
      // total of every part, and zsync then asks the same ranges again for ever.
      std::vector<std::pair<qint64, qint64>> ranges = rangesOf(request.get_header_value("Range"), size);
      const_cast<httplib::Request&>(request).ranges.clear();
      // With no usable range the whole file is sent, and the status is left at its default instead
      // of 206.
      if (ranges.empty()) ranges.emplace_back(0, size);
      else response.status = 206;
      // A single range is streamed from the open file and never held whole; the second lambda
      // closes the descriptor once the answer is done.
      if (ranges.size() == 1) {
        const auto [from, length] = ranges.front();
        if (response.status == 206)
          response.set_header("Content-Range", contentRange(from, length, size));
        response.set_content_provider(
            static_cast<std::size_t>(length), "application/octet-stream",
            [this, fd, from](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              // Each call reads at most 1 MiB at the range's start plus the offset already sent; a
              // read of nothing or a failure ends the answer.
              std::vector<char> buffer(std::min<std::size_t>(length, 1 << 20));
              const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(from + offset));
              if (count <= 0) return false;
              // Only the bytes actually read are counted.
              bodyBytes_ += count;
              sink.write(buffer.data(), static_cast<std::size_t>(count));
              return true;
            },
            [fd](bool) { ::close(fd); });
        return;
      }
      // Several ranges are built into one multipart body in memory, so a large request holds all
      // its parts at once.
      static const std::string boundary = "halvex-bench-ranges";
      std::string body;
      for (const auto& [from, length] : ranges) {
        // Each delimiter behind its CRLF, the first one too: zsync reads a line before each.
        body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: " +
                contentRange(from, length, size) + "\r\n\r\n";
        const std::size_t at = body.size();
        body.resize(at + static_cast<std::size_t>(length));
        const ssize_t count = ::pread(fd, body.data() + at, static_cast<std::size_t>(length), from);
        // A short read shrinks the part to what was read.
        body.resize(at + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
      }
      body += "\r\n--" + boundary + "--\r\n";
      ::close(fd);
      // The count includes the part headers and delimiters, so zsync's figure carries its
      // multipart framing.
      bodyBytes_ += static_cast<qint64>(body.size());
      response.set_content(body, ("multipart/byteranges; boundary=" + boundary).c_str());
    });
    // Binds a free loopback port, serves on its own thread, and waits until it is running so no
    // request comes before the listener.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RangeFileServer() {
    server_.stop();
    thread_.join();
  }
  QString address(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(name); }
  // Returns the bytes sent since the last call and resets the count, so each fetch is measured on
  // its own.
  qint64 takeBodyBytes() { return bodyBytes_.exchange(0); }

 private:
  QString folder_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<qint64> bodyBytes_{0};
};

struct NewVersion {
  QString path;
  QString digest;
  QByteArray manifest;
  // Summed from the manifest's blocks whose digest the base index lacks.
  qint64 missingBytes = 0;  // the new version's blocks the base does not hold
};

// The base with every tenth block rewritten, its manifest, and the bytes of its missing blocks.
NewVersion makeNewVersion(const QString& base, const QString& path) {
  QFile in(base);
  in.open(QIODevice::ReadOnly);
  QByteArray bytes = in.readAll();
  std::vector<std::pair<qint64, qint64>> blocks;
  Chunker chunker;
  qint64 start = 0;
  chunker.feed(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(), [&](qsizetype from, qsizetype length) {
    blocks.emplace_back(start, from + length - start);
    start = from + length;
  });
  NoiseBytes noise(777);
  for (std::size_t n = 5; n < blocks.size(); n += 10) noise.fill(bytes.data() + blocks[n].first, blocks[n].second);
  QFile out(path);
  out.open(QIODevice::WriteOnly);
  out.write(bytes);
  out.close();

  const auto baseIndex = halvex::updates::indexBase(base);
  // The manifest starts with a "HalvexBlocks1" line carrying the new file's SHA-256 in hex, then
  // one line of hex digest and length for each block.
  NewVersion made{path, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()), {}, 0};
  made.manifest = "HalvexBlocks1 " + made.digest.toLatin1() + "\n";
  Chunker cutter;
  // The new bytes are cut again, because the rewritten blocks can change where cuts fall; the same
  // start variable is reset for this second pass.
  start = 0;
  const auto addBlock = [&](qint64 from, qint64 length) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(bytes.constData() + from, length), QCryptographicHash::Sha256).toHex();
    made.manifest += digest + ' ' + QByteArray::number(length) + '\n';
    if (!baseIndex->contains(digest)) made.missingBytes += length;
  };
  cutter.feed(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(), [&](qsizetype from, qsizetype length) {
    addBlock(start, from + length - start);
    start = from + length;
  });
  // Bytes after the last cut form a final block of their own, so the manifest covers the whole
  // file.
  if (start < bytes.size()) addBlock(start, bytes.size() - start);
  return made;
}

double secondsOf(const std::function<void()>& work) {
  QElapsedTimer timer;
  timer.start();
  work();
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Waits with no time limit; success needs a normal exit with code 0. Standard error is forwarded,
// and the callers judge each result by its output file's size.
bool runTool(const QString& program, const QStringList& arguments, const QString& folder) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The base, the new version, its manifest beside it and the server are made once, outside the
// timed loop.
void BM_DeltaBesideZsync(benchmark::State& state) {
  const QString zsync = QStandardPaths::findExecutable(QStringLiteral("zsync"));
  const QString zsyncmake = QStandardPaths::findExecutable(QStringLiteral("zsyncmake"));
  if (zsync.isEmpty() || zsyncmake.isEmpty()) {
    state.SkipWithError("zsync and zsyncmake are not installed (Debian package zsync)");
    return;
  }
  const qint64 mebibytes = mebibytesOf("HALVEX_BENCH_DELTA_MIB", 1024);
  const qint64 size = mebibytes << 20;
  QTemporaryDir folder;
  const QString base = makeBase(folder, size);
  const NewVersion updated = makeNewVersion(base, folder.filePath(QStringLiteral("new.run")));
  QFile manifest(folder.filePath(QStringLiteral("new.run.blocks")));
  manifest.open(QIODevice::WriteOnly);
  manifest.write(updated.manifest);
  manifest.close();
  RangeFileServer server(folder.path());

  for (auto _ : state) {
    // The index of the base against zsyncmake's control file of a file of the same size.
    std::optional<halvex::updates::BaseIndex> index;
    const double indexSeconds = secondsOf([&] { index = halvex::updates::indexBase(base); });
    const double zsyncmakeSeconds = secondsOf([&] {
      // The control file names "new.run" as its address, which zsync resolves against the control
      // file's own address on the same server.
      runTool(zsyncmake, {QStringLiteral("-o"), QStringLiteral("new.run.zsync"), QStringLiteral("-u"),
                          QStringLiteral("new.run"), QStringLiteral("new.run")},
              folder.path());
    });

    // The client's delta, on this UI thread, against the same server.
    const QString part = folder.filePath(QStringLiteral("halvex.part"));
    auto network = halvex::updates::makeDownloadNetwork();
    bool isDone = false;
    // Drops any bytes counted before, so ourBytes holds only the client's delta.
    server.takeBodyBytes();
    const halvex::bench::UiThreadFigures figures = halvex::bench::measureUiThread(
        [&] {
          // The coroutine lambda captures nothing and takes its values as parameters, which are
          // copied into the coroutine's frame and so outlive the temporary lambda; only the
          // network and isDone are referred to, and both outlive the loop.
          halvex::startDetached(
              [](QNetworkAccessManager& network, QUrl url, QString digest, qint64 size, QString base, QString part,
                 bool& isDone) -> QCoro::Task<> {
                auto assembling = halvex::updates::assembleFromBase(network, url, digest, size, base, part, std::nullopt,
                                                                    [](qint64) {});
                co_await std::move(assembling);
                isDone = true;
              }(*network, QUrl(server.address(QStringLiteral("new.run"))), updated.digest, size, base, part, isDone),
              QStringLiteral("delta"));
        },
        [&] { return isDone; });
    const qint64 ourBytes = server.takeBodyBytes();
    QFile assembled(part);
    // The rebuilt file is judged by its size alone, then removed so the next iteration starts
    // without it.
    const bool isAssembled = assembled.size() == size;
    assembled.remove();

    const QString zsyncOut = folder.filePath(QStringLiteral("zsync.out"));
    const double zsyncSeconds = secondsOf([&] {
      // zsync reuses the base's matching blocks through -i and fetches the rest from the server by
      // ranges.
      runTool(zsync, {QStringLiteral("-q"), QStringLiteral("-i"), base, QStringLiteral("-o"), zsyncOut,
                      server.address(QStringLiteral("new.run.zsync"))},
              folder.path());
    });
    const qint64 zsyncBytes = server.takeBodyBytes();
    const bool isZsynced = QFile(zsyncOut).size() == size;
    QFile::remove(zsyncOut);

    const double megabytes = static_cast<double>(size) / 1e6;
    state.counters["index_MBps"] = megabytes / indexSeconds;
    state.counters["zsyncmake_MBps"] = megabytes / zsyncmakeSeconds;
    state.counters["missing_MB"] = static_cast<double>(updated.missingBytes) / 1e6;
    // Fetched bytes over missing bytes: 110 MB fetched for 100 MB missing gives 1.1, so the closer
    // to 1 the less was sent beyond the changed blocks.
    state.counters["fetched_ratio"] = static_cast<double>(ourBytes) / static_cast<double>(updated.missingBytes);
    state.counters["zsync_fetched_ratio"] = static_cast<double>(zsyncBytes) / static_cast<double>(updated.missingBytes);
    state.counters["delta_s"] = figures.wallSeconds;
    state.counters["zsync_s"] = zsyncSeconds;
    state.counters["ui_longest_busy_ms"] = figures.longestBusyMs;
    state.counters["ui_longest_stall_ms"] = static_cast<double>(figures.longestStallMs);
    // The counters are already set, so a failed iteration still reports its figures beside the
    // error.
    if (!isAssembled || !isZsynced || !index) state.SkipWithError("a delta did not build the new version");
  }
}
BENCHMARK(BM_DeltaBesideZsync)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The application object is made first, because the client's network access and
  // measureUiThread's event loop need it.
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
