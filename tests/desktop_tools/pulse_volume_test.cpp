// "volume" of the real tool against a PulseAudio server of the test's own: a null output as the
// default playback device, reached through a private socket.

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

#include "tests/desktop_tools/tool_process.h"

namespace halvex::desktop_tools::testing {
namespace {

// One PulseAudio server is shared by every test of the suite through the static members. Each test
// first sets the sink volume itself, so no test depends on what an earlier one left behind.
class PulseVolume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir();
    const QString socket = folder_->filePath("native");
    // The runtime folder must exist before the server starts, because XDG_RUNTIME_DIR points into
    // it.
    QDir(folder_->path()).mkpath("runtime");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");  // no X11 modules, no session bus through the display
    // Pointing HOME at the temporary folder keeps any per-user files the server writes out of the
    // real home.
    environment.insert("HOME", folder_->path());
    environment.insert("XDG_RUNTIME_DIR", folder_->filePath("runtime"));
    server_ = new QProcess();
    server_->setProcessEnvironment(environment);
    // With the channels merged, the readAll in SetUp can show the server's complaints when it
    // never became ready.
    server_->setProcessChannelMode(QProcess::MergedChannels);
    // Run as root here: --system=false keeps it a user server, which it allows with a warning.
    server_->start("pulseaudio", {"-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                                  "--disallow-exit", "--disable-shm=yes", "-L", "module-null-sink",
                                  "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
    // This is set in the test process itself so that pactl, started with the inherited
    // environment, reaches the private socket.
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    // Polls "pactl info" up to 100 times, 50 ms apart, giving about five seconds. If the server
    // never answers, isReady_ stays false and SetUp fails every test.
    for (int attempt = 0; attempt < 100 && !isReady_; ++attempt) {
      isReady_ = pactl({"info"}).exitCode == 0;
      if (!isReady_) QThread::msleep(50);
    }
  }
  static void TearDownTestSuite() {
    // The server is stopped before folder_ is deleted, because its socket lives in that folder.
    // The last wait reaps the process after a kill.
    server_->terminate();
    if (!server_->waitForFinished(5000)) server_->kill();
    server_->waitForFinished(2000);
    delete server_;
    delete folder_;
    qunsetenv("PULSE_SERVER");
  }
  void SetUp() override {
    ASSERT_TRUE(isReady_) << "no PulseAudio: " << server_->readAll().toStdString();
  }

  // Only hasFinished, exitCode and output are filled in. The exit code is read even when the
  // five-second wait ran out.
  static ToolResult pactl(const QStringList& arguments) {
    QProcess process;
    process.start("pactl", arguments);
    ToolResult result;
    result.hasFinished = process.waitForFinished(5000);
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    return result;
  }

  // The channel volumes in percent, as the server reports them.
  static QStringList channelPercents() {
    // Every "N%" in the report is collected in order. For the stereo null sink set to 40% and 20%,
    // this gives {"40", "20"}.
    const QString text = QString::fromUtf8(pactl({"get-sink-volume", "@DEFAULT_SINK@"}).output);
    QStringList percents;
    for (const QRegularExpressionMatch& match : QRegularExpression("(\\d+)%").globalMatch(text)) {
      percents << match.captured(1);
    }
    return percents;
  }

  static inline QTemporaryDir* folder_ = nullptr;
  static inline QProcess* server_ = nullptr;
  static inline bool isReady_ = false;
};

// The tool prints the volume before the change, then the volume after it. For example, "volume 50"
// at 37 prints "37 50", and a plain "volume" prints the same number twice.
TEST_F(PulseVolume, ReadsAndSetsTheDefaultOutputInPercent) {
  ASSERT_EQ(pactl({"set-sink-volume", "@DEFAULT_SINK@", "37%"}).exitCode, 0);
  struct Step {
    QStringList arguments;
    QByteArray output;
  };
  const Step steps[] = {
      {{"volume"}, "37 37"},
      {{"volume", "50"}, "37 50"},
      {{"volume"}, "50 50"},
      {{"volume", "0"}, "50 0"},
      {{"volume", "100"}, "0 100"},
      {{"volume", " 42"}, "100 42"},
  };
  for (const Step& step : steps) {
    const ToolResult result = runTool(step.arguments);
    EXPECT_EQ(result.exitCode, 0) << describe(step.arguments) << " " << result.error.toStdString();
    EXPECT_EQ(result.output, step.output) << describe(step.arguments);
    EXPECT_EQ(result.error, QByteArray()) << describe(step.arguments);
  }
  // Reading the volume back through the server confirms that the tool's last change, " 42",
  // reached both channels.
  EXPECT_EQ(channelPercents(), (QStringList{"42", "42"}));
}

// Channels start at 40 and 20, and the tool reports 40, the louder one. Asking for 80 doubles both
// channels, so the server then reports 80 and 40, keeping the 2:1 balance.
TEST_F(PulseVolume, SettingKeepsTheBalanceBetweenChannels) {
  ASSERT_EQ(pactl({"set-sink-volume", "@DEFAULT_SINK@", "40%", "20%"}).exitCode, 0);
  const ToolResult result = runTool({"volume", "80"});
  EXPECT_EQ(result.output, "40 80");
  EXPECT_EQ(channelPercents(), (QStringList{"80", "40"}));
}

// "-1" is read as a number and then rejected by the range, giving "invalid_number". An empty text
// fails in the reader itself, so its own message comes out. The final check shows that no failure
// touched the 30% volume.
TEST_F(PulseVolume, InvalidPercentsAndArgumentCounts_ChangeNothing) {
  ASSERT_EQ(pactl({"set-sink-volume", "@DEFAULT_SINK@", "30%"}).exitCode, 0);
  struct Case {
    QStringList arguments;
    QByteArray error;
  };
  const Case cases[] = {
      {{"volume", "101"}, "invalid_number"},
      {{"volume", "-1"}, "invalid_number"},
      {{"volume", "5a"}, "invalid_number"},
      {{"volume", ""}, "invalid stoi argument"},
      {{"volume", "1", "2"}, "invalid_volume"},
  };
  for (const Case& testCase : cases) {
    const ToolResult result = runTool(testCase.arguments);
    EXPECT_EQ(result.exitCode, 1) << describe(testCase.arguments);
    EXPECT_EQ(result.error, testCase.error) << describe(testCase.arguments);
    EXPECT_EQ(result.output, QByteArray()) << describe(testCase.arguments);
  }
  EXPECT_EQ(channelPercents(), (QStringList{"30", "30"}));
}

// Even "101" gives audio_unavailable rather than invalid_number, so the server is reached before
// the percent is checked. Only EXPECT checks come before the restore, so the original PULSE_SERVER
// is always put back.
TEST_F(PulseVolume, NoServer_IsUnavailableWhateverThePercent) {
  const QByteArray server = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", ("unix:" + folder_->filePath("nobody-listens")).toUtf8());
  for (const QStringList& arguments : {QStringList{"volume"}, QStringList{"volume", "101"}}) {
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 1) << describe(arguments);
    EXPECT_EQ(result.error, "audio_unavailable") << describe(arguments);
    EXPECT_EQ(result.output, QByteArray());
  }
  qputenv("PULSE_SERVER", server);
}

}  // namespace
}  // namespace halvex::desktop_tools::testing
