// "另存为" of a file link through the real save dialog: an existing file is replaced only by a
// whole copy, and a copy that fails leaves it as it was.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/features/chat/view/chat_reply_actions.h"
#include "tests/features/chat/view/chat_view_fixture.h"

namespace halvex::testing {
namespace {

QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Answers the save dialog with TARGET (confirming the overwrite), running BEFORE_ACCEPT first.
void answerSaveDialog(const QString& target, std::function<void()> beforeAccept) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, target, beforeAccept] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      if (beforeAccept) beforeAccept();
      // Typed as a user types a whole path: the dialog's own suggestion, put back once it has read
      // its folder, selects in the list but does not replace what stands in the name field.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText(target);
      // Queued: accepting asks about the overwrite in a loop of its own, which must not run inside
      // this timer's slot (a timer does not fire again while its slot runs).
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    } else if (auto* question = qobject_cast<QMessageBox*>(modal)) {
      question->button(QMessageBox::Yes)->click();
      poll->deleteLater();
    }
  });
  poll->start(20);
}

TEST_F(ChatViewTest, SaveAs_ReplacesAnExistingFileWholly_AndAFailedCopyKeepsIt) {
  QTemporaryDir project;
  QTemporaryDir destination;
  const QString source = project.filePath(QStringLiteral("report.txt"));
  const QString target = destination.filePath(QStringLiteral("kept.txt"));
  writeFile(source, "新的内容");
  writeFile(target, "用户原来的文件");
  state->visibleConversation = QStringLiteral("0123456789abcdef0123456789abcdef0123");
  state->projectFolders[state->visibleConversation] = project.path();
  showView();

  // The source goes while the dialog is open: the copy cannot be made, the old file stays.
  answerSaveDialog(target, [source] { QFile::remove(source); });
  runTask(view->actions()->fileLinkAction(QStringLiteral("report.txt"), FileLinkAction::SaveAs, std::nullopt));
  EXPECT_EQ(state->errorLine(), QStringLiteral("文件操作失败，请确认项目目录和文件仍然存在"));
  EXPECT_EQ(contentOf(target), QByteArray("用户原来的文件"));

  writeFile(source, "新的内容");
  state->clearErrorLine();
  answerSaveDialog(target, {});
  runTask(view->actions()->fileLinkAction(QStringLiteral("report.txt"), FileLinkAction::SaveAs, std::nullopt));
  EXPECT_TRUE(state->errorLine().isEmpty());
  EXPECT_EQ(contentOf(target), QByteArray("新的内容"));
  // No temporary copy is left beside it.
  EXPECT_EQ(QDir(destination.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.txt")});
}

}  // namespace
}  // namespace halvex::testing
