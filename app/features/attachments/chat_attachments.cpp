#include "app/features/attachments/chat_attachments.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>
#include <system_error>

#include "app/core/api/local_failure.h"
#include "app/core/platform/background_work.h"
#include "app/core/platform/durable_files.h"

namespace halvex {

namespace {

LocalFailure unreadable(const QString& path, const QString& displayName) {
  if (QFileInfo(path).isDir()) return LocalFailure(QStringLiteral("请选择文件，文件夹可压缩后添加"));
  return LocalFailure(QStringLiteral("无法读取附件「%1」").arg(displayName));
}

void checkSize(qint64 size, qint64 total, const QString& displayName) {
  if (size > kMaxChatFileBytes) throw LocalFailure(QStringLiteral("附件「%1」超过 64 MiB").arg(displayName));
  if (size + total > kMaxChatTotalBytes) throw LocalFailure(QStringLiteral("附件总大小不能超过 64 MiB"));
}

qint64 lengthOnDisk(const QString& path, const QString& displayName) {
  QFileInfo info(path);
  if (!info.exists() || !info.isFile()) throw unreadable(path, displayName);
  return info.size();
}

QByteArray contentOnDisk(const QString& path, const QString& displayName) {
  QFile file(path);
  if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) throw unreadable(path, displayName);
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) throw unreadable(path, displayName);
  return bytes;
}

// Runs off the UI thread: sizes are tested before anything is read, so an oversized file is
// refused without reading it.
std::vector<DraftFile> readPicked(qint64 total, const std::vector<PickedChatFile>& picked) {
  std::vector<DraftFile> read;
  for (const PickedChatFile& file : picked) {
    const QString name = chatFileDisplayName(file.path);
    const qint64 size = file.length ? *file.length : lengthOnDisk(file.path, name);
    checkSize(size, total, name);
    QByteArray content = file.content ? *file.content : contentOnDisk(file.path, name);
    // The file may have changed since its length was taken.
    checkSize(content.size(), total, name);
    total += content.size();
    read.push_back(DraftFile{name, std::move(content)});
  }
  return read;
}

}  // namespace

QString chatFileDisplayName(const QString& path) {
  // Paths of this platform use "/"; a name sent from Windows uses "\": either ends the folder part.
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
  return cut < 0 ? path : path.mid(cut + 1);
}

QCoro::Task<DraftFiles> readChatFiles(DraftFiles current, std::vector<PickedChatFile> picked) {
  if (!current) current = noDraftFiles();
  if (picked.empty()) co_return current;
  if (current->size() + picked.size() > static_cast<size_t>(kMaxChatFiles)) {
    throw LocalFailure(QStringLiteral("每条消息最多可添加 4 个附件"));
  }
  qint64 total = 0;
  for (const DraftFile& file : *current) total += file.bytes.size();
  // The work is a named local: a temporary inside the co_await expression is destroyed twice by GCC 12.
  auto work = [total, picked = std::move(picked)] { return readPicked(total, picked); };
  std::vector<DraftFile> read = co_await inBackground(QThreadPool::globalInstance(), std::move(work));
  auto result = std::make_shared<std::vector<DraftFile>>(*current);
  for (DraftFile& file : read) result->push_back(std::move(file));
  DraftFiles files = std::move(result);
  co_return files;
}

SavePathChooser saveDialogChooser(QWidget* parent) {
  QPointer<QWidget> guard(parent);
  return [guard](QString suggestedName) -> QCoro::Task<std::optional<QString>> {
    const QString path = QFileDialog::getSaveFileName(guard.data(), QString(), suggestedName);
    std::optional<QString> chosen;
    if (!path.isEmpty()) chosen = path;
    co_return chosen;
  };
}

void writeFileReplacing(const QString& path, const QByteArray& bytes,
                        const std::function<void(const QString&)>& beforeRename) {
  const QFileInfo target(path);
  const QString folder = target.absolutePath();
  // Beside the target, so the rename stays within one file system and replaces in one step.
  const QString temporary = QDir(folder).filePath(
      QStringLiteral(".%1.%2.part").arg(target.fileName()).arg(QRandomGenerator::global()->generate64(), 0, 16));
  try {
    files::writeNewFileDurably(temporary, bytes);
    // A saved file is the user's document: keep the permissions of the file it replaces, else
    // the usual ones, not the private mode of our own temporary files.
    const QFileDevice::Permissions permissions =
        target.exists() ? QFile::permissions(path)
                        : (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                           QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QFile::setPermissions(temporary, permissions);
    if (beforeRename) beforeRename(temporary);
    files::renameReplacing(temporary, path);
  } catch (...) {
    QFile::remove(temporary);
    throw;
  }
}

QCoro::Task<> saveChatFile(QString name, QByteArray bytes, SavePathChooser choosePath) {
  if (!choosePath) choosePath = saveDialogChooser();
  auto choice = choosePath(name);
  std::optional<QString> chosen = co_await std::move(choice);
  if (!chosen) co_return;
  const QString path = *chosen;
  auto work = [path, bytes = std::move(bytes)] { writeFileReplacing(path, bytes); };
  co_await inBackground(QThreadPool::globalInstance(), std::move(work));
}

bool isChatImage(const QString& name, const std::optional<QString>& mediaType) {
  if (mediaType && mediaType->startsWith(QLatin1String("image/"))) return true;
  static const QRegularExpression imageName(QStringLiteral("\\.(png|jpe?g|webp|gif|bmp)$"),
                                            QRegularExpression::CaseInsensitiveOption);
  return imageName.match(name).hasMatch();
}

}  // namespace halvex
