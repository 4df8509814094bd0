// Edits one file back and forth, creates new files and journals every write, without end, until
// it is killed. The crash consistency test kills it at random moments.

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <cstdio>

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
  project.setOnWrite([&](QString path, std::optional<QByteArray> before, QByteArray after) -> QCoro::Task<> {
    co_await journal.record(project.root(), path, before, after);
  });
  try {
    QCoro::waitFor(writeForever(project));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "crash writer failed: %s\n", failure.what());
    return 1;
  }
  return 0;
}
