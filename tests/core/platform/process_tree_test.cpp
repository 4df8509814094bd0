// The keeper that runs a program under it hands the program the environment it was given and
// runs nothing of that environment itself.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/core/platform/process_tree.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;

TEST(ProcessTreeKeeper, RunsNothingOfTheEnvironment_AndPassesItOnWhole) {
  QTemporaryDir folder;
  const QString marker = folder.filePath(QStringLiteral("sourced"));
  QFile startup(folder.filePath(QStringLiteral("startup.sh")));
  ASSERT_TRUE(startup.open(QIODevice::WriteOnly));
  startup.write(QStringLiteral("echo sourced-by-the-keeper; : > '%1'\n").arg(marker).toUtf8());
  startup.close();

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("BASH_ENV"), startup.fileName());
  // A function of the same name as a builtin the keeper uses would replace it in the keeper.
  environment.insert(QStringLiteral("BASH_FUNC_read%%"), QStringLiteral("() { echo read-replaced; }"));
  environment.insert(QStringLiteral("SHELLOPTS"), QStringLiteral("braceexpand:hashall"));
  environment.insert(QStringLiteral("SHLVL"), QStringLiteral("4"));

  QProcess process;
  process.setProgram(QStringLiteral("env"));
  process.setProcessEnvironment(environment);
  platform::keepProcessTree(process, 1s);
  process.start();
  ASSERT_TRUE(process.waitForFinished(10000));
  const QString output = QString::fromUtf8(process.readAllStandardOutput());
  const QStringList lines = output.split(QLatin1Char('\n'));

  EXPECT_FALSE(QFile::exists(marker));
  EXPECT_FALSE(lines.contains(QStringLiteral("sourced-by-the-keeper")));
  EXPECT_FALSE(lines.contains(QStringLiteral("read-replaced")));
  for (const QString& line : {QStringLiteral("BASH_ENV=") + startup.fileName(),
                              QStringLiteral("BASH_FUNC_read%%=() { echo read-replaced; }"),
                              QStringLiteral("SHELLOPTS=braceexpand:hashall"), QStringLiteral("SHLVL=4")}) {
    EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << output.toStdString();
  }
  EXPECT_EQ(process.exitCode(), 0);
}

}  // namespace
}  // namespace halvex
