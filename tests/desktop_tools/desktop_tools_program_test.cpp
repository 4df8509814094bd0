// The real program: what a caller sees of a run (exit code, the whole standard-error text, and
// standard output) for the command lines that the tool decides without the desktop: the runs
// have no display and no sound server to reach.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ProgramCase {
  QStringList arguments;
  int exitCode;
  QByteArray error;
};

TEST(DesktopToolsProgram, FailuresWriteOneWordWithoutLineEndAndNoOutput) {
  const ProgramCase cases[] = {
      {{}, 1, "invalid_args"},
      {{"click", "1"}, 1, "invalid_args"},
      {{"capture", "1"}, 1, "invalid_args"},
      {{"click", "abc", "1"}, 1, "invalid stoull argument"},
      {{"click", "99999999999999999999", "1"}, 1, "stoull argument out of range"},
      // Without a display no handle can be verified as a window.
      {{"click", "12", "34", "800", "600", "1", "2"}, 1, "window_changed"},
      {{"capture", "12", "not-a-pid"}, 1, "window_changed"},
      {{"Click", "12", "34"}, 1, "window_changed"},
      {{"volume"}, 1, "audio_unavailable"},
      {{"volume", "101"}, 1, "audio_unavailable"},
      {{"volume", "1", "2"}, 1, "invalid_volume"},
      {{"ice-pointer", "1"}, 1, "invalid_pointer_args"},
      {{"ice-pointer", "1", "2", "3"}, 1, "invalid_pointer_args"},
      {{"ice-pointer", "abc", "1"}, 1, "invalid stoul argument"},
      {{"ice-pointer", "4294967296", "1"}, 1, "stoul argument out of range"},
      {{"ice-pointer", "1", "x"}, 1, "invalid stoull argument"},
      {{"ice-pointer", "1", "2"}, 0, ""},
  };
  QTemporaryDir runtime;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("DISPLAY");
  environment.insert("PULSE_SERVER", "unix:" + runtime.filePath("no-sound-server"));
  environment.insert("XDG_RUNTIME_DIR", runtime.path());
  for (const ProgramCase& testCase : cases) {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(HALVEX_DESKTOP_TOOLS_PROGRAM), testCase.arguments);
    ASSERT_TRUE(tool.waitForFinished(8000)) << testCase.arguments.join(' ').toStdString();
    const std::string commandLine = testCase.arguments.join(' ').toStdString();
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << commandLine;
    EXPECT_EQ(tool.exitCode(), testCase.exitCode) << commandLine;
    EXPECT_EQ(tool.readAllStandardError(), testCase.error) << commandLine;
    EXPECT_EQ(tool.readAllStandardOutput(), QByteArray()) << commandLine;
  }
}

}  // namespace
