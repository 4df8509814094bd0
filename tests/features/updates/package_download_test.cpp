// The shared, resumable package download against the scripted service over real HTTP: ranges,
// broken and lying answers, one download for many callers and for two processes.

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

#include "app/core/api/local_failure.h"
#include "app/core/async/detached.h"
#include "app/features/updates/package_download.h"
#include "tests/features/updates/update_fixture.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

using updates::downloadTo;

class PackageDownload : public UpdateTest {
 protected:
  // Downloads without a base installer, so only the plain, resumable path runs.
  QString download(const ClientRelease& release, DownloadProgress progress = {},
                   std::optional<CancelToken> token = std::nullopt) {
    return runTask(downloadTo(cache(), release, std::move(progress), std::nullopt, std::move(token)));
  }
  std::optional<std::string> rangeOf(const ClientRelease& release, std::size_t request) const {
    const auto sent = service.requests("GET", packagePath(release));
    // Returns the marker "no request" when that request never happened, keeping it distinct from
    // nullopt, which means a request without a Range header.
    if (request >= sent.size()) return std::string("no request");
    return sent[request].header("range");
  }
  void putPart(const ClientRelease& release, const std::string& bytes) {
    // The private cache folder must exist before a ".part" can be written into it.
    updates::ensurePrivateFolder(cache());
    writeFile(inCache(release, QStringLiteral(".part")), bytes);
  }
};

TEST_F(PackageDownload, DownloadsThePackageAndReportsItsProgress) {
  const std::string bytes = packageBytes(300000, 1);
  // Serving in 65536-byte pieces splits 300000 bytes into five pieces, enough for several progress
  // reports.
  const ClientRelease release = serveRelease(bytes, 69, {.pieceBytes = 65536});
  std::vector<std::pair<qint64, qint64>> heard;
  const QString path = download(release, [&](qint64 received, qint64 total) { heard.emplace_back(received, total); });
  EXPECT_EQ(path, inCache(release));
  EXPECT_EQ(readFile(path), bytes);
  EXPECT_FALSE(QFile::exists(inCache(release, QStringLiteral(".part"))));
  EXPECT_EQ(rangeOf(release, 0), std::nullopt);
  // Asking for identity encoding keeps received byte counts equal to package bytes.
  EXPECT_EQ(service.requests("GET", packagePath(release))[0].header("accept-encoding"), "identity");
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(heard.front(), std::make_pair(qint64(0), qint64(300000)));
  EXPECT_EQ(heard.back(), std::make_pair(qint64(300000), qint64(300000)));
  // Progress never goes backwards.
  for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_LE(heard[i - 1].first, heard[i].first);
}

TEST_F(PackageDownload, ResumesAPartialDownloadWithARangedRequest) {
  const std::string bytes = packageBytes(50000, 2);
  const ClientRelease release = serveRelease(bytes);
  putPart(release, bytes.substr(0, 10000));
  EXPECT_EQ(readFile(download(release)), bytes);
  // A 10000-byte ".part" makes the single request ask for the bytes from offset 10000 on.
  EXPECT_EQ(rangeOf(release, 0), "bytes=10000-");
  EXPECT_EQ(packageRequests(release), 1);
}

TEST_F(PackageDownload, RangeAnswersThatDoNotFitStartOverFromTheFirstByte) {
  struct Case {
    const char* what;
    PackageFault fault;
    int requests;
  };
  // With faultTimes 1, only the first answer misbehaves. A 200 with the full body is used as is in
  // one request; a 416 or a false Content-Range leads to a second request without Range.
  const Case cases[] = {
      {"200 to a range", PackageFault::IgnoresRanges, 1},
      {"416 to a range", PackageFault::RefusesRanges, 2},
      {"a Content-Range that lies", PackageFault::WrongContentRange, 2},
  };
  unsigned seed = 10;
  for (const Case& item : cases) {
    const std::string bytes = packageBytes(50000, ++seed);
    const ClientRelease release = serveRelease(bytes, 69, {.fault = item.fault, .faultTimes = 1});
    putPart(release, bytes.substr(0, 10000));
    EXPECT_EQ(readFile(download(release)), bytes) << item.what;
    EXPECT_EQ(packageRequests(release), item.requests) << item.what;
    if (item.requests == 2) EXPECT_EQ(rangeOf(release, 1), std::nullopt) << item.what;
  }
}

