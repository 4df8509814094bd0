// The real program: what a caller sees of a run (exit code, the whole standard-error text, and
// standard output) for the command lines that the tool decides without the desktop: the runs
// have no display and no sound server to reach.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/desktop_tools/program_cases.h"

namespace {

using halvex::desktop_tools::program_tests::ProgramCase;

TEST(DesktopToolsProgram, FailuresWriteOneWordWithoutLineEndAndNoOutput) {
  QTemporaryDir runtime;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("DISPLAY");
  environment.insert("PULSE_SERVER", "unix:" + runtime.filePath("no-sound-server"));
  environment.insert("XDG_RUNTIME_DIR", runtime.path());
  for (const ProgramCase& testCase : halvex::desktop_tools::program_tests::programCases()) {
    QStringList arguments;
    for (const std::string& argument : testCase.arguments) arguments << QString::fromStdString(argument);
    const std::string commandLine = halvex::desktop_tools::program_tests::commandLineOf(testCase);
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(HALVEX_DESKTOP_TOOLS_PROGRAM), arguments);
    ASSERT_TRUE(tool.waitForFinished(8000)) << commandLine;
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << commandLine;
    EXPECT_EQ(tool.exitCode(), testCase.exitCode) << commandLine;
    EXPECT_EQ(tool.readAllStandardError().toStdString(), testCase.error) << commandLine;
    EXPECT_EQ(tool.readAllStandardOutput(), QByteArray()) << commandLine;
  }
}

}  // namespace
