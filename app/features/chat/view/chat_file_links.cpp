// The actions of a reply's links to files and folders of the task's project: the link is
// resolved inside the conversation's project folder (a link that leads outside it is refused),
// then opened (with its default or a chosen application), copied, saved or shown in the file
// manager. Nothing is run through a shell.

#include "app/features/chat/view/chat_reply_actions.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorodbuspendingcall.h>

#include "app/core/api/api_client.h"
#include "app/core/api/local_failure.h"
#include "app/core/platform/durable_files.h"
#include "app/core/platform/paths.h"
#include "app/features/browser/project_preview.h"
#include "app/features/desktop/open_with_dialog.h"
#include "app/features/projects/file_change_journal.h"
#include "app/features/projects/project_files.h"
#include "app/session/workspace_state.h"

namespace halvex {

using projects::FileChangeJournal;
using projects::LinkedEntry;
using projects::ProjectFiles;

namespace {

constexpr qint64 kMaxCopiedText = 16 * 1024 * 1024;

std::optional<QString> workspacePreference(ApiClient& api) {
  const auto stored = api.preference(QStringLiteral("workspace"));
  if (stored && stored->is_string()) return QString::fromStdString(stored->get<std::string>());
  return std::nullopt;
}

// The file manager with the entry selected (FileManager1.ShowItems), else its folder opened.
QCoro::Task<> revealEntry(QString path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString service = QStringLiteral("org.freedesktop.FileManager1");
  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"), service,
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    QDBusPendingCall pending = bus.asyncCall(call, 5000);
    const QDBusMessage answer = co_await pending;
    if (answer.type() == QDBusMessage::ReplyMessage) co_return;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()))) {
    throw std::runtime_error("the file manager could not be started");
  }
}

void requireFile(const LinkedEntry& entry) {
  if (entry.isFolder) throw LocalFailure(QStringLiteral("此操作只适用于文件"));
}

}  // namespace

QCoro::Task<LinkedEntry> ChatReplyActions::resolveFileLink(QString link, std::optional<QString> replyId) {
  const QString conversation = state_->visibleConversation;
  std::optional<QString> root = state_->projectRootFor(conversation);
  if (!root) {
    const QString profile = paths::userProfile();
    if (!profile.isEmpty()) {
      if (conversation.isEmpty()) throw LocalFailure(QStringLiteral("项目编号无效"));
      root = ProjectFiles::defaultRoot(profile, conversation, workspacePreference(*state_->api()));
    }
  }
  if (!root) throw LocalFailure(QStringLiteral("请先选择文件所在的工作目录"));
  if (replyId && !state_->userId.isEmpty()) {
    FileChangeJournal journal = FileChangeJournal::forReply(state_->userId, *replyId);
    auto finding = journal.linkedChange(link);
    const std::optional<QString> changed = co_await std::move(finding);
    if (changed) co_return LinkedEntry{*changed, false};
  }
  ProjectFiles project(*root);
  auto resolving = project.linkedEntry(std::move(link));
  const LinkedEntry entry = co_await std::move(resolving);
  co_return entry;
}

QCoro::Task<> ChatReplyActions::fileLinkAction(QString link, FileLinkAction action, std::optional<QString> replyId) {
  if (!state_) co_return;
  QPointer<ChatReplyActions> self(this);
  const QUrl web(link, QUrl::StrictMode);
  const QString scheme = web.scheme().toLower();
  if (web.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !web.host().isEmpty()) {
    // A web address in a file link's place goes to the browser, whatever was chosen: the sidebar
    // browser's tab, or the system's browser while the window has no sidebar browser.
    if (links_.navigateBrowser) buildRightPane();
    const bool opened = links_.navigateBrowser ? links_.navigateBrowser(web) : QDesktopServices::openUrl(web);
    if (!opened) {
      state_->setErrorLine(QStringLiteral("无法打开网页"));
      emit state_->changed();
    }
    co_return;
  }
  QString failure;
  try {
    auto resolving = resolveFileLink(link, replyId);
    const LinkedEntry entry = co_await std::move(resolving);
    if (!self || !self->stillShown()) co_return;
    switch (action) {
      case FileLinkAction::Open:
        // A file with a preview opens in the sidebar browser's preview tab.
        if (!entry.isFolder && links_.previewProjectFile && browser::previewTypeForFile(entry.path)) {
          self->buildRightPane();
          if (!links_.previewProjectFile(entry.path)) throw LocalFailure(QStringLiteral("无法打开右侧预览"));
          break;
        }
        // The file's own application, or the file manager for a folder (as a plain argument).
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(entry.path))) {
          throw std::runtime_error("the entry could not be opened");
        }
        break;
      case FileLinkAction::OpenWith: {
        requireFile(entry);
        auto choosing = desktop::openWithChosenApplication(QApplication::activeWindow(), entry.path);
        co_await std::move(choosing);
        break;
      }
      case FileLinkAction::SaveAs: {
        requireFile(entry);
        QWidget* parent = QApplication::activeWindow();
        const QString chosen =
            QFileDialog::getSaveFileName(parent, QString(), QFileInfo(entry.path).fileName());
        if (!self || chosen.isEmpty() || paths::samePath(chosen, entry.path)) break;
        // Written beside the chosen file and renamed over it: a failed copy keeps the user's file.
        files::copyReplacing(entry.path, chosen);
        break;
      }
      case FileLinkAction::CopyPath:
        QGuiApplication::clipboard()->setText(QDir::toNativeSeparators(entry.path));
        break;
      case FileLinkAction::CopyContent: {
        requireFile(entry);
        QFile file(entry.path);
        if (file.size() > kMaxCopiedText) throw LocalFailure(QStringLiteral("文件太大，无法复制为文本"));
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the file could not be read");
        const QString text = QString::fromUtf8(file.readAll());
        if (text.contains(QChar(0))) throw LocalFailure(QStringLiteral("该文件无法作为文本复制"));
        QGuiApplication::clipboard()->setText(text);
        break;
      }
      case FileLinkAction::Reveal: {
        auto revealing = revealEntry(entry.path);
        co_await std::move(revealing);
        break;
      }
    }
  } catch (const LocalFailure& refused) {
    failure = refused.message();
  } catch (const std::exception&) {
    failure = QStringLiteral("文件操作失败，请确认项目目录和文件仍然存在");
  }
  if (failure.isEmpty() || !self || !self->stillShown()) co_return;
  self->state_->setErrorLine(failure);
  emit self->state_->changed();
}

}  // namespace halvex
