// The installed build, the release check against the service and the update cache's folder and
// clean-up.

#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/core/api/local_failure.h"
#include "tests/features/updates/update_fixture.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

// A digest of 64 uppercase hex digits; the first test expects the returned release to carry 64
// lowercase 'a', so the check lowers the case of the digest it accepts.
const std::string kDigest = std::string(64, 'A');

// Builds a valid release answer for build 69 on this build's platform and package type. Each key
// in CHANGES replaces or adds one field, so every case alters one rule and nothing else. A null
// value, as in "notes": nullptr, is stored as JSON null and is not removed.
Json releaseData(Json changes = Json::object()) {
  Json data{{"platform", updateBuild().platform.toStdString()},
            {"build", 69},
            {"version", "0.1.67"},
            {"notes", "修复若干问题"},
            {"download_url", "https://downloads.example.com/halvex-69.run"},
            {"sha256", kDigest},
            {"file_size_bytes", 50000},
            {"package_type", updateBuild().packageType.toStdString()}};
  for (const auto& [name, value] : changes.items()) data[name] = value;
  return data;
}

// Runs the release check with a scripted answer for a client installed as 0.1.66, build 68.
class ReleaseCheck : public UpdateTest {
 protected:
  // With build 68 installed, the default answer's build 69 counts as newer, while 68 and 12 do
  // not.
  ClientUpdates updates{QStringLiteral("0.1.66"), 68, std::nullopt, &host};

  // Clears earlier routes so that each call inside a loop serves only DATA, then runs the check to
  // completion. It returns the offered release or nothing, and exceptions reach the caller.
  std::optional<ClientRelease> check(const Json& data) {
    service.clearRoutes();
    service.on("GET", "/api/v1/client-release").data(data);
    return runTask(updates.check(&api));
  }
};

TEST_F(ReleaseCheck, AsksForThisBuildsPlatformAndOffersANewerBuildWithItsDigestInLowerCase) {
  const auto release = check(releaseData());
  ASSERT_TRUE(release);
  EXPECT_EQ(release->build, 69);
  EXPECT_EQ(release->sha256, QString::fromStdString(std::string(64, 'a')));
  EXPECT_EQ(release->downloadUrl, QUrl(QStringLiteral("https://downloads.example.com/halvex-69.run")));
  EXPECT_EQ(release->fileSizeBytes, 50000);
  EXPECT_EQ(release->notes, QStringLiteral("修复若干问题"));
  // Exactly one request goes out, and it carries the platform as a query parameter.
  const auto asked = service.requests("GET", "/api/v1/client-release");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query("platform"), updateBuild().platform.toStdString());
  // Fixes the platform these tests run on, so the query above is checked against a known value.
  EXPECT_EQ(updateBuild().platform, QStringLiteral("linux"));
}

TEST_F(ReleaseCheck, NoDataOrNoNewerBuildIsNoRelease) {
  // A null body is no release and not an error.
  EXPECT_FALSE(check(nullptr));
  // The build decides first: the same build is no release however broken the rest is.
  EXPECT_FALSE(check(Json{{"platform", updateBuild().platform.toStdString()}, {"build", 68}, {"download_url", "ftp://x"}}));
  // An older build is no release either, even though every other field is valid.
  EXPECT_FALSE(check(releaseData({{"build", 12}})));
}

TEST_F(ReleaseCheck, RefusesMetadataAndDownloadsThatBreakARule) {
  struct Case {
    const char* what;
    Json changes;
    const char* error;
  };
  // The error text tells the two groups apart. Build type and platform are metadata errors. URL,
  // size, package type, digest, version and notes are download errors. The size must be above 0
  // and at most 1073741824 (2^30), and the digest must be exactly 64 hex digits.
  const Case cases[] = {
      {"build as text", {{"build", "69"}}, "Invalid release metadata"},
      {"build as a fraction", {{"build", 69.5}}, "Invalid release metadata"},
      {"another platform", {{"platform", "windows"}}, "Invalid release metadata"},
      {"plain http", {{"download_url", "http://downloads.example.com/p.run"}}, "Invalid release download"},
      {"no host", {{"download_url", "https:///p.run"}}, "Invalid release download"},
      {"user information", {{"download_url", "https://user:pw@downloads.example.com/p.run"}}, "Invalid release download"},
      {"an @ in the authority", {{"download_url", "https://a@b.example.com/p.run"}}, "Invalid release download"},
      {"not an address", {{"download_url", "::::"}}, "Invalid release download"},
      {"empty file", {{"file_size_bytes", 0}}, "Invalid release download"},
      {"one byte over 1 GiB", {{"file_size_bytes", 1073741825}}, "Invalid release download"},
      {"size as text", {{"file_size_bytes", "50000"}}, "Invalid release download"},
      {"another package type", {{"package_type", "exe"}}, "Invalid release download"},
      {"short digest", {{"sha256", std::string(63, 'a')}}, "Invalid release download"},
      {"digest with a non-hex digit", {{"sha256", std::string(63, 'a') + "g"}}, "Invalid release download"},
      {"empty version", {{"version", ""}}, "Invalid release download"},
      {"notes missing", {{"notes", nullptr}}, "Invalid release download"},
  };
  // The loop goes on past a failing case, so every accepted case is reported. Only FormatFailure
  // is caught, so an exception of any other type fails the test.
  for (const Case& item : cases) {
    try {
      check(releaseData(item.changes));
      ADD_FAILURE() << item.what << ": accepted";
    } catch (const FormatFailure& refused) {
      EXPECT_EQ(refused.message(), QString::fromLatin1(item.error)) << item.what;
    }
  }
  // A JSON array in place of an object is refused as well.
  EXPECT_THROW(check(Json::array()), FormatFailure);
}