TEST_F(PackageDownload, FailuresKeepOnlyWhatCanBeResumed) {
  struct Case {
    const char* what;
    PackageServing serving;
    bool corrupt;             // the service serves other bytes than the release names
    const char* formatError;  // none: a network failure
    bool keepsPart;
  };
  // Each case sets which failure is thrown and whether a resumable ".part" survives: a length
  // fault keeps it, while a 416 from byte 0 or a digest mismatch leaves nothing.
  const Case cases[] = {
      {"416 from the first byte", {.fault = PackageFault::Unsatisfiable}, false, "Invalid update content range", false},
      {"more bytes than the release", {.fault = PackageFault::TooManyBytes}, false, "Update exceeds expected size", true},
      {"wrong digest", {}, true, "Update checksum mismatch", false},
      {"body cut short", {.fault = PackageFault::Truncated}, false, nullptr, true},
  };
  unsigned seed = 20;
  for (const Case& item : cases) {
    const std::string bytes = packageBytes(50000, ++seed);
    const ClientRelease release = serveRelease(bytes, 69, item.serving);
    if (item.corrupt) {
      std::string other = bytes;
      // Flipping one bit at offset 100 keeps the size but breaks the digest.
      other[100] ^= 1;
      service.servePackage(packagePath(release), other, item.serving);
    }
    // A success counts as a test failure; a format failure must carry the expected message, and a
    // network error is expected only for the case without one.
    try {
      download(release);
      ADD_FAILURE() << item.what << ": succeeded";
    } catch (const FormatFailure& refused) {
      ASSERT_TRUE(item.formatError) << item.what << ": " << refused.what();
      EXPECT_EQ(refused.message(), QString::fromLatin1(item.formatError)) << item.what;
    } catch (const updates::UpdateNetworkError& failed) {
      EXPECT_FALSE(item.formatError) << item.what << ": " << failed.what();
    }
    // A failed download never leaves a final package, and none of these failures is retried.
    EXPECT_FALSE(QFile::exists(inCache(release))) << item.what;
    EXPECT_EQ(QFile::exists(inCache(release, QStringLiteral(".part"))), item.keepsPart) << item.what;
    EXPECT_EQ(packageRequests(release), 1) << item.what;
  }
}

TEST_F(PackageDownload, ABrokenDownloadResumesOnTheNextRun) {
  const std::string bytes = packageBytes(50000, 30);
  const ClientRelease release = serveRelease(bytes, 69, {.fault = PackageFault::Truncated, .faultTimes = 1});
  EXPECT_THROW(download(release), updates::UpdateNetworkError);
  const auto kept = updates::fileLength(inCache(release, QStringLiteral(".part")));
  ASSERT_TRUE(kept);
  // The truncating fault, applied once, left the first 25000 bytes in ".part".
  EXPECT_EQ(*kept, 25000);
  EXPECT_EQ(readFile(download(release)), bytes);
  // The second run resumes with a Range starting at the kept length.
  EXPECT_EQ(rangeOf(release, 1), "bytes=25000-");
}

TEST_F(PackageDownload, AResumedDownloadWithTheWrongDigestIsFetchedOnceMoreWhole) {
  const std::string bytes = packageBytes(50000, 31);
  const ClientRelease release = serveRelease(bytes);
  // The resumed request is made, the assembled digest then fails, and the second request fetches
  // everything without Range.
  putPart(release, std::string(10000, 'z'));  // not the package's first bytes
  EXPECT_EQ(readFile(download(release)), bytes);
  EXPECT_EQ(rangeOf(release, 0), "bytes=10000-");
  EXPECT_EQ(rangeOf(release, 1), std::nullopt);
}

