/*
 * Runs the workspace's client update checks and the sidebar install, with shared flags kept in
 * WorkspaceState: updateBusy for a manual check or an install, autoUpdateRunning for an automatic
 * check. A check asks ClientUpdates for a release. An automatic check then prepares that release
 * in the background and keeps it as readyRelease_, while a manual check reports the result or
 * opens ClientUpdateDialog. Checks are numbered so that a late answer from an older check is
 * dropped, and every resume after an await first tests the QPointer, because the object may be
 * gone by then. changed is emitted when the busy flag or the ready release changes.
 */
#include "app/shell/workspace_updates.h"

#include "app/core/api/api_client.h"
#include "app/features/updates/client_update_dialog.h"
#include "app/features/updates/client_updates.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"
#include "app/shell/workspace_window.h"

namespace halvex {

WorkspaceUpdates::WorkspaceUpdates(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {}

std::optional<QString> WorkspaceUpdates::readyVersion() const {
  if (!readyRelease_) return std::nullopt;
  return readyRelease_->version;
}

bool WorkspaceUpdates::isInstalling() const { return parts_.state && parts_.state->updateBusy; }

bool WorkspaceUpdates::canInstall() const {
  // Without an isIdle callback the window counts as idle.
  return parts_.state && parts_.state->isMounted() && (!parts_.isIdle || parts_.isIdle());
}

QCoro::Task<> WorkspaceUpdates::showInformation(QString text) {
  QWidget* window = parts_.window ? parts_.window() : nullptr;
  if (WorkspaceWindow* shownIn = window ? WorkspaceWindow::of(window) : nullptr) {
    auto shown = shownIn->showInformation(QStringLiteral("检查更新"), std::move(text));
    co_await std::move(shown);
  }
}

QCoro::Task<> WorkspaceUpdates::checkForUpdate(bool manual) {
  QPointer<WorkspaceUpdates> self(this);
  WorkspaceState* state = parts_.state;
  // A manual check may start while an automatic one runs, but not during another manual check or
  // an install.
  if (!state || state->updateBusy || (!manual && state->autoUpdateRunning)) co_return;
  ClientUpdates* updates = parts_.updates;
  if (!updates) {
    if (manual) {
      auto shown = showInformation(QStringLiteral("当前环境不支持客户端更新"));
      co_await std::move(shown);
    }
    co_return;
  }
  if (manual) {
    state->updateBusy = true;
    emit changed();
  } else {
    state->autoUpdateRunning = true;
  }
  // For example, if checks 3 and 4 overlap and 4 answers first, checksApplied_ becomes 4 and the
  // later answer of check 3 is dropped, since 3 < 4.
  const int number = ++checks_;
  bool failed = false;
  // finish clears only the flag this check set, and only while the object exists; a manual check's
  // busy flag is also left alone once the state is no longer mounted.
  const auto finish = [self, state, manual] {
    if (!self) return;
    if (!manual) {
      state->autoUpdateRunning = false;
    } else if (state->isMounted()) {
      state->updateBusy = false;
      emit self->changed();
    }
  };
  try {
    auto checking = updates->check(state->api());
    const std::optional<ClientRelease> release = co_await std::move(checking);
    if (!self || !state->isMounted() || number < checksApplied_) {
      finish();
      co_return;
    }
    checksApplied_ = number;
    // Recorded before the download, so that if a newer check offers another release, or none, the
    // finished download is not kept.
    offeredReleaseKey_ = release ? std::optional(release->key()) : std::nullopt;
    const bool isSame = release && readyRelease_ && readyRelease_->key() == release->key();
    // A different release, or none, withdraws the release waiting in the sidebar.
    if (!isSame && readyRelease_) {
      readyRelease_.reset();
      emit changed();
    }
    if (!manual) {
      if (release && !isSame) {
        auto preparing = updates->prepare(state->api(), *release);
        const QString path = co_await std::move(preparing);
        // The download counts only if it produced a path and the offered release did not change
        // while it ran.
        if (self && state->isMounted() && !path.isEmpty() && offeredReleaseKey_ == release->key()) {
          readyRelease_ = *release;
          emit changed();
        }
      }
    } else if (!release) {
      auto shown = showInformation(QStringLiteral("当前版本 ") + updates->version() + QStringLiteral("，已是最新版本"));
      co_await std::move(shown);
    } else {
      QWidget* window = parts_.window ? parts_.window() : nullptr;
      auto dialog = ClientUpdateDialog::run(state->api(), *release, updates, false, isSame,
                                            [self] { return self && self->canInstall(); }, window);
      co_await std::move(dialog);
    }
  } catch (const std::exception&) {
    // An automatic check and its background download fail silently and are tried again later.
    failed = true;
  }
  // The message is shown after the try block because co_await may not appear inside a catch
  // handler.
  if (failed && manual && self && state->isMounted()) {
    auto shown = showInformation(QStringLiteral("暂时无法检查更新，请稍后重试"));
    co_await std::move(shown);
  }
  finish();
}

QCoro::Task<> WorkspaceUpdates::installSidebarUpdate() {
  QPointer<WorkspaceUpdates> self(this);
  WorkspaceState* state = parts_.state;
  // Nothing happens unless a downloaded release is waiting, no other update work is busy, update
  // support exists and the window is idle.
  if (!state || state->updateBusy || !readyRelease_ || !parts_.updates || (parts_.isIdle && !parts_.isIdle())) co_return;
  state->updateBusy = true;
  emit changed();
  try {
    QWidget* window = parts_.window ? parts_.window() : nullptr;
    auto dialog = ClientUpdateDialog::run(state->api(), *readyRelease_, parts_.updates, true, true,
                                          [self] { return self && self->canInstall(); }, window);
    co_await std::move(dialog);
  } catch (const std::exception&) {
    // The dialog shows its own failures; nothing is left to say here.
  }
  // The busy flag is cleared only while the object and the mounted state remain, matching finish
  // in checkForUpdate.
  if (self && state->isMounted()) {
    state->updateBusy = false;
    emit changed();
  }
}

}  // namespace halvex
