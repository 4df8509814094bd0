// The secure store against a real gnome-keyring on a private D-Bus session.

#include <QProcess>
#include <gtest/gtest.h>

#include <memory>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_address.h"
#include "app/core/media/media_cache.h"
#include "app/core/platform/secure_store.h"
#include "tests/support/coro_test.h"
#include "tests/support/keyring_fixture.h"

namespace halvex::testing {
namespace {

// Outcome of one probe run. exitCode stays -1 when the probe did not start, did not finish or did
// not exit normally, and errors then holds this function's own message instead of the child's
// standard error.
struct ProbeResult {
  int exitCode = -1;
  QByteArray output;
  QByteArray errors;
};

// Runs the probe program, a separate process with its own ApiClient, in ENVIRONMENT.
ProbeResult probe(const QProcessEnvironment& environment, const QStringList& arguments) {
  QProcess child;
  child.setProcessEnvironment(environment);
  // The child sees only ENVIRONMENT, so it joins whichever bus and keyring that environment names,
  // not necessarily those of this process.
  child.start(QStringLiteral(SECURE_STORE_PROBE), arguments);
  ProbeResult result;
  if (!child.waitForStarted(10000)) {
    result.errors = "the probe did not start: " + child.errorString().toUtf8();
    return result;
  }
  // waitForFinished also answers false for a child that has already ended; the state decides.
  child.waitForFinished(30000);
  // Still running after 30 seconds: kill it and wait for it, so the child does not outlive the
  // test.
  if (child.state() != QProcess::NotRunning) {
    child.kill();
    child.waitForFinished();
    result.errors = "the probe did not finish";
    return result;
  }
  // A crash counts as -1, so it can never equal an expected status such as 0 or 3.
  result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
  result.output = child.readAllStandardOutput();
  result.errors = child.readAllStandardError();
  return result;
}

Json restoredByProbe(const QProcessEnvironment& environment) {
  const ProbeResult result = probe(environment, {QStringLiteral("restore")});
  // EXPECT rather than ASSERT: a failing probe still returns whatever it printed, and the field
  // checks that follow then report what differs.
  EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
  return Json::parse(result.output.toStdString(), nullptr, false);
}

// Awaits TASK and turns a SecureStoreFailure into its message. A task that completes gives
// nullopt, and any other exception passes through to the caller.
QCoro::Task<std::optional<std::string>> storeFailureOf(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (const SecureStoreFailure& failure) {
    co_return failure.what();
  }
  co_return std::nullopt;
}

// Tests that use the keyring from this process too; one session for the suite.
class SecretServiceStoreTest : public ::testing::Test {
 protected:
  // Runs before any fixture of the suite is built, so the store each fixture creates in its member
  // initializer already sees the private session this process was pointed at.
  static void SetUpTestSuite() {
    session = new KeyringSession;
    session->applyToThisProcess();
  }
  static void TearDownTestSuite() {
    delete session;
    session = nullptr;
  }

  static KeyringSession* session;
  // One store per test, created after SetUpTestSuite. Nothing here clears the shared keyring
  // between tests, so entries from one test remain for the next.
  std::shared_ptr<SecureStore> store = systemSecureStore();
};

KeyringSession* SecretServiceStoreTest::session = nullptr;

TEST_F(SecretServiceStoreTest, EntriesAreWrittenReplacedAndDeletedOneByOne) {
  // Quotes, a newline and non-ASCII text must come back unchanged, so the value is kept exactly as
  // written.
  const QString json = QStringLiteral(R"({"text":"草稿 \"引号\"\n第二行","files":[]})");
  runTask(store->write(QStringLiteral("halvex_pref_draft"), json));
  // An empty value is an entry of its own: readAll must list it with an empty string, not drop it.
  runTask(store->write(QStringLiteral("halvex_pref_empty"), QString()));
  // 100000 characters, checked only by length below.
  runTask(store->write(QStringLiteral("halvex_pref_long"), QString(100000, QLatin1Char('x'))));
  runTask(store->write(QStringLiteral("access_token"), QStringLiteral("first")));
  // A second write to the same key replaces the first, so readAll holds one access_token with the
  // later value.
  runTask(store->write(QStringLiteral("access_token"), QStringLiteral("second")));