TEST_F(PackageDownload, ACompletePackageOrPartIsTakenWithoutARequest) {
  const std::string bytes = packageBytes(50000, 32);
  const ClientRelease release = serveRelease(bytes);
  // A ".part" that already holds every byte is verified and moved into place without a request.
  putPart(release, bytes);
  EXPECT_EQ(readFile(download(release)), bytes);
  EXPECT_FALSE(QFile::exists(inCache(release, QStringLiteral(".part"))));
  // A second call finds the finished package and returns its path.
  EXPECT_EQ(download(release), inCache(release));
  EXPECT_EQ(packageRequests(release), 0);

  // A package in the cache that is not the release's is replaced.
  writeFile(inCache(release), std::string(50000, 'q'));
  EXPECT_EQ(readFile(download(release)), bytes);
  EXPECT_EQ(packageRequests(release), 1);
}

TEST_F(PackageDownload, TwoCallersOfOneProcessShareOneDownload) {
  const std::string bytes = packageBytes(200000, 33);
  // Ten 20000-byte pieces paced 20 ms apart keep the download running long enough for a second
  // caller to join.
  const ClientRelease release = serveRelease(bytes, 69, {.pieceBytes = 20000, .pace = std::chrono::milliseconds(20)});
  qint64 firstHeard = -1, secondHeard = -1;
  std::optional<QString> first, second;
  // Plain coroutines with their state as arguments: a lambda's captures die with the lambda.
  const auto start = [](QString folder, ClientRelease release, qint64* heard,
                        std::optional<QString>* result) -> QCoro::Task<> {
    // The release and the pointers are coroutine parameters, copied into its frame, so they
    // outlive this lambda.
    auto download = downloadTo(folder, release, [heard](qint64 got, qint64) { *heard = got; }, std::nullopt, std::nullopt);
    *result = co_await std::move(download);
  };
  startDetached(start(cache(), release, &firstHeard, &first));
  // Waits until the first download has really begun before starting the second caller.
  ASSERT_TRUE(spinUntil([&] { return firstHeard > 0; }));
  startDetached(start(cache(), release, &secondHeard, &second));
  // The late caller starts from the progress so far.
  EXPECT_GT(secondHeard, 0);
  ASSERT_TRUE(spinUntil([&] { return first && second; }, std::chrono::seconds(10)));
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(firstHeard, 200000);
  EXPECT_EQ(secondHeard, 200000);
  // Both callers got the same path, both heard completion, and only one request went out.
  EXPECT_EQ(packageRequests(release), 1);
}

TEST_F(PackageDownload, CancellingKeepsThePartForLater) {
  const std::string bytes = packageBytes(200000, 34);
  const ClientRelease release = serveRelease(bytes, 69, {.pieceBytes = 20000, .pace = std::chrono::milliseconds(30)});
  CancelToken token;
  EXPECT_THROW(download(release, [&](qint64 got, qint64) {
                 // Cancels once 40000 bytes have arrived; the download then throws
                 // UpdateCancelled.
                 if (got >= 40000) token.cancel();
               }, token),
               updates::UpdateCancelled);
  // The bytes received before cancelling stay in ".part".
  EXPECT_GE(updates::fileLength(inCache(release, QStringLiteral(".part"))).value_or(0), 40000);
  EXPECT_EQ(readFile(download(release)), bytes);
  // The next download's second request is inspected after reusing the kept ".part".
  EXPECT_TRUE(rangeOf(release, 1).has_value());
}

// ---- Two processes ----

// Not a test of its own: the second process of the tests below, which downloads the release
// named in its environment.
TEST_F(PackageDownload, DISABLED_DownloadInThisProcess) {
  // The release comes as JSON in the environment, filled in by startSecond; the package type is
  // taken from the local build.
  const QJsonObject named = QJsonDocument::fromJson(qgetenv("HALVEX_TEST_RELEASE")).object();
  ClientRelease release;
  release.build = named["build"].toInt();
  release.sha256 = named["sha256"].toString();
  release.fileSizeBytes = named["size"].toInteger();
  release.packageType = updateBuild().packageType;
  release.downloadUrl = QUrl(named["url"].toString());
  const QString path = runTask(downloadTo(named["cache"].toString(), release, {}, std::nullopt, std::nullopt));
  // Prints the path to stdout for the parent's log.
  std::printf("downloaded %s\n", qPrintable(path));
}