// A local release server (the demo's) serves its packages over plain http from loopback; with
// the production server, or from another host, only https is taken.
TEST_F(ReleaseCheck, PlainHttpDownloadsComeOnlyFromLoopbackWhileTheReleaseServerIsLocal) {
  // An http URL on the scripted service's own address, which is the local release server.
  const Json local = releaseData({{"download_url", service.baseUrl() + "/packages/p.run"}});
  const auto release = check(local);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->downloadUrl.scheme(), QStringLiteral("http"));
  // While the release server is local, plain http to any other host is still refused.
  EXPECT_THROW(check(releaseData({{"download_url", "http://downloads.example.com/p.run"}})), FormatFailure);
  {
    // Once the variable no longer names the local service, the same loopback http URL is refused.
    // The fixture's value applies again after this block.
    ScopedEnvironment production{"HALVEX_UPDATE_SERVER", std::nullopt};
    EXPECT_THROW(check(local), FormatFailure);
  }
  // A remote https update server refuses the loopback http download too.
  ScopedEnvironment remote{"HALVEX_UPDATE_SERVER", QStringLiteral("https://updates.example.com")};
  EXPECT_THROW(check(local), FormatFailure);
}

// The upper size limit is inclusive: exactly 2^30 bytes passes. Empty notes pass, although null
// notes are refused.
TEST_F(ReleaseCheck, AcceptsAPackageOfExactlyOneGibibyteAndEmptyNotes) {
  const auto release = check(releaseData({{"file_size_bytes", 1073741824}, {"notes", ""}}));
  ASSERT_TRUE(release);
  EXPECT_EQ(release->fileSizeBytes, 1073741824);
}

// A 500 answer is thrown as ApiFailure rather than being treated as no release.
TEST_F(ReleaseCheck, ServiceFailureReachesTheCaller) {
  service.on("GET", "/api/v1/client-release").error(500, "INTERNAL");
  EXPECT_THROW(runTask(updates.check(&api)), ApiFailure);
}

// The service delays its answer by 7000 ms. The check must fail between 5900 and 6900 ms after the
// start, which pins its time limit near six seconds.
TEST_F(ReleaseCheck, GivesUpAfterSixSeconds) {
  service.on("GET", "/api/v1/client-release").data(releaseData()).delay(std::chrono::milliseconds(7000));
  QElapsedTimer clock;
  clock.start();
  EXPECT_ANY_THROW(runTask(updates.check(&api)));
  EXPECT_LT(clock.elapsed(), 6900);
  EXPECT_GE(clock.elapsed(), 5900);
}

// ---- The installed build ----

TEST_F(UpdateTest, InstalledBuildComesFromTheHost) {
  // The version, build and ABI reported by the host are used as they are.
  host.build = InstalledBuild{QStringLiteral("0.1.70"), 72, QStringLiteral("x64")};
  const auto updates = runTask(ClientUpdates::forCurrentBuild(&host));
  ASSERT_TRUE(updates);
  EXPECT_EQ(updates->version(), QStringLiteral("0.1.70"));
  EXPECT_EQ(updates->build(), 72);
  EXPECT_EQ(updates->abi(), QStringLiteral("x64"));
  // The platform does not come from the host's answer.
  EXPECT_EQ(updates->platform(), QStringLiteral("linux"));
}

