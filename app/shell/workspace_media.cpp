#include "app/shell/workspace_media.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "app/core/api/api_client.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/media_loads.h"
#include "app/core/async/detached.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/attachments/composer_files.h"
#include "app/features/attachments/image_menu.h"
#include "app/features/attachments/image_preview.h"
#include "app/features/chat/view/chat_reply_actions.h"
#include "app/features/composer/composer_chips.h"
#include "app/session/workspace_host.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// The host whose calls the image menu uses now.
WorkspaceHost* linkedHost = nullptr;

QCoro::Task<QByteArray> unavailable() {
  throw LocalFailure(QStringLiteral("附件内容不可用"));
  co_return QByteArray();
}

void linkAttachments(WorkspaceState& state) {
  QPointer<WorkspaceState> workspace = &state;
  ChatPaneLinks& links = ChatPaneLinks::registered();
  // Plain functions handing out the task, as the other links: the button that started a load may
  // go with a repaint while the bytes are on their way.
  links.loadAttachment = [workspace](QString id) {
    ApiClient* api = workspace ? workspace->api() : nullptr;
    return api ? MediaLoads::of(*api).downloadAttachment(std::move(id)) : unavailable();
  };
  links.saveFile = [](QString name, QByteArray bytes) {
    return saveChatFile(std::move(name), std::move(bytes), saveDialogChooser(QApplication::activeWindow()));
  };
  // A click on a picture's chip above the composer opens the picture large.
  ComposerAttachmentChip::imagePreview() = [](const QByteArray& bytes, const QString& name, QWidget* context) {
    startDetached(showImagePreview(context, bytes, name), QStringLiteral("preview a composer picture"));
  };
}

void linkHost(QWidget* window, WorkspaceHost* host) {
  ImageHostCalls& calls = ImageHostCalls::registered();
  linkedHost = host;
  if (!host) {
    calls = {};
    return;
  }
  calls.copyImage = [host](int width, int height, QByteArray pixels) {
    return host->copyImage(width, height, std::move(pixels));
  };
  calls.revealImage = [host](QString path) { return host->revealImage(std::move(path)); };
  // The host goes with its window: its calls go first.
  QObject::connect(window, &QObject::destroyed, [host] {
    if (host != linkedHost) return;
    linkedHost = nullptr;
    ImageHostCalls::registered() = {};
  });
}

void attachImageActions(QWidget* window, WorkspaceState& state) {
  QPointer<WorkspaceState> workspace = &state;
  ImageWorkspaceActions actions;
  actions.addToComposer = [workspace](DraftFile file) -> QCoro::Task<> {
    if (!workspace) throw LocalFailure(QStringLiteral("添加到聊天"));
    const qint64 length = file.bytes.size();
    std::vector<PickedChatFile> picked{PickedChatFile{file.name, length, file.bytes}};
    co_await addComposerFiles(workspace, std::move(picked));
  };
  actions.localImageFile = [workspace](QByteArray bytes) -> QCoro::Task<QString> {
    ApiClient* api = workspace ? workspace->api() : nullptr;
    if (!api) throw LocalFailure(QStringLiteral("账号已切换"));
    co_return co_await MediaLoads::of(*api).localImageFile(std::move(bytes));
  };
  // The sidebar browser's picture tab joins these once the browser takes pictures.
  ImageWorkspaceActions::attach(window, std::move(actions));
}

}  // namespace

void linkWorkspaceMedia(QWidget* window, WorkspaceState& state) {
  linkAttachments(state);
  linkHost(window, state.host());
  attachImageActions(window, state);
}

}  // namespace halvex
