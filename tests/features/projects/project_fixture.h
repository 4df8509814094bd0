/*
 * Gives each test a fresh temporary base folder holding "project", the root the ProjectFiles under
 * test is built on, and a sibling "outside" that tests can compare against. Tool calls go through
 * outcomeOf, which runs the returned task inside the call and turns a LocalFailure or other
 * std::exception into a failed Outcome, so a refusal is something to compare rather than an
 * aborted test. snapshotTree records each entry's mode, modification time, content or link target,
 * so a test can compare a tree before and after a call.
 */
#pragma once

// A temporary project folder with a sibling folder "outside" that no tool may touch, and small
// helpers to run the file tools on it as straight-line code.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <exception>
#include <optional>

#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/features/projects/project_files.h"
#include "tests/support/coro_test.h"

// Failure messages show texts, not bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::projects::testing {

using halvex::testing::runTask;

// Members are assigned in order, so a repeated key keeps its last value.
inline Json args(std::initializer_list<std::pair<const char*, Json>> members) {
  Json object = Json::object();
  for (const auto& [key, value] : members) object[key] = value;
  return object;
}

inline std::string utf8(const QString& text) { return text.toStdString(); }

// The outcome of one tool call: its result text or the message of its failure.
struct Outcome {
  bool failed = false;
  QString text;
};

// A tool's own failure comes back as its message; any other std::exception gets the "unexpected: "
// prefix so it can never equal an expected tool message. Exceptions of other types still
// propagate.
inline Outcome outcomeOf(const std::function<QCoro::Task<QString>()>& start) {
  try {
    return Outcome{false, runTask(start())};
  } catch (const LocalFailure& failure) {
    return Outcome{true, failure.message()};
  } catch (const std::exception& failure) {
    return Outcome{true, QStringLiteral("unexpected: ") + QString::fromUtf8(failure.what())};
  }
}

class ProjectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temporary_.isValid());
    // The canonical path resolves links in the temporary location, so paths built from base_ match
    // paths the code resolves.
    base_ = QFileInfo(temporary_.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(base_).mkpath(QStringLiteral("project")));
    ASSERT_TRUE(QDir(base_).mkpath(QStringLiteral("outside")));
    // Created only after both folders exist, so the project root is already there.
    project_ = std::make_unique<ProjectFiles>(projectRoot());
  }

  QString base() const { return base_; }
  QString projectRoot() const { return base_ + QStringLiteral("/project"); }
  QString outsideRoot() const { return base_ + QStringLiteral("/outside"); }
  QString inProject(const QString& relative) const { return projectRoot() + QLatin1Char('/') + relative; }
  QString outside(const QString& relative) const { return outsideRoot() + QLatin1Char('/') + relative; }

  // Parent folders are created first. A failed ASSERT here returns only from this helper, not from
  // the calling test.
  static void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
  }
  // nullopt tells a missing or unopenable file apart from an empty one.
  static std::optional<QByteArray> readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
  }
  // Argument order follows symlink(2): the link at linkPath points to target, which need not
  // exist.
  static void link(const QString& target, const QString& linkPath) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()), 0)
        << linkPath.toStdString();
  }

  // The lambda captures by reference and is called inside this same call.
  Outcome run(const QString& tool, const Json& arguments) {
    return outcomeOf([&] { return project_->run(tool, arguments); });
  }
  // Sends only a path, so the file is read from its first line.
  Outcome read(const QString& path) { return run(QStringLiteral("read_file"), args({{"path", utf8(path)}})); }

  // Removes the whole base folder, "outside" included, when the fixture is destroyed.
  QTemporaryDir temporary_;
  QString base_;
  std::unique_ptr<ProjectFiles> project_;
};

// Every entry below ROOT (links not followed) with its kind, mode, content and link target: what
// "untouched" is compared against.
inline QMap<QString, QString> snapshotTree(const QString& root) {
  QMap<QString, QString> entries;
  // Held in a std::function so the lambda can call itself for subfolders.
  std::function<void(const QString&)> walk = [&](const QString& folder) {
    const QFileInfoList list =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : list) {
      // lstat describes a link itself, not its target; the zeroed struct leaves zeros if lstat
      // fails.
      struct stat status {};
      ::lstat(QFile::encodeName(info.filePath()).constData(), &status);
      // Octal mode plus seconds and nanoseconds of the modification time, so a chmod or a rewrite
      // with the same bytes still changes the description; a regular file with mode 0644 starts
      // "100644 ".
      QString description = QString::number(status.st_mode, 8) + QLatin1Char(' ') +
                            QString::number(status.st_mtim.tv_sec) + QLatin1Char('.') +
                            QString::number(status.st_mtim.tv_nsec);
      // Links are tested first because isDir follows them; a link to a folder is recorded but
      // never walked.
      if (info.isSymLink()) {
        description += QStringLiteral(" -> ") + info.symLinkTarget();
      } else if (info.isDir()) {
        walk(info.filePath());
      } else {
        QFile file(info.filePath());
        // Hex makes any bytes comparable as text; a file that cannot be opened keeps only mode and
        // time.
        if (file.open(QIODevice::ReadOnly))
          description += QStringLiteral(" ") + QString::fromLatin1(file.readAll().toHex());
      }
      entries.insert(info.filePath(), description);
    }
  };
  walk(root);
  return entries;
}

}  // namespace halvex::projects::testing
