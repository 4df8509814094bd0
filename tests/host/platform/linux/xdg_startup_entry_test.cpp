/*
 * Tests XdgStartupEntry, which writes and removes an autostart desktop file under XDG_CONFIG_HOME,
 * and desktopExecValue, which quotes the executable path for the file's Exec line. The fixture
 * points XDG_CONFIG_HOME at a temporary folder and restores it afterwards. The cases cover the
 * written content and repeated calls, which existing files count as enabled, an empty executable
 * path, blocked paths that must be left untouched, and the same steps driven through
 * SettingsChannel's startup methods.
 */
#include "host/platform/linux/xdg_startup_entry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

#include "channel/engine.h"
#include "host/settings_channel.h"
#include "tests/host/fake_services.h"
#include "tests/support/coro_test.h"

namespace halvex::host::linux_platform {
namespace {

using Outcome = StartupEntry::Outcome;

// A missing or unopenable file reads as empty bytes, so comparisons with the expected content then
// fail plainly.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT inside a void helper returns only from the helper; the calling test goes on.
void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

class XdgStartupEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config.isValid());
    previousConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  }
  void TearDown() override { qputenv("XDG_CONFIG_HOME", previousConfigHome); }

  // The path where the entry is expected, used to check XdgStartupEntry's own entryPath.
  QString entryPath() const { return config.filePath("autostart/Halvex.desktop"); }

  QTemporaryDir config;
  QByteArray previousConfigHome;
};

