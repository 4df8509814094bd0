// The host's verified update installation: the name signature with a key pair made here, the
// package's hash checked right before the start, the installer started from the checked file with
// the silent switches, and the refusal while another window of the installation runs.

#include "host/update_installer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "channel/engine.h"
#include "host/update_verification.h"
#include "tests/host/update_signing_key.h"
#include "tests/support/coro_test.h"
#include "tests/support/scoped_environment.h"

namespace halvex::host {
namespace {

using channel::EncodableList;
using channel::EncodableValue;
using halvex::testing::ScopedEnvironment;
using halvex::testing::spinUntil;

// The key pair is made on the first call and kept in a function-local static, so every test in the
// process signs and verifies against the same pair; a test that needs a different key builds its
// own UpdateSigningKey.
const halvex::testing::UpdateSigningKey& signingKey() {
  static const halvex::testing::UpdateSigningKey key;
  return key;
}

// The test installer (shared with the demo): records its arguments and replaces the
// installation's program file.
QByteArray installerScript() {
  // A missing script throws instead of returning empty bytes, so the test fails at once rather
  // than signing and installing an empty package.
  QFile script(QStringLiteral(HALVEX_TEST_INSTALLER));
  if (!script.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the test installer");
  return script.readAll();
}

// Builds "halvex-update-<build>-<SHA-256 of content as lowercase hex>.<updatePackageType()>"; with
// the default build 69 the name starts "halvex-update-69-" followed by 64 hex digits. Because the
// signature covers this name, the digest inside it ties the signature to the file's bytes.
QString packageName(const QByteArray& content, int build = 69) {
  const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
  return QStringLiteral("halvex-update-%1-%2.%3").arg(build).arg(QString::fromLatin1(digest), updatePackageType());
}

// Each test gets a fresh temporary folder holding an installation folder with program.txt and a
// record path, and the installer learns both through the environment for the fixture's lifetime.
class UpdateInstallation : public ::testing::Test {
 protected:
  QTemporaryDir folder;
  // Declared after folder, so folder.path() is ready when this initializer runs; moving it above
  // folder would read an unconstructed QTemporaryDir.
  QString installation = QDir(folder.path()).filePath(QStringLiteral("installation"));
  QString record = QDir(folder.path()).filePath(QStringLiteral("record.txt"));
  ScopedEnvironment recordVariable{"HALVEX_TEST_INSTALL_RECORD", record};
  ScopedEnvironment folderVariable{"HALVEX_TEST_INSTALL_FOLDER", installation};
  QByteArray key = signingKey().publicBlob();

  void SetUp() override {
    QDir().mkpath(installation);
    // "version 1" is the baseline: a test that sees "version 2" afterwards knows the installer
    // really replaced the program file.
    writeFile(QDir(installation).filePath(QStringLiteral("program.txt")), "version 1\n");
  }

  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // ASSERT_TRUE in a helper returns only from the helper, so a failed open marks the test failed
    // but the caller still goes on with the returned path.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // Owner read, write and execute, so the written package can be started as an installer; one
    // test removes the execute bit again afterwards.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  // The package at its name in the folder, with CONTENT.
  QString putPackage(const QString& name, const QByteArray& content) {
    const QString path = QDir(folder.path()).filePath(name);
    writeFile(path, content);
    return path;
  }
  QString program() const {
    QFile file(QDir(installation).filePath(QStringLiteral("program.txt")));
    file.open(QIODevice::ReadOnly);
    // Trimmed so the trailing newline the installer writes does not take part in the comparison.
    return QString::fromUtf8(file.readAll()).trimmed();
  }
  // The installer ran (it writes its record last), or not within a moment.
  bool installerRan(std::chrono::milliseconds wait = std::chrono::seconds(5)) const {
    // Polls for the record file until it appears or the wait runs out; tests that expect no start
    // pass a short wait such as 300 ms, which keeps them fast but only covers starts within that
    // window.
    return spinUntil([this] { return QFile::exists(record); }, wait);
  }
};

TEST_F(UpdateInstallation, TheSignatureCoversThePackagesNameExactly) {
  const QString name = packageName("content");
  const QByteArray signature = signingKey().sign(name);
  // The refused cases below bracket this length at 383 and 385 bytes, so only the exact size is
  // accepted.
  ASSERT_EQ(signature.size(), kUpdateSignatureBytes);
  EXPECT_TRUE(verifyPackageNameSignature(key, name, signature));

  QByteArray flipped = signature;
  // Flips the lowest bit of byte 10, leaving the length intact so only the signature check itself
  // can refuse it.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  // 14 prefix characters plus 115 digits make 129; this name is correctly signed, so its refusal
  // shows a length limit applied regardless of the signature.
  const QString longName = QStringLiteral("halvex-update-") + QString(115, QLatin1Char('1'));
  ASSERT_EQ(longName.size(), 129);
  struct Case {
    const char* what;
    QString name;
    QByteArray signature;
    QByteArray key;
  };
  // A second generated pair, so its public blob differs from key while the signature stays valid
  // for key.
  const QByteArray otherKey = halvex::testing::UpdateSigningKey().publicBlob();
  const Case refused[] = {
      {"another name", packageName("other"), signature, key},
      {"a flipped bit", name, flipped, key},
      {"383 bytes", name, signature.left(383), key},
      {"385 bytes", name, signature + QByteArray(1, '\0'), key},
      {"another key", name, signature, otherKey},
      {"no key built in", name, signature, QByteArray()},
      {"a key blob of the wrong kind", name, signature, QByteArray(411, '\x01')},
      {"129 characters", longName, signingKey().sign(longName), key},
      {"not ASCII", QStringLiteral("halvex-update-é"), signature, key},
      {"without the prefix", QStringLiteral("update-69-x.run"), signingKey().sign(QStringLiteral("update-69-x.run")), key},
  };
  // Each case must be refused, and the label names which one failed.
  for (const Case& item : refused) EXPECT_FALSE(verifyPackageNameSignature(item.key, item.name, item.signature)) << item.what;
}

// The user's key is only taken by a build that was given none: a shipped key cannot be replaced.
TEST(UpdateReleaseKey, TheEnvironmentSuppliesTheKeyOnlyToABuildWithoutOne) {
  const QByteArray built = QByteArrayLiteral("0a0b");
  // The built-in key wins when present, so an environment value cannot replace it; only with an
  // empty built-in is the environment hex used, whitespace trimmed (" ffff\n" gives the two bytes
  // ff ff), and with neither the result is empty.
  EXPECT_EQ(releaseKeyBlob(built, QByteArrayLiteral("ffff")), QByteArray::fromHex(built));
  EXPECT_EQ(releaseKeyBlob(QByteArray(), QByteArrayLiteral(" ffff\n")), QByteArray::fromHex("ffff"));
  EXPECT_TRUE(releaseKeyBlob(QByteArray(), QByteArray()).isEmpty());

  const QByteArray builtIn = [] {
    // With the variable removed for the lambda's scope, this reads only what the build carries.
    ScopedEnvironment none{kUpdatePublicKeyVariable, std::nullopt};
    return updatePublicKeyBlob();
  }();
  const QString name = packageName("content");
  ScopedEnvironment variable{kUpdatePublicKeyVariable, QString::fromLatin1(signingKey().publicBlob().toHex())};
  // Which branch runs depends on the build: without a built-in key the environment's key must
  // verify; with one, the environment must be ignored.
  if (builtIn.isEmpty()) {
    EXPECT_TRUE(verifyPackageNameSignature(updatePublicKeyBlob(), name, signingKey().sign(name)));
  } else {
    EXPECT_EQ(updatePublicKeyBlob(), builtIn);
  }
}

TEST_F(UpdateInstallation, StartsTheVerifiedInstallerWithTheSilentSwitches) {
  const QByteArray content = installerScript();
  const QString path = putPackage(packageName(content), content);
  ASSERT_TRUE(installSignedUpdate(key, path, signingKey().sign(packageName(content))));
  ASSERT_TRUE(installerRan());
  QFile written(record);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QStringList arguments = QString::fromUtf8(written.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // The installer writes one argument per line, so splitting on newlines must give back exactly
  // the silent switches the host passes.
  EXPECT_EQ(arguments, installerArguments());
  EXPECT_EQ(program(), QStringLiteral("version 2"));
}

// The update cache writes its packages private and without the execute bit (0600): the verified
// package must still start.
TEST_F(UpdateInstallation, StartsAPackageKeptAsTheUpdateCacheKeepsIt) {
  const QByteArray content = installerScript();
  const QString path = putPackage(packageName(content), content);
  // Drops the execute bit (0600) set by writeFile.
  ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  ASSERT_TRUE(installSignedUpdate(key, path, signingKey().sign(packageName(content))));
  EXPECT_TRUE(installerRan());
  EXPECT_EQ(program(), QStringLiteral("version 2"));
}

TEST_F(UpdateInstallation, NothingUnverifiedStarts) {
  const QByteArray content = installerScript();
  const QString name = packageName(content);
  const QByteArray signature = signingKey().sign(name);
  // The appended line changes the bytes, so their SHA-256 no longer matches the digest in name.
  QByteArray altered = content;
  altered.append("# altered after the check\n");
  QString upperDigest = name;
  // Upper-cases the 64 characters after the last '-', so the digest has the same value but
  // different letters and must still be refused.
  upperDigest.replace(upperDigest.lastIndexOf(QLatin1Char('-')) + 1, 64, name.mid(name.lastIndexOf(QLatin1Char('-')) + 1, 64).toUpper());
  struct Case {
    const char* what;
    QString name;  // the file's name; the signature always signs it unless noted
    QByteArray content;
    bool signName = true;
  };
  // With signName true the file's own name is signed, so only the name or content check can
  // refuse; the renamed case keeps the original name's signature on a name that matches the
  // altered bytes.
  const Case cases[] = {
      {"content that is not the digest's", name, altered},
      {"renamed to another valid-looking name", packageName(altered), altered, false},
      {"the digest in upper case", upperDigest, content},
      {"the ending in upper case", name.left(name.size() - updatePackageType().size()) + updatePackageType().toUpper(), content},
  };
  for (const Case& item : cases) {
    const QString path = putPackage(item.name, item.content);
    const QByteArray signed_ = item.signName ? signingKey().sign(item.name) : signature;
    EXPECT_FALSE(installSignedUpdate(key, path, signed_)) << item.what;
    // Removed so a later case does not find an earlier package.
    QFile::remove(path);
  }
  // A relative path is refused for installation, though the name alone verifies.
  putPackage(name, content);
  EXPECT_FALSE(installSignedUpdate(key, name, signature));
  // Besides the refusal, nothing may have started, and program.txt must still read "version 1".
  EXPECT_FALSE(installerRan(std::chrono::milliseconds(300)));
  EXPECT_EQ(program(), QStringLiteral("version 1"));
}

TEST_F(UpdateInstallation, APackageSwappedAfterTheApplicationsCheckIsNotStarted) {
  const QByteArray content = installerScript();
  const QString name = packageName(content);
  const QString path = putPackage(name, content);
  const QByteArray signature = signingKey().sign(name);
  // The name signature passes here; the content is changed only afterwards, so the refusal below
  // must come from hashing the file again at install time.
  ASSERT_TRUE(verifyPackageNameSignature(key, name, signature));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
  file.write("echo swapped\n");
  file.close();
  EXPECT_FALSE(installSignedUpdate(key, path, signature));
  EXPECT_FALSE(installerRan(std::chrono::milliseconds(300)));
}

// ---- Other windows ----

class OtherWindows : public UpdateInstallation {
 protected:
  // A copy of `sleep` at PATH, running.
  std::unique_ptr<QProcess> runCopyAt(const QString& path) {
    // A copy of sleep at this path gives a running process whose executable is that path; the
    // 30-second argument keeps it alive for the test, and TearDown ends it.
    EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    auto process = std::make_unique<QProcess>();
    process->start(path, {QStringLiteral("30")});
    EXPECT_TRUE(process->waitForStarted());
    return process;
  }
  void TearDown() override {
    for (auto& process : running) {
      // Killed and awaited so no copy outlives the test or blocks removal of the temporary folder.
      process->kill();
      process->waitForFinished();
    }
  }
  std::vector<std::unique_ptr<QProcess>> running;
};

TEST_F(OtherWindows, OnlyAProcessOfTheSameExecutablePathCounts) {
  const QString ours = QDir(folder.path()).filePath(QStringLiteral("Halvex"));
  const QString theirs = QDir(installation).filePath(QStringLiteral("Halvex"));
  running.push_back(runCopyAt(theirs));
  // A process at another path does not count; an empty path is answered with true.
  EXPECT_FALSE(otherInstanceRunning(ours));
  EXPECT_TRUE(otherInstanceRunning(theirs));
  EXPECT_TRUE(otherInstanceRunning(QString()));
}

TEST_F(OtherWindows, ChannelRefusesWhileAnotherWindowRunsAndInstallsOnceItIsClosed) {
  const QString ours = QDir(installation).filePath(QStringLiteral("Halvex"));
  const UpdateInstaller installer(key, ours);
  const QByteArray content = installerScript();
  const QString name = packageName(content);
  const QString path = putPackage(name, content);
  const QByteArray signature = signingKey().sign(name);
  // Runs one channel method and decodes the reply given to the sink; answer.value() throws when
  // handle returned without replying synchronously, so the test requires an immediate answer.
  const auto call = [&](const std::string& method, EncodableValue arguments) {
    std::optional<channel::MethodResponse> answer;
    channel::MethodResult result(channel::ReplySink([&answer](channel::Bytes reply) {
      answer = channel::MethodCodec::decodeResponse(reply);
    }));
    EXPECT_TRUE(installer.handle({method, std::move(arguments)}, result));
    return answer.value();
  };
  const auto bytes = [](const QByteArray& value) {
    return EncodableValue(std::vector<std::uint8_t>(value.begin(), value.end()));
  };
  const EncodableValue good = EncodableList{EncodableValue(path.toStdString()), bytes(signature)};

  EXPECT_TRUE(call("verifyUpdateSignature", good).value == EncodableValue(true));
  // A missing signature or null arguments give a plain false, not an error.
  EXPECT_TRUE(call("verifyUpdateSignature", EncodableList{EncodableValue(path.toStdString())}).value == EncodableValue(false));
  EXPECT_TRUE(call("verifyUpdateSignature", EncodableValue()).value == EncodableValue(false));

  running.push_back(runCopyAt(ours));
  // Null arguments still get other_windows_open, so the window check comes before any argument
  // check.
  auto refused = call("installSignedUpdate", EncodableValue());
  ASSERT_TRUE(refused.isError());
  EXPECT_EQ(refused.code, "other_windows_open");
  EXPECT_EQ(refused.message, "请先关闭其他 Halvex 窗口");
  // Waited for so the calls below no longer see the copy running.
  running.back()->kill();
  running.back()->waitForFinished();

  // Null arguments, a signature given as a string, and a 383-byte signature are each refused with
  // update_verification_failed.
  for (const EncodableValue& arguments :
       {EncodableValue(), EncodableValue(EncodableList{EncodableValue(path.toStdString()), EncodableValue("x")}),
        EncodableValue(EncodableList{EncodableValue(path.toStdString()), bytes(signature.left(383))})}) {
    auto failed = call("installSignedUpdate", arguments);
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.code, "update_verification_failed");
    EXPECT_EQ(failed.message, "更新包签名或文件校验失败");
  }
  EXPECT_FALSE(installerRan(std::chrono::milliseconds(200)));
  // Once the other window is closed and the bad calls have started nothing, the same good
  // arguments install.
  auto installed = call("installSignedUpdate", good);
  EXPECT_TRUE(installed.isSuccess());
  EXPECT_TRUE(installerRan());
}

}  // namespace
}  // namespace halvex::host
