// A writer killed at any moment leaves every project file and the journal whole: each file holds
// one complete version, the journal is always a complete record.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <csignal>

#include "app/core/api/json.h"
#include "tests/features/projects/crash_versions.h"

namespace halvex::projects::testing {
namespace {

QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string base64Of(int version) { return crashVersion(version).toUtf8().toBase64().toStdString(); }

TEST(CrashConsistencyTest, AWriterKilledAtRandomLeavesNoHalfWrittenFileOrJournal) {
  const QByteArray versions[] = {crashVersion(0).toUtf8(), crashVersion(1).toUtf8(), crashVersion(2).toUtf8(),
                                 crashVersion(3).toUtf8()};
  int reachedEdits = 0;
  int reachedJournal = 0;
  constexpr int kTrials = 80;
  for (int trial = 0; trial < kTrials; ++trial) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString root = temporary.path() + QStringLiteral("/project");
    const QString journalFile = temporary.path() + QStringLiteral("/journal/reply.json");
    QDir().mkpath(root);
    {
      QFile notes(root + QStringLiteral("/notes.txt"));
      ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
      notes.write(versions[0]);
    }

    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      const QByteArray rootArgument = QFile::encodeName(root);
      const QByteArray journalArgument = QFile::encodeName(journalFile);
      ::execl(HALVEX_CRASH_WRITER, HALVEX_CRASH_WRITER, rootArgument.constData(), journalArgument.constData(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Start-up takes a few milliseconds; the kill lands anywhere from before the first write to
    // well into the rounds.
    ::usleep(QRandomGenerator::global()->bounded(5000, 120000));
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    const QByteArray notes = bytesOf(root + QStringLiteral("/notes.txt"));
    EXPECT_TRUE(notes == versions[0] || notes == versions[1] || notes == versions[2])
        << "trial " << trial << ": notes.txt holds " << notes.size() << " bytes of no version";
    if (notes != versions[0]) ++reachedEdits;
    for (const QString& name : QDir(root).entryList(QDir::Files | QDir::Hidden)) {
      const QByteArray content = bytesOf(root + QLatin1Char('/') + name);
      if (name.startsWith(QLatin1String("new-"))) {
        EXPECT_EQ(content, versions[3]) << "trial " << trial << ": " << name.toStdString() << " is not whole";
      } else if (name != QLatin1String("notes.txt")) {
        // A temporary file exists only in the instant before its rename, and then it is whole.
        EXPECT_TRUE(name.endsWith(QLatin1String(".tmp"))) << name.toStdString();
        EXPECT_TRUE(content == versions[1] || content == versions[2])
            << "trial " << trial << ": " << name.toStdString();
      }
    }

    for (const QString& name :
         QDir(temporary.path() + QStringLiteral("/journal")).entryList(QDir::Files | QDir::Hidden)) {
      const QByteArray text = bytesOf(temporary.path() + QStringLiteral("/journal/") + name);
      const Json journal = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
      ASSERT_TRUE(journal.is_object()) << "trial " << trial << ": " << name.toStdString() << " is no whole journal";
      if (name != QLatin1String("reply.json")) continue;
      ++reachedJournal;
      EXPECT_EQ(journal["root"], root.toStdString());
      for (auto entry = journal["files"].begin(); entry != journal["files"].end(); ++entry) {
        if (entry.key() == "notes.txt") {
          EXPECT_EQ(entry.value()["before"], base64Of(0));
          EXPECT_TRUE(entry.value()["after"] == base64Of(1) || entry.value()["after"] == base64Of(2));
        } else {
          EXPECT_TRUE(entry.value()["before"].is_null());
          EXPECT_EQ(entry.value()["after"], base64Of(3));
        }
      }
    }
  }
  // The kills fell during the work, not all before it began.
  EXPECT_GT(reachedEdits, kTrials / 4);
  EXPECT_GT(reachedJournal, kTrials / 4);
}

}  // namespace
}  // namespace halvex::projects::testing
