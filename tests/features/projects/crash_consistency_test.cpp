// A writer killed at any point of its work leaves every project file and the journal whole, the
// journal knows of every change it made, and an undo afterwards brings the project back to where
// the writer started and leaves none of our temporary files behind. The kill points follow the
// writer's own progress reports, so the trials mean the same however fast the machine runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <csignal>
#include <iostream>
#include <map>

#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/features/projects/file_change_journal.h"
#include "tests/features/projects/crash_versions.h"

namespace halvex::projects::testing {
namespace {

QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Writer {
  pid_t pid = -1;
  int progress = -1;  // the writer's reports
  int go = -1;        // our answers
};

Writer startWriter(const QString& root, const QString& journalFile) {
  int reports[2];
  int answers[2];
  if (::pipe2(reports, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) return {};
  const QByteArray rootArgument = QFile::encodeName(root);
  const QByteArray journalArgument = QFile::encodeName(journalFile);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(reports[1], STDOUT_FILENO);
    ::dup2(answers[0], STDIN_FILENO);
    ::execl(HALVEX_CRASH_WRITER, HALVEX_CRASH_WRITER, rootArgument.constData(), journalArgument.constData(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(reports[1]);
  ::close(answers[0]);
  return Writer{pid, reports[0], answers[1]};
}

// How the kill meets the writer at the chosen report: while it waits there, the moment it goes
// on into the next step, or a little way into that step.
enum class Kill { WhileWaiting, RightAfter, SoonAfter };

TEST(CrashConsistencyTest, AWriterKilledAtAnyPointLeavesWholeFilesAndAnUndoRestoresThem) {
  const QByteArray versions[] = {crashVersion(0).toUtf8(), crashVersion(1).toUtf8(), crashVersion(2).toUtf8(),
                                 crashVersion(3).toUtf8()};
  // Two rounds of the writer (an edit and a create each, four reports a write); as 16 and 3 share
  // no factor, every 48 trials meet each report in each of the three ways once.
  constexpr int kSteps = 16;
  constexpr int kTrials = 200;
  std::map<char, int> killedAt;
  int openIntents = 0;
  int leftoverTemporaries = 0;
  int withoutJournal = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const int killAt = trial % kSteps + 1;
    const auto kill = static_cast<Kill>(trial % 3);
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString root = temporary.path() + QStringLiteral("/project");
    const QString journalFolder = temporary.path() + QStringLiteral("/journal");
    const QString journalFile = journalFolder + QStringLiteral("/reply.json");
    QDir().mkpath(root);
    {
      QFile notes(root + QStringLiteral("/notes.txt"));
      ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
      notes.write(versions[0]);
    }

    const Writer writer = startWriter(root, journalFile);
    ASSERT_GT(writer.pid, 0);
    char step = 0;
    for (int reached = 0; reached < killAt; ++reached) {
      if (reached > 0) {
        ASSERT_EQ(::write(writer.go, "g", 1), 1);
      }
      ASSERT_EQ(::read(writer.progress, &step, 1), 1) << "trial " << trial << ": the writer ended by itself";
    }
    if (kill != Kill::WhileWaiting) {
      ASSERT_EQ(::write(writer.go, "g", 1), 1);
    }
    if (kill == Kill::SoonAfter) ::usleep(QRandomGenerator::global()->bounded(50, 500));
    ::kill(writer.pid, SIGKILL);
    int status = 0;
    ::waitpid(writer.pid, &status, 0);
    ::close(writer.progress);
    ::close(writer.go);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    ++killedAt[step];

    // Whole files only, whatever the kill cut off.
    const QByteArray notes = bytesOf(root + QStringLiteral("/notes.txt"));
    EXPECT_TRUE(notes == versions[0] || notes == versions[1] || notes == versions[2])
        << "trial " << trial << ": notes.txt holds " << notes.size() << " bytes of no version";
    bool changed = notes != versions[0];
    for (const QString& name : QDir(root).entryList(QDir::Files | QDir::Hidden)) {
      const QByteArray content = bytesOf(root + QLatin1Char('/') + name);
      if (name.startsWith(QLatin1String("new-"))) {
        changed = true;
        EXPECT_EQ(content, versions[3]) << "trial " << trial << ": " << name.toStdString() << " is not whole";
      } else if (name != QLatin1String("notes.txt")) {
        // Named only in the instant before its rename, and whole by then.
        ++leftoverTemporaries;
        EXPECT_TRUE(name.contains(QLatin1String(".halvex-")) && name.endsWith(QLatin1String(".tmp")))
            << name.toStdString();
        EXPECT_TRUE(content == versions[1] || content == versions[2])
            << "trial " << trial << ": " << name.toStdString();
      }
    }
    for (const QString& name : QDir(journalFolder).entryList(QDir::Files | QDir::Hidden)) {
      const QByteArray text = bytesOf(journalFolder + QLatin1Char('/') + name);
      const Json journal = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
      ASSERT_TRUE(journal.is_object()) << "trial " << trial << ": " << name.toStdString() << " is no whole journal";
      if (name != QLatin1String("reply.json")) {
        ++leftoverTemporaries;
        continue;
      }
      if (journal.contains("pending")) ++openIntents;
    }

    // The next run of the folder: the undo settles what the kill cut off and restores the rest.
    FileChangeJournal journal(journalFile);
    if (QFileInfo::exists(journalFile)) {
      EXPECT_EQ(journal.undoNow(), QStringList()) << "trial " << trial << " killed after report " << killAt;
    } else {
      // Nothing changes before the journal knows of it.
      ++withoutJournal;
      EXPECT_FALSE(changed) << "trial " << trial << ": a change the journal does not know";
      try {
        journal.undoNow();
        ADD_FAILURE() << "undo without a journal";
      } catch (const LocalFailure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("原电脑缺少本轮文件记录"));
      }
    }
    EXPECT_EQ(bytesOf(root + QStringLiteral("/notes.txt")), versions[0]) << "trial " << trial;
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("notes.txt")})
        << "trial " << trial;
    const QStringList journalFiles = QDir(journalFolder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(journalFiles.isEmpty() || journalFiles == QStringList{QStringLiteral("reply.json")})
        << "trial " << trial << ": " << journalFiles.join(QLatin1Char(' ')).toStdString();
  }
  std::cout << kTrials << " trials; killed at reports";
  for (const auto& [kind, count] : killedAt) std::cout << ' ' << kind << '=' << count;
  std::cout << "; " << openIntents << " with an open intent, " << withoutJournal << " before any journal, "
            << leftoverTemporaries << " temporary files left by the kill (all removed by the next run)\n";
}

}  // namespace
}  // namespace halvex::projects::testing