class TwoProcesses : public PackageDownload {
 protected:
  std::unique_ptr<QProcess> startSecond(const ClientRelease& release) {
    // Runs this same test binary as a child, filtered to the disabled test, with the release and
    // cache folder passed as JSON in the environment.
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QJsonObject named{{"build", release.build}, {"sha256", release.sha256}, {"size", release.fileSizeBytes},
                            {"url", release.downloadUrl.toString()}, {"cache", cache()}};
    environment.insert(QStringLiteral("HALVEX_TEST_RELEASE"), QString::fromUtf8(QJsonDocument(named).toJson()));
    process->setProcessEnvironment(environment);
    // The child's stderr goes to the parent's stderr, so its failures show in the test log.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_also_run_disabled_tests"),
                    QStringLiteral("--gtest_filter=PackageDownload.DISABLED_DownloadInThisProcess")});
    return process;
  }
};

TEST_F(TwoProcesses, TheSecondWaitsForTheFirstsDownloadAndFetchesNothing) {
  const std::string bytes = packageBytes(400000, 40);
  const ClientRelease release = serveRelease(bytes, 69, {.pieceBytes = 20000, .pace = std::chrono::milliseconds(50)});
  auto other = startSecond(release);
  // Waits until the child's ".part" has bytes, so this process starts while the child's download
  // is under way.
  ASSERT_TRUE(spinUntil([&] { return updates::fileLength(inCache(release, QStringLiteral(".part"))).value_or(0) > 0; },
                        std::chrono::seconds(20)));
  std::vector<qint64> heard;
  // This process waits for the child's lock instead of fetching, and its progress follows the
  // child's growing ".part".
  const QString path = download(release, [&](qint64 got, qint64) { heard.push_back(got); });
  EXPECT_EQ(readFile(path), bytes);
  // Often finished already while this process waited for its lock.
  if (other->state() != QProcess::NotRunning) ASSERT_TRUE(other->waitForFinished(20000));
  EXPECT_EQ(other->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(other->exitCode(), 0);
  // Across both processes, only one package request reached the service.
  EXPECT_EQ(packageRequests(release), 1);
  // What was heard came from the other process's ".part" while it grew.
  const auto between = std::count_if(heard.begin(), heard.end(), [](qint64 got) { return got > 0 && got < 400000; });
  // At least two progress values fell strictly between 0 and the full size, which shows that
  // progress was read from the partial file.
  EXPECT_GE(between, 2);
}

TEST_F(TwoProcesses, ADownloadKilledMidwayResumesInTheNextProcess) {
  const std::string bytes = packageBytes(400000, 41);
  const ClientRelease release = serveRelease(bytes, 69, {.pieceBytes = 20000, .pace = std::chrono::milliseconds(50)});
  auto other = startSecond(release);
  // The child is killed with SIGKILL after at least 100000 bytes, so it gets no chance to clean up
  // its ".part".
  ASSERT_TRUE(spinUntil([&] { return updates::fileLength(inCache(release, QStringLiteral(".part"))).value_or(0) >= 100000; },
                        std::chrono::seconds(20)));
  ::kill(static_cast<pid_t>(other->processId()), SIGKILL);
  if (other->state() != QProcess::NotRunning) ASSERT_TRUE(other->waitForFinished(5000));
  // The length is read only after the child has exited, so it is final.
  const qint64 kept = updates::fileLength(inCache(release, QStringLiteral(".part"))).value_or(0);
  EXPECT_EQ(readFile(download(release)), bytes);
  EXPECT_EQ(packageRequests(release), 2);
  // This process resumes exactly where the killed child stopped, making two requests in total.
  EXPECT_EQ(rangeOf(release, 1), "bytes=" + std::to_string(kept) + "-");
}

}  // namespace
}  // namespace halvex::testing