  SecureEntries entries = runTask(store->readAll());
  EXPECT_EQ(entries.at(QStringLiteral("halvex_pref_draft")), json);
  EXPECT_EQ(entries.at(QStringLiteral("halvex_pref_empty")), QString());
  EXPECT_EQ(entries.at(QStringLiteral("halvex_pref_long")).size(), 100000);
  EXPECT_EQ(entries.at(QStringLiteral("access_token")), QStringLiteral("second"));

  runTask(store->remove(QStringLiteral("halvex_pref_empty")));
  // Removing a key that was never written is expected to complete, and the test goes on to
  // readAll.
  runTask(store->remove(QStringLiteral("never-written")));
  entries = runTask(store->readAll());
  // Removal is per key: the empty entry is gone, while its neighbour written in the same test
  // remains.
  EXPECT_EQ(entries.count(QStringLiteral("halvex_pref_empty")), 0u);
  EXPECT_EQ(entries.count(QStringLiteral("halvex_pref_draft")), 1u);
}

TEST_F(SecretServiceStoreTest, TokenAndPreferencesSurviveARestartOfTheProcess) {
  {
    // Port 1 on the loopback address. The block ends this client before another process reads what
    // it wrote.
    ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:1")));
    runTask(api.saveToken(QStringLiteral("tok-from-parent")));
    runTask(api.setPreference(QStringLiteral("fontSize"), Json(16)));
    runTask(api.setPreference(QStringLiteral("themeMode"), Json("晚霞")));
    runTask(api.setPreference(QStringLiteral("composer-draft-acc:conv"), Json{{"text", "未发送的草稿"}}));
  }

  // A later run of the application: another process, its own client.
  const Json restored = restoredByProbe(session->environment());
  EXPECT_EQ(restored["token"], "tok-from-parent");
  EXPECT_EQ(restored["preferences"]["fontSize"], 16);
  // The written mode is not among appearanceChoices, and the later process restores a listed mode
  // in its place. The other preferences come back as written.
  EXPECT_EQ(restored["preferences"]["themeMode"], "跟随系统");
  EXPECT_EQ(restored["preferences"]["composer-draft-acc:conv"]["text"], "未发送的草稿");

  // ... and what that process writes, a new client here reads.
  ASSERT_EQ(probe(session->environment(), {QStringLiteral("save-token"), QStringLiteral("tok-from-child")}).exitCode, 0);
  // The value argument is JSON text, hence the inner quotes; the probe parses it before storing,
  // and mediaRoot below reflects it.
  ASSERT_EQ(probe(session->environment(), {QStringLiteral("set-preference"), QStringLiteral("mediaCache"),
                                           QStringLiteral(R"("/srv/media")")})
                .exitCode,
            0);
  // The probe prints the id for account acc. The local client must give the same text, trimmed of
  // the newline the probe adds.
  const ProbeResult device = probe(session->environment(), {QStringLiteral("device-id"), QStringLiteral("acc")});
  ASSERT_EQ(device.exitCode, 0) << device.errors.toStdString();

  ApiClient later(QUrl(QStringLiteral("http://127.0.0.1:1")));
  runTask(later.restore());
  EXPECT_EQ(later.token(), QStringLiteral("tok-from-child"));
  EXPECT_EQ(later.mediaRoot(), QStringLiteral("/srv/media"));
  EXPECT_EQ(later.preference(QStringLiteral("fontSize")), Json(16));
  EXPECT_EQ(runTask(later.desktopDeviceId(QStringLiteral("acc"))), QString::fromUtf8(device.output).trimmed());

  // The keyring itself restarted (a new login): everything is still there, read from its files.
  session->restartKeyring();
  const Json afterRestart = restoredByProbe(session->environment());
  EXPECT_EQ(afterRestart["token"], "tok-from-child");
  EXPECT_EQ(afterRestart["preferences"]["fontSize"], 16);
}

TEST_F(SecretServiceStoreTest, TheTokenIsNowhereInClearInTheUsersFolders) {
  // Both values carry a key from newRequestKey, so the file search looks for text made in this run
  // rather than a fixed literal.
  const QString token = QStringLiteral("tok-") + ApiClient::newRequestKey();
  const QString draft = QStringLiteral("draft-") + ApiClient::newRequestKey();
  {
    ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:1")));
    runTask(api.saveToken(token));
    runTask(api.setPreference(QStringLiteral("composer-draft-acc:conv"), Json{{"text", draft.toStdString()}}));
    // The other things a session leaves in the user's folders.
    runTask(api.desktopDeviceId(QStringLiteral("acc")));
    // Eight bytes of PNG signature plus nine of text make 17. The next call passes 8 + 5 = 13.
    runTask(media::saveWallpaper(QByteArray("\x89PNG\r\n\x1a\nwallpaper", 17)));
    runTask(media::localImagePath(QString(), QStringLiteral("scope"), QStringLiteral("key"),
                                  QByteArray("\x89PNG\r\n\x1a\nimage", 13)));
  }
  // Proves the token did reach the keyring before searching for it; without this, an empty search
  // result would pass even if nothing had been saved.
  ASSERT_EQ(restoredByProbe(session->environment())["token"], token.toStdString());
  session->restartKeyring();  // the keyring has written its files for good

  // The secrets are in the keyring's file, encrypted; nothing anywhere holds them in clear.
  EXPECT_TRUE(QFile::exists(session->home() + QStringLiteral("/.local/share/keyrings/login.keyring")));
  // filesContaining looks under the session root for the text in clear, and an empty list is the
  // pass.
  EXPECT_EQ(KeyringSession::filesContaining(session->root(), token), QStringList());
  EXPECT_EQ(KeyringSession::filesContaining(session->root(), draft), QStringList());
}

// Tests whose store is only used by child processes: the session of this process stays
// untouched, so each test may have a session of its own.
TEST(SecretServiceFailureTest, NoSecretServiceIsAFailureAndNoFile) {
  // A session with no keyring running: each store call in the probe ends with exit status 3, the
  // probe's code for a secure store failure.
  KeyringSession bare(KeyringSession::Keyring::None);
  const ProbeResult saved = probe(bare.environment(), {QStringLiteral("save-token"), QStringLiteral("tok-nowhere")});
  EXPECT_EQ(saved.exitCode, 3) << saved.errors.toStdString();
  const ProbeResult restored = probe(bare.environment(), {QStringLiteral("restore")});
  EXPECT_EQ(restored.exitCode, 3) << restored.errors.toStdString();
  // A failed save must not leave the token in any file as a fallback.
  EXPECT_EQ(KeyringSession::filesContaining(bare.root(), QStringLiteral("tok-nowhere")), QStringList());

  // No session bus at all.
  QProcessEnvironment noBus = bare.environment();
  // The bus address points at a socket named absent under the session root, so the probe cannot
  // connect at all. This must still surface as a store failure, status 3, not as status 4.
  noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + bare.root() + QStringLiteral("/absent"));
  EXPECT_EQ(probe(noBus, {QStringLiteral("save-token"), QStringLiteral("tok-nowhere")}).exitCode, 3);
  EXPECT_EQ(probe(noBus, {QStringLiteral("restore")}).exitCode, 3);
}

TEST(SecretServiceFailureTest, ALockedKeyringFailsInsteadOfFallingBack) {
  KeyringSession session;
  ASSERT_EQ(probe(session.environment(), {QStringLiteral("save-token"), QStringLiteral("tok-before-lock")}).exitCode, 0);
  // The token written before locking stays in the keyring; restoring while locked must fail rather
  // than come back empty.
  session.lockKeyring();

  const ProbeResult restored = probe(session.environment(), {QStringLiteral("restore")});
  EXPECT_EQ(restored.exitCode, 3) << restored.output.toStdString() << restored.errors.toStdString();
  const ProbeResult saved = probe(session.environment(), {QStringLiteral("save-token"), QStringLiteral("tok-while-locked")});
  EXPECT_EQ(saved.exitCode, 3) << saved.errors.toStdString();
  // The refused save leaves no clear copy of the token anywhere under the session root.
  EXPECT_EQ(KeyringSession::filesContaining(session.root(), QStringLiteral("tok-while-locked")), QStringList());
}

}  // namespace
}  // namespace halvex::testing
