// Edits one file back and forth, creates new files and journals every write ahead, without end,
// until it is killed. Around each journal step it reports its progress on standard output (one
// byte) and waits for a byte on standard input, so the crash consistency test can kill it at a
// chosen point of its work however fast or slow it runs.

#include <qcoro/qcorotask.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/features/projects/file_change_journal.h"
#include "app/features/projects/project_files.h"
#include "tests/features/projects/crash_versions.h"

using namespace halvex;
using namespace halvex::projects;

namespace {

Json arguments(std::initializer_list<std::pair<const char*, Json>> members) {
  Json object = Json::object();
  for (const auto& [key, value] : members) object[key] = value;
  return object;
}

// Tells the test that step KIND was reached and waits until it may go on.
void reached(testing::CrashStep kind) {
  const char step = static_cast<char>(kind);
  while (::write(STDOUT_FILENO, &step, 1) != 1) {
    if (errno != EINTR) std::_Exit(3);
  }
  char go = 0;
  while (::read(STDIN_FILENO, &go, 1) != 1) {
    if (errno != EINTR) std::_Exit(3);
  }
}

QCoro::Task<> writeForever(ProjectFiles& project) {
  QString current = testing::crashVersion(0);
  const std::string created = testing::crashVersion(3).toStdString();
  for (int round = 0;; ++round) {
    const Json read = arguments({{"path", "notes.txt"}});
    co_await project.run(QStringLiteral("read_file"), read);
    const QString next = testing::crashVersion(round % 2 == 0 ? 2 : 1);
    const Json edit =
        arguments({{"path", "notes.txt"}, {"before", current.toStdString()}, {"after", next.toStdString()}});
    co_await project.run(QStringLiteral("edit_file"), edit);
    current = next;
    const Json create = arguments({{"path", "new-" + std::to_string(round) + ".txt"}, {"text", created}});
    co_await project.run(QStringLiteral("create_file"), create);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) return 2;
  ProjectFiles project(QString::fromLocal8Bit(argv[1]));
  FileChangeJournal journal(QString::fromLocal8Bit(argv[2]));
  const ProjectFiles::WriteIntent journaled = journal.writeIntentFor(project.root());
  ProjectFiles::WriteIntent hooks;
  hooks.intent = [&](QString path, std::optional<QByteArray> before, QByteArray after) -> QCoro::Task<> {
    reached(testing::CrashStep::BeforeIntent);
    co_await journaled.intent(path, before, after);
    reached(testing::CrashStep::AfterIntent);
  };
  hooks.abandoned = journaled.abandoned;
  project.setWriteIntent(hooks);
  project.setOnWrite([&](QString path, std::optional<QByteArray> before, QByteArray after) -> QCoro::Task<> {
    reached(testing::CrashStep::BeforeCompletion);
    co_await journal.record(project.root(), path, before, after);
    reached(testing::CrashStep::AfterCompletion);
  });
  try {
    QCoro::waitFor(writeForever(project));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "crash writer failed: %s\n", failure.what());
    return 1;
  }
  return 0;
}
