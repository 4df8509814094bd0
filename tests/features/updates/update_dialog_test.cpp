// The detached signature, the update dialog's download and hand-off and its texts for every way
// they fail, against the scripted service and a host scripted here.

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/core/api/local_failure.h"
#include "app/features/updates/client_update_dialog.h"
#include "app/features/updates/package_download.h"
#include "tests/features/updates/update_fixture.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

// A signature of SIZE copies of FILL. The default of 384 bytes is the length the signature checks
// accept.
std::string signatureBytes(char fill, int size = 384) { return std::string(static_cast<std::size_t>(size), fill); }

// A build-68 client offered build 69: a 60000-byte package served under its digest, with the
// signature expected at /client-signatures/<digest>.sig.
class UpdateSignature : public UpdateTest {
 protected:
  ClientUpdates updates{QStringLiteral("0.1.66"), 68, std::nullopt, &host};
  int exits = 0;
  std::string bytes = packageBytes(60000, 50);
  ClientRelease release = serveRelease(bytes);
  std::string signaturePath = "/client-signatures/" + release.sha256.toStdString() + ".sig";

  void SetUp() override {
    // Counts exit requests instead of ending the test process at the hand-off.
    updates.exitProcess = [this] { ++exits; };
    // The host takes only the signature made of 's'.
    host.verify = [](const QString&, const QByteArray& signature) { return signature == QByteArray(384, 's'); };
  }
  void serveSignature(const std::string& signature) {
    service.on("GET", signaturePath).body(signature, "application/octet-stream");
  }
  // Counts the signature downloads, so tests can tell a stored signature from a fetched one.
  int signatureRequests() const { return static_cast<int>(service.requests("GET", signaturePath).size()); }
};

// The download stores the signature next to the package, and a later signature() call uses that
// stored copy without fetching it again.
TEST_F(UpdateSignature, AValidStoredSignatureIsUsedAndAnInvalidOneReplaced) {
  serveSignature(signatureBytes('s'));
  const QString path = runTask(updates.downloadPackage(&api, release, {}, std::nullopt));
  EXPECT_EQ(readFile(path + QStringLiteral(".sig")), signatureBytes('s'));
  EXPECT_EQ(signatureRequests(), 1);
  runTask(updates.signature(path));
  EXPECT_EQ(signatureRequests(), 1);

  // 383 bytes: fetched again without asking the host about the stored one.
  writeFile(path + QStringLiteral(".sig"), signatureBytes('s', 383));
  host.verifyCalls = 0;
  // The stored 383-byte file fails the length check, so it is fetched again. The host is asked
  // once, about the new one, and that one replaces the file.
  EXPECT_EQ(runTask(updates.signature(path)), QByteArray(384, 's'));
  EXPECT_EQ(signatureRequests(), 2);
  EXPECT_EQ(host.verifyCalls, 1);
  EXPECT_EQ(readFile(path + QStringLiteral(".sig")), signatureBytes('s'));
}

// A signature the host rejects is neither returned nor written to disk.
TEST_F(UpdateSignature, ASignatureTheHostRejectsIsNeverStored) {
  serveSignature(signatureBytes('x'));
  const QString path = runTask(updates::downloadTo(cache(), release, {}, std::nullopt, std::nullopt));
  try {
    runTask(updates.signature(path));
    ADD_FAILURE() << "accepted";
  } catch (const FormatFailure& refused) {
    EXPECT_EQ(refused.message(), QStringLiteral("更新包签名无效"));
  }
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".sig")));
  // One of the wrong length is refused before the host is asked.
  service.clearRoutes();
  // A 385-byte signature is refused before the host is asked about it.
  serveSignature(signatureBytes('s', 385));
  host.verifyCalls = 0;
  EXPECT_THROW(runTask(updates.signature(path)), FormatFailure);
  EXPECT_EQ(host.verifyCalls, 0);
  try {
    // A package name with an uppercase digest does not follow the naming rule and is refused with
    // its own text.
    runTask(updates.signature(QDir(cache()).filePath(QStringLiteral("halvex-update-69-ABC.run"))));
    ADD_FAILURE() << "a name outside the rule was accepted";
  } catch (const FormatFailure& refused) {
    EXPECT_EQ(refused.message(), QStringLiteral("更新包名称无效"));
  }
}

// The KB/MB boundary is 1048576 bytes. 1048575 bytes is 1023.999 KB, shown as 1023 KB, so
// kilobytes are rounded down. At 1048576 bytes and above, one decimal of megabytes is shown.
TEST(PackageSize, KilobytesBelowOneMebibyteElseMegabytesWithOneDecimal) {
  EXPECT_EQ(formatPackageSize(524288), QStringLiteral("512 KB"));
  EXPECT_EQ(formatPackageSize(157286400), QStringLiteral("150.0 MB"));
  EXPECT_EQ(formatPackageSize(1048575), QStringLiteral("1023 KB"));
  EXPECT_EQ(formatPackageSize(1048576), QStringLiteral("1.0 MB"));
}

// Dialog tests. canInstall is the answer the dialog gets when it asks whether installing is
// allowed now.
class UpdateDialog : public UpdateSignature {
 protected:
  bool canInstall = true;