TEST(DesktopExecValue, QuotesThePathAndEscapesForTheDesktopEntryFormat) {
  // In Exec values % starts a field code, so a literal percent sign must be written as %%.
  const std::pair<QString, QString> cases[] = {
      {"/opt/Halvex/Halvex", R"("/opt/Halvex/Halvex")"},
      {"/home/u/My Apps/Halvex", R"("/home/u/My Apps/Halvex")"},
      // Inside the quotes: " ` $ \ get a backslash; % is doubled; then every \ is doubled again.
      {R"(/a"b`c$d\e/Halvex)", R"("/a\\"b\\`c\\$d\\\\e/Halvex")"},
      {"/100%/Halvex", R"("/100%%/Halvex")"},
      // A line break can never end the Exec line early.
      {"/x\ny=1/Halvex", R"("/x\ny=1/Halvex")"},
      {QString::fromUtf8("/opt/程序/Halvex"), QString::fromUtf8("\"/opt/程序/Halvex\"")},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(desktopExecValue(path), expected) << path.toStdString();
}

TEST_F(XdgStartupEntryTest, EnableWritesTheQuotedPathWithoutArguments_DisableRemovesIt) {
  XdgStartupEntry entry("/opt/My Apps/Halvex");
  EXPECT_EQ(entry.entryPath(), entryPath());
  EXPECT_FALSE(entry.isEnabled());

  ASSERT_EQ(entry.enable(), Outcome::Done);
  const QByteArray first = readAll(entryPath());
  EXPECT_TRUE(first.startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(first.contains("\nType=Application\n"));
  EXPECT_TRUE(first.contains("\nExec=\"/opt/My Apps/Halvex\"\n")) << first.toStdString();
  EXPECT_TRUE(entry.isEnabled());

  // Enabling again must leave byte-for-byte the same file.
  ASSERT_EQ(entry.enable(), Outcome::Done);
  EXPECT_EQ(readAll(entryPath()), first);
  // Written through a temporary file: nothing else is left in the folder.
  EXPECT_EQ(QDir(config.filePath("autostart")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList{"Halvex.desktop"});

  EXPECT_EQ(entry.disable(), Outcome::Done);
  EXPECT_FALSE(QFile::exists(entryPath()));
  EXPECT_FALSE(entry.isEnabled());
  EXPECT_EQ(entry.disable(), Outcome::Done);  // nothing to remove is no failure
}

TEST_F(XdgStartupEntryTest, AnEntryThatStartsNothingIsNotEnabled) {
  ASSERT_TRUE(QDir().mkpath(config.filePath("autostart")));
  // The entry is built once, so isEnabled must read the file again on each call, since only the
  // file changes between cases.
  XdgStartupEntry entry("/opt/Halvex/Halvex");
  const std::pair<QByteArray, bool> cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=\"/opt/Halvex/Halvex\"\n", true},
      {"[Desktop Entry]\nExec=\n", false},
      {"[Desktop Entry]\nExec=   \n", false},
      {"", false},
      {"[Other Group]\nExec=/opt/Halvex/Halvex\n", false},
      {"[Desktop Entry]\nExec=/opt/Halvex/Halvex\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/opt/Halvex/Halvex\nX-GNOME-Autostart-enabled=false\n", false},
  };
  for (const auto& [content, isEnabled] : cases) {
    writeFile(entryPath(), content);
    // The content is printed on failure to show which case broke.
    EXPECT_EQ(entry.isEnabled(), isEnabled) << content.toStdString();
  }
}

TEST_F(XdgStartupEntryTest, NoExecutablePath_AnswersPathUnavailableAndWritesNothing) {
  // Braces keep this from being parsed as a function declaration.
  XdgStartupEntry entry{QString()};
  EXPECT_EQ(entry.enable(), Outcome::PathUnavailable);
  // Not even the autostart folder is created when there is no executable path.
  EXPECT_FALSE(QFile::exists(config.filePath("autostart")));
}

TEST_F(XdgStartupEntryTest, AFolderThatCannotBeWritten_FailsAndKeepsWhatWasThere) {
  // The autostart folder's name taken by a file: nothing can be written below it.
  writeFile(config.filePath("autostart"), "not a folder");
  XdgStartupEntry entry("/opt/Halvex/Halvex");
  EXPECT_EQ(entry.enable(), Outcome::UpdateFailed);
  // The blocking file keeps its content after the failed enable.
  EXPECT_EQ(readAll(config.filePath("autostart")), "not a folder");
  EXPECT_EQ(entry.disable(), Outcome::Done);  // no entry there

  // The entry's name taken by a folder with content: neither replaced nor removed.
  QFile::remove(config.filePath("autostart"));
  ASSERT_TRUE(QDir().mkpath(entryPath() + "/keep"));
  EXPECT_EQ(entry.enable(), Outcome::UpdateFailed);
  // Unlike a missing entry, something in the entry's place that cannot be removed makes disable
  // fail.
  EXPECT_EQ(entry.disable(), Outcome::UpdateFailed);
  EXPECT_TRUE(QFileInfo(entryPath() + "/keep").isDir());
}

TEST_F(XdgStartupEntryTest, ThroughTheChannel_StartupWritesAndRemovesTheEntry) {
  XdgStartupEntry entry("/opt/Halvex/Halvex");
  host::testing::FakePowerRequest power;
  channel::MessengerPair messengers;
  SettingsChannel settings(messengers.hostEnd(), entry, power);
  channel::MethodChannel application(messengers.appEnd(), kSettingsChannel);
  // Invokes through the application end and waits. A missing answer becomes a no_answer error, so
  // the checks below fail instead of reading an empty optional.
  const auto call = [&](const std::string& method, const channel::EncodableValue& argument) {
    std::optional<channel::MethodResponse> answer;
    application.invokeMethod(method, argument, [&](const channel::MethodResponse& response) { answer = response; });
    EXPECT_TRUE(halvex::testing::spinUntil([&] { return answer.has_value(); }));
    return answer.value_or(channel::MethodResponse::error("no_answer", ""));
  };

  EXPECT_EQ(call("startupEnabled", {}).value, channel::EncodableValue(false));
  EXPECT_TRUE(call("startup", channel::EncodableValue(true)).isSuccess());
  EXPECT_TRUE(QFile::exists(entryPath()));
  EXPECT_EQ(call("startupEnabled", {}).value, channel::EncodableValue(true));
  EXPECT_TRUE(call("startup", channel::EncodableValue(std::int32_t{1})).isSuccess());  // not a bool: off
  EXPECT_FALSE(QFile::exists(entryPath()));
  EXPECT_EQ(call("startupEnabled", {}).value, channel::EncodableValue(false));

  // The folder is replaced by a file so the real write fails, and SettingsChannel turns
  // UpdateFailed into the startup error.
  QDir(config.filePath("autostart")).removeRecursively();
  writeFile(config.filePath("autostart"), "not a folder");
  const channel::MethodResponse failed = call("startup", channel::EncodableValue(true));
  ASSERT_TRUE(failed.isError());
  EXPECT_EQ(failed.code, "startup");
  EXPECT_EQ(failed.message, "Registry update failed");
}

}  // namespace
}  // namespace halvex::host::linux_platform
