/*
 * Checks userRuntimeFolder and FilePlacementStore, with XDG_RUNTIME_DIR, TMPDIR and
 * XDG_CONFIG_HOME pointed at temporary folders. A private runtime folder is used as it is. A
 * runtime folder that is unset, relative, shared or missing gives way to a per-user folder under
 * TMPDIR with mode 0700. That fallback is refused when others could reach it or when it is a link.
 */
#include "host/platform/linux/runtime_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "host/platform/linux/file_placement_store.h"

namespace halvex::host::linux_platform {
namespace {

// lstat rather than stat, so a link reports its own mode. Only the permission and special bits are
// kept; a failed call leaves the zeroed struct, which gives 0.
mode_t modeOf(const QString& path) {
  struct stat status {};
  ::lstat(QFile::encodeName(path).constData(), &status);
  return status.st_mode & 07777;
}

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    // Saved here and restored in TearDown, so later tests see the variables as they were.
    saved = {qgetenv("XDG_RUNTIME_DIR"), qgetenv("TMPDIR")};
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
  }
  void TearDown() override {
    qputenv("XDG_RUNTIME_DIR", saved.first);
    qputenv("TMPDIR", saved.second);
  }

  // The fallback path expected under TMPDIR, named with the effective user id; for uid 1000 it is
  // temp/halvex-runtime-1000.
  QString fallback() const { return temp.path() + "/halvex-runtime-" + QString::number(::geteuid()); }

  QTemporaryDir temp;
  std::pair<QByteArray, QByteArray> saved;
};

TEST_F(RuntimeFolderTest, APrivateXdgRuntimeDirIsUsed) {
  QTemporaryDir runtime;  // made with mode 0700
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  EXPECT_EQ(userRuntimeFolder(), runtime.path());
  EXPECT_FALSE(QFile::exists(fallback()));
}

TEST_F(RuntimeFolderTest, UnsetOrNotPrivate_FallsBackToAFolderOfTheUsersOwn) {
  QTemporaryDir shared;
  ::chmod(QFile::encodeName(shared.path()).constData(), 0755);
  const QByteArray cases[] = {QByteArray(), QByteArray("relative/dir"), QFile::encodeName(shared.path()),
                              QByteArray("/no/such/folder")};
  for (const QByteArray& runtime : cases) {
    if (runtime.isNull()) {
      qunsetenv("XDG_RUNTIME_DIR");
    } else {
      qputenv("XDG_RUNTIME_DIR", runtime);
    }
    EXPECT_EQ(userRuntimeFolder(), fallback()) << runtime.toStdString();
    // Checked for each case, so a fallback made by an earlier case must still be private when it
    // is reused.
    EXPECT_EQ(modeOf(fallback()), mode_t{0700});
  }
}

TEST_F(RuntimeFolderTest, AFallbackThatOthersCouldReach_IsRefused) {
  qunsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(QDir().mkpath(fallback()));
  ::chmod(QFile::encodeName(fallback()).constData(), 0755);
  QString whyNot;
  // An empty result means refusal; when a pointer is given, the reason is written to whyNot.
  EXPECT_TRUE(userRuntimeFolder(&whyNot).isEmpty());
  EXPECT_TRUE(whyNot.contains("not a private folder")) << whyNot.toStdString();

  // A link, even to a private folder, is refused too: it could be anyone's.
  ASSERT_TRUE(QDir().rmdir(fallback()));
  QTemporaryDir target;
  ASSERT_TRUE(QFile::link(target.path(), fallback()));
  EXPECT_TRUE(userRuntimeFolder().isEmpty());
}

TEST(FilePlacementStore, KeepsTheRecordUnderTheConfigFolder) {
  QTemporaryDir config;
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  FilePlacementStore store;
  EXPECT_EQ(store.path(), config.path() + "/Halvex/WindowPlacement");
  EXPECT_FALSE(store.read().has_value());

  const QByteArray record(44, '\x07');
  ASSERT_TRUE(store.write(record));
  EXPECT_EQ(store.read(), record);
  ASSERT_TRUE(store.write(record.left(10)));
  EXPECT_EQ(store.read(), record.left(10));  // the bytes as they are; their checks are the window's

  // Unreadable (a folder in its place): nothing read, and a write fails without harm.
  QFile::remove(store.path());
  ASSERT_TRUE(QDir().mkpath(store.path()));
  EXPECT_FALSE(store.read().has_value());
  EXPECT_FALSE(store.write(record));
  // The folder standing in the record's place is left as it was after the failed write.
  EXPECT_TRUE(QFileInfo(store.path()).isDir());
  qputenv("XDG_CONFIG_HOME", saved);
}

}  // namespace
}  // namespace halvex::host::linux_platform