  // The dialog deletes itself when closed, so the QPointer that the tests hold becomes null once
  // it has gone.
  ClientUpdateDialog* open(bool autoStart, bool ready) {
    auto* dialog = new ClientUpdateDialog(&api, release, &updates, autoStart, ready, [this] { return canInstall; });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
  }
  static QString errorOf(ClientUpdateDialog* dialog) { return dialog->errorText(); }
  // True once the dialog is gone or no longer busy, within 10 seconds.
  bool settles(QPointer<ClientUpdateDialog> dialog) {
    return spinUntil([dialog] { return !dialog || !dialog->isBusy(); }, std::chrono::seconds(10));
  }
};

TEST_F(UpdateDialog, StartsByItselfDownloadsVerifiesAndHandsOverToTheHost) {
  serveSignature(signatureBytes('s'));
  // With automatic start on a ready release, both buttons are locked from the start and the
  // install runs without a click.
  QPointer<ClientUpdateDialog> dialog = open(true, true);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("更新已就绪"));
  EXPECT_FALSE(dialog->installButton()->isEnabled());
  EXPECT_FALSE(dialog->laterButton()->isEnabled());
  EXPECT_EQ(dialog->installButton()->text(), QStringLiteral("正在更新…"));
  ASSERT_TRUE(spinUntil([&] { return exits == 1; }, std::chrono::seconds(10)));
  ASSERT_EQ(host.installed.size(), 1u);
  // The host is handed the package's path in the cache.
  EXPECT_EQ(host.installed[0], inCache(release));
  // Closed after the hand-off: the dialog goes once the host call has returned, a turn or more
  // of the event loop after the exit was asked for.
  EXPECT_TRUE(spinUntil([&] { return !dialog; }));
}

TEST_F(UpdateDialog, ShowsTheReleaseAndWaitsForTheClickWithoutAutomaticStart) {
  release.notes = QStringLiteral("新功能");
  // Without automatic start, no package request goes out within 200 ms.
  QPointer<ClientUpdateDialog> dialog = open(false, false);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("发现新版本"));
  EXPECT_EQ(dialog->installButton()->text(), QStringLiteral("立即更新"));
  EXPECT_TRUE(dialog->installButton()->isEnabled());
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("releaseNotes"))->text(), QStringLiteral("新功能"));
  // 60000 bytes is 58.6 KB, shown as 58 KB.
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("packageSize"))->text(), QStringLiteral("更新包 58 KB"));
  spinUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(packageRequests(release), 0);
  dialog->close();
}

TEST_F(UpdateDialog, ARunningTaskHoldsTheInstallationBackUntilItEnds) {
  serveSignature(signatureBytes('s'));
  canInstall = false;
  // Installing is refused at first. The second click, after it is allowed, reuses the package
  // already downloaded.
  QPointer<ClientUpdateDialog> dialog = open(false, true);
  dialog->installButton()->click();
  ASSERT_TRUE(settles(dialog));
  EXPECT_EQ(errorOf(dialog), QStringLiteral("任务正在进行，请在任务完成后安装。"));
  EXPECT_TRUE(host.installed.empty());
  canInstall = true;
  dialog->installButton()->click();
  ASSERT_TRUE(spinUntil([&] { return exits == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(packageRequests(release), 1);  // the second press found the package in the cache
}

TEST_F(UpdateDialog, EachFailureHasItsOwnText) {
  struct Case {
    const char* what;
    std::optional<std::string> signature;  // none: the update server answers 404
    std::optional<QString> hostError;
    bool corruptPackage;
    QString text;
  };
  const Case cases[] = {
      {"no signature on the server", std::nullopt, std::nullopt, false,
       QStringLiteral("更新包下载失败，请检查网络和存储空间后重试。")},
      {"a signature the host rejects", signatureBytes('x'), std::nullopt, false,
       QStringLiteral("更新包校验失败，请重新下载。")},
      {"a package that fails its digest", signatureBytes('s'), std::nullopt, true,
       QStringLiteral("更新包校验失败，请重新下载。")},
      {"another window open", signatureBytes('s'), QStringLiteral("other_windows_open"), false,
       QStringLiteral("请先结束其他 Halvex 窗口中的任务并关闭窗口，再重试安装。")},
      {"the host's verification fails", signatureBytes('s'), QStringLiteral("update_verification_failed"), false,
       QStringLiteral("无法打开系统安装器，请检查安装权限后重试。")},
  };
  // Each case gets a new build, 81 to 85, so its package name differs and no earlier case's cached
  // download is reused.
  int build = 80;
  for (const Case& item : cases) {
    std::string served = bytes;
    // Flipping one bit makes the served bytes miss the digest that the release still announces.
    if (item.corruptPackage) served[5] ^= 1;
    release = serveRelease(bytes, ++build);
    service.servePackage(packagePath(release), served);
    signaturePath = "/client-signatures/" + release.sha256.toStdString() + ".sig";
    // Drops the previous case's signature route, so a case with no signature gets a 404.
    service.clearRoutes();
    if (item.signature) serveSignature(*item.signature);
    host.installError = item.hostError;
    QPointer<ClientUpdateDialog> dialog = open(false, false);
    dialog->installButton()->click();
    ASSERT_TRUE(settles(dialog)) << item.what;
    // After a failure the dialog stays open, the button works again, and no exit is asked for.
    ASSERT_TRUE(dialog) << item.what;
    EXPECT_EQ(errorOf(dialog), item.text) << item.what;
    EXPECT_TRUE(dialog->installButton()->isEnabled()) << item.what;
    EXPECT_EQ(exits, 0) << item.what;
    dialog->close();
  }
  EXPECT_TRUE(host.installed.empty());
}

}  // namespace
}  // namespace halvex::testing
