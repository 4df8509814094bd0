// Runs the real Halvex program from a folder of its own, with a stand-in application library in
// data/ beside it, and looks at what the application was handed and how the start ended.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

struct HostRun {
  int exitCode = -1;
  QByteArray error;
  std::optional<QJsonObject> report;
};

class HostStartTest : public ::testing::Test {
 protected:
  // Installs Halvex, and APP_LIBRARY (if any) as data/libhalvex_app.so, into a fresh folder.
  void install(const char* appLibrary) {
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::copy(HALVEX_HOST_PROGRAM, program()));
    if (appLibrary) {
      ASSERT_TRUE(QDir(folder.path()).mkpath("data"));
      ASSERT_TRUE(QFile::copy(appLibrary, folder.filePath("data/libhalvex_app.so")));
    }
  }

  HostRun run(const QStringList& arguments) {
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HALVEX_FIXTURE_REPORT", folder.filePath("report.json"));
    host.setProcessEnvironment(environment);
    host.start(program(), arguments);
    HostRun result;
    if (!host.waitForFinished(30000)) {
      host.kill();
      host.waitForFinished();
      ADD_FAILURE() << "Halvex did not end";
      return result;
    }
    if (host.exitStatus() == QProcess::NormalExit) result.exitCode = host.exitCode();
    result.error = host.readAllStandardError();
    QFile report(folder.filePath("report.json"));
    if (report.open(QIODevice::ReadOnly)) {
      result.report = QJsonDocument::fromJson(report.readAll()).object();
      report.close();
      report.remove();
    }
    return result;
  }

  QString program() const { return folder.filePath("Halvex"); }

  QTemporaryDir folder;
};

TEST_F(HostStartTest, MissingApplicationLibrary_FailsWithOneLineAndCode1) {
  install(nullptr);
  const HostRun result = run({});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.error.contains("Halvex: cannot load the application library")) << result.error.toStdString();
  EXPECT_TRUE(result.error.contains("data/libhalvex_app.so"));
}

TEST_F(HostStartTest, LibraryWithoutEntryPoint_FailsWithCode1) {
  install(HALVEX_FIXTURE_WITHOUT_ENTRY);
  const HostRun result = run({});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.error.contains("has no entry point halvexAppMain")) << result.error.toStdString();
}

TEST_F(HostStartTest, EntryPointAnsweringNonZero_FailsWithCode1) {
  install(HALVEX_FIXTURE_FAILING);
  const HostRun result = run({"--new-window"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.error.contains("entry point answered 3")) << result.error.toStdString();
}

struct StartCase {
  QStringList arguments;
  int minimumWidth;
  int minimumHeight;
};

TEST_F(HostStartTest, ApplicationGetsTheWindowTheArgumentsUnchangedAndTheSettingsChannel) {
  install(HALVEX_FIXTURE_REPORTING);
  const StartCase cases[] = {
      {{}, 760, 520},
      {{"--browser-window", "https://example.com/a b?c=d"}, 520, 360},
      {{"--browser-window"}, 760, 520},
      {{"--conversation", "c-1", "", "名字 ünï"}, 760, 520},
      // Toolkit options are the application's arguments too; the toolkit never reads them.
      {{"-platform", "xcb", "-style", "windows", "--new-window"}, 760, 520},
  };
  for (const StartCase& testCase : cases) {
    const std::string commandLine = testCase.arguments.join(" | ").toStdString();
    const HostRun result = run(testCase.arguments);
    EXPECT_EQ(result.exitCode, 0) << commandLine << "\n" << result.error.toStdString();
    ASSERT_TRUE(result.report.has_value()) << commandLine;
    const QJsonObject& report = *result.report;

    QStringList handed;
    for (const QJsonValue& argument : report["arguments"].toArray()) handed << argument.toString();
    EXPECT_EQ(handed, testCase.arguments) << commandLine;
    EXPECT_TRUE(report["hasWindow"].toBool()) << commandLine;
    EXPECT_FALSE(report["windowVisibleAtEntry"].toBool()) << commandLine;
    EXPECT_EQ(report["minimumWidth"].toInt(), testCase.minimumWidth) << commandLine;
    EXPECT_EQ(report["minimumHeight"].toInt(), testCase.minimumHeight) << commandLine;

    const QJsonObject installedBuild = report["installedBuild"].toObject();
    EXPECT_TRUE(installedBuild["isSuccess"].toBool()) << commandLine;
    EXPECT_EQ(installedBuild["size"].toInt(), 2);
    EXPECT_EQ(installedBuild["version"].toString(), "0.1.66");
    EXPECT_EQ(installedBuild["build"].toInt(), 68);  // present only when it came as int32
  }
}

}  // namespace