TEST_F(UpdateTest, WithoutTheHostsAnswerTheBuildsOwnVersionStandsIn) {
  // Four answers: no answer at all (installedBuild throws not_implemented), an empty version, no
  // build, and build 0. Each one falls back to the compiled version and build, with no ABI.
  for (const std::optional<InstalledBuild>& answer :
       {std::optional<InstalledBuild>(), std::optional(InstalledBuild{QString(), 72, {}}),
        std::optional(InstalledBuild{QStringLiteral("0.1.70"), std::nullopt, {}}),
        std::optional(InstalledBuild{QStringLiteral("0.1.70"), 0, {}})}) {
    host.build = answer;
    const auto updates = runTask(ClientUpdates::forCurrentBuild(&host));
    ASSERT_TRUE(updates);
    EXPECT_EQ(updates->version(), updateBuild().compiledVersion);
    EXPECT_EQ(updates->build(), updateBuild().compiledBuild);
    EXPECT_FALSE(updates->abi());
  }
  // Guards the fallback itself, so that it never stands in with an empty version or build 0.
  EXPECT_GT(updateBuild().compiledBuild, 0);
  EXPECT_FALSE(updateBuild().compiledVersion.isEmpty());
}

// ---- The cache ----

TEST_F(UpdateTest, StartUpCleansPackagesUpToTheInstalledBuildAndKeepsNewerOnes) {
  // Cache names follow halvex-update-<build>-<digest>.<type><suffix>; installed build 68 decides
  // which of them go.
  updates::ensurePrivateFolder(cache());
  const QString digest(64, QLatin1Char('b'));
  const QString type = updateBuild().packageType;
  const auto name = [&](int build, const QString& suffix) {
    return QStringLiteral("halvex-update-%1-%2.%3%4").arg(build).arg(digest, type, suffix);
  };
  // To be removed: build 68 or lower, either bare or with a .sig, .part.blocks or .lock suffix.
  const QStringList gone = {name(68, {}), name(68, QStringLiteral(".sig")), name(12, QStringLiteral(".part.blocks")),
                            name(67, QStringLiteral(".lock"))};
  // To be kept: any build-69 file; a name whose digest is uppercase, so it is outside the pattern;
  // a .tmp suffix; and an unrelated file.
  const QStringList kept = {name(69, QStringLiteral(".part")), name(69, {}),
                            QStringLiteral("halvex-update-68-%1.%2").arg(QString(64, QLatin1Char('B')), type),
                            name(68, QStringLiteral(".tmp")), QStringLiteral("notes.txt")};
  for (const QString& file : gone + kept) writeFile(QDir(cache()).filePath(file), "x");
  // A folder with a matching name must survive, because only files are cleaned.
  QDir(cache()).mkdir(name(60, {}));

  host.build = InstalledBuild{QStringLiteral("0.1.66"), 68, {}};
  runTask(ClientUpdates::forCurrentBuild(&host));
  // Clean-up runs after forCurrentBuild returns. The test waits until the first file is gone, then
  // 100 ms more, so that late deletions of kept files would still show.
  ASSERT_TRUE(spinUntil([&] { return !QFile::exists(QDir(cache()).filePath(gone.first())); }));
  spinUntil([] { return false; }, std::chrono::milliseconds(100));
  for (const QString& file : gone) EXPECT_FALSE(QFile::exists(QDir(cache()).filePath(file))) << file.toStdString();
  for (const QString& file : kept) EXPECT_TRUE(QFile::exists(QDir(cache()).filePath(file))) << file.toStdString();
  EXPECT_TRUE(QFileInfo(QDir(cache()).filePath(name(60, {}))).isDir());
}

// The cache lives under the temporary XDG_CACHE_HOME, and its mode must be exactly 0700.
TEST_F(UpdateTest, CacheIsAPrivateFolderOfTheUsersOwn) {
  ASSERT_TRUE(cache().startsWith(cacheHome.path()));
  updates::ensurePrivateFolder(cache());
  struct stat info {};
  ASSERT_EQ(::lstat(QFile::encodeName(cache()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Rights wider than the user's own are taken back.
  ::chmod(QFile::encodeName(cache()).constData(), 0777);
  // A second call narrows a 0777 folder back to 0700.
  updates::ensurePrivateFolder(cache());
  ::lstat(QFile::encodeName(cache()).constData(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A symbolic link in place of the cache folder is refused with std::system_error. The link is then
// removed so that a real folder can be made below.
TEST_F(UpdateTest, CacheOwnedByAnotherUserOrALinkIsRefused) {
  QDir(cacheHome.path()).mkdir(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QFile::link(QDir(cacheHome.path()).filePath(QStringLiteral("elsewhere")), cache()));
  EXPECT_THROW(updates::ensurePrivateFolder(cache()), std::system_error);
  QFile::remove(cache());

  // Handing a folder to another uid with chown needs root, so the rest is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  QDir(cacheHome.path()).mkdir(QFileInfo(cache()).fileName());
  ASSERT_EQ(::chown(QFile::encodeName(cache()).constData(), 65534, 65534), 0);
  EXPECT_THROW(updates::ensurePrivateFolder(cache()), std::system_error);
}

}  // namespace
}  // namespace halvex::testing
