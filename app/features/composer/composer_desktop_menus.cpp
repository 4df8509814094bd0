/*
 * Works out from the workspace state whether the visible conversation has full access to this
 * computer and what the group button shows, and runs the two asynchronous changes behind the
 * buttons: switching access and choosing a folder for the group. ComposerDesktopMenus creates two
 * ComposerMenu buttons bound to the state's permission and group menu controllers, and each builds
 * its panel only when it opens. Opening one button first closes the other's controller. refresh()
 * re-reads labels and enablement from the state; the constructor calls it once, and later changes
 * show only after another call. Panel actions close the panel, then start detached tasks that
 * reach the state only through QPointer and re-check it after each await.
 */
#include "app/features/composer/composer_desktop_menus.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/compact_switch.h"
#include "app/core/widgets/full_access_dialog.h"
#include "app/features/composer/composer_menu.h"
#include "app/features/composer/group_panel.h"
#include "app/features/composer/name_dialog.h"
#include "app/session/task_groups.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

constexpr int kPanelWidth = 208;

// An empty id is the unsaved new task, whose grant is the state's flag; a saved conversation asks
// the API client for this user's grant on that chat. Service grants are added by
// fullDesktopAccess.
bool localFullAccess(const WorkspaceState& state, const QString& conversationId) {
  if (conversationId.isEmpty()) return state.newTaskFullAccess;
  return state.api()->hasChatAccess(state.userId, conversationId);
}

// Several actions refuse to start unless no operation is performing and no files are being read.
bool idle(const WorkspaceState& state) { return !state.performing && !state.isReadingFiles(); }

QString lastFolderName(const QString& folder) {
  // Splits on both slash and backslash and drops empty parts, so "C:\src\app\" and "/home/u/app/"
  // both give "app"; a bare "/" gives an empty string.
  const QStringList parts = folder.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.back();
}

// The row "允许完全访问": a press on the row flips the access, the switch sets its own value.
class AccessRow : public QWidget {
 public:
  // change_ is copied in the initializer list before the body moves the original into the switch,
  // so the row and the switch call the same callback.
  AccessRow(bool value, std::function<void(bool)> change, QWidget* parent) : QWidget(parent), value_(value), change_(change) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 0, 4);
    auto* label = new QLabel(QStringLiteral("允许完全访问"), this);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::of(parent).colorScheme.onSurface().name()));
    row->addWidget(label, 1);
    toggle_ = new CompactSwitch(value, std::move(change), this);
    row->addWidget(toggle_);
  }
  CompactSwitch* toggle() const { return toggle_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release inside the row counts as a click. value_ never changes after construction, so each
    // press asks for the opposite of the value the row was built with.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) change_(!value_);
  }

 private:
  bool value_;
  std::function<void(bool)> change_;
  CompactSwitch* toggle_;
};

}  // namespace

bool fullDesktopAccess(const WorkspaceState& state) {
  const QString& id = state.visibleConversation;
  // A service grant is looked up only for a saved conversation; an empty id never matches one.
  return localFullAccess(state, id) || (!id.isEmpty() && state.remoteDesktopAccess.count(id) > 0);
}

std::optional<QString> selectedGroup(const WorkspaceState& state) {
  const TaskGroups& groups = state.groups();
  // A saved conversation answers with its task group; only the new task falls back to the draft
  // group, and it gives nullopt when none is chosen.
  if (!state.visibleConversation.isEmpty()) return groups.taskGroupName(state.visibleConversation);
  const auto draft = groups.draftGroup();
  return draft ? groups.labelOf(*draft) : std::nullopt;
}

QString groupButtonLabel(const WorkspaceState& state) {
  if (auto group = selectedGroup(state)) return *group;
  // Example: no group and project root "/work/halvex" give the label "halvex".
  const auto folder = state.groups().projectRootFor(state.visibleConversation);
  const QString name = folder ? lastFolderName(*folder) : QString();
  return name.isEmpty() ? QStringLiteral("选择分组") : name;
}

bool offersGroupClear(const WorkspaceState& state) {
  // Clear is offered whenever there is a group or a project root, even a root whose last name is
  // empty and so left the placeholder label.
  return selectedGroup(state).has_value() || state.groups().projectRootFor(state.visibleConversation).has_value();
}

QCoro::Task<> changeDesktopAccess(QPointer<WorkspaceState> state, bool value, std::function<QCoro::Task<bool>()> confirm) {
  if (!state) co_return;
  // Conversation and account are taken before any await; unchanged() compares against them and
  // also requires the state to exist and be mounted.
  const QString conversation = state->visibleConversation;
  const QString account = state->userId;
  const auto unchanged = [&] {
    return state && state->isMounted() && state->userId == account && state->visibleConversation == conversation;
  };
  // Switching on waits for confirmation; a missing dialog or a refusal drops the request.
  // Switching off is never confirmed.
  if (value) {
    if (!confirm) co_return;
    auto asked = confirm();
    if (!co_await std::move(asked)) co_return;
  }
  // The dialog may stay open a long time, during which the user can change conversation or
  // account.
  if (!unchanged()) co_return;
  if (!value && !conversation.isEmpty() && state->remoteDesktopAccess.count(conversation)) {
    // The inner task captures by value. It looks up the device id of the account taken at the
    // start, posts enabled=false to that device's access path of the conversation, and only then
    // erases the local record of the grant.
    auto revoke = state->perform([state, conversation, account]() -> QCoro::Task<> {
      ApiClient& api = *state->api();
      auto device = api.desktopDeviceId(account);
      const QString deviceId = co_await std::move(device);
      if (!state) co_return;
      RequestOptions options{.method = QStringLiteral("POST"), .data = Json{{"enabled", false}}};
      auto posted = api.request(conversationPath(conversation, QStringLiteral("/devices/") + pathSegment(deviceId) +
                                                                   QStringLiteral("/access")),
                                std::move(options));
      co_await std::move(posted);
      if (state) state->remoteDesktopAccess.erase(conversation);
    });
    co_await std::move(revoke);
    // A failed withdrawal leaves its message on the error line and local access as it was.
    if (!state || state->remoteDesktopAccess.count(conversation)) co_return;
  }
  // Checked again after the withdrawal's await. Switching on also requires idle; switching off
  // does not, which matches refresh keeping the button enabled while access is full.
  if (!unchanged() || (value && !idle(*state))) co_return;
  auto store = state->perform([state, conversation, value]() -> QCoro::Task<> {
    if (!state) co_return;
    auto save = state->groups().saveLocalAccess(conversation, value);
    co_await std::move(save);
  });
  co_await std::move(store);
}

QCoro::Task<> chooseGroupFolder(QPointer<WorkspaceState> state, std::function<QCoro::Task<std::optional<QString>>()> pick) {
  if (!state || !pick) co_return;
  // Taken before the picker opens, so a folder chosen after the user moved to another conversation
  // or destination is dropped.
  const QString conversation = state->visibleConversation;
  const QString destination = state->destination;
  auto picked = pick();
  const std::optional<QString> folder = co_await std::move(picked);
  // Also dropped on cancel (nullopt), when the state is gone or unmounted, or while work is
  // running.
  if (!folder || !state || !state->isMounted() || state->visibleConversation != conversation ||
      state->destination != destination || !idle(*state)) {
    co_return;
  }
  auto select = state->groups().selectGroup(state->groups().groupForFolder(*folder), true, *folder);
  co_await std::move(select);
}

ComposerDesktopMenus::ComposerDesktopMenus(WorkspaceState& state, bool hoverBackground, QWidget* parent)
    : QObject(parent), state_(&state) {
  // Held weakly so dialogs opened later use the parent's window while it exists, else no parent.
  QPointer<QWidget> context = parent;
  confirmFullAccess = [context]() -> QCoro::Task<bool> {
    const bool allowed = co_await FullAccessDialog::ask(context ? context->window() : nullptr);
    co_return allowed;
  };
  pickFolder = [context]() -> QCoro::Task<std::optional<QString>> {
    auto chosen = chooseDirectory(context ? context->window() : nullptr, QStringLiteral("选择工作目录"));
    co_return co_await std::move(chosen);
  };
  // Both buttons start without a label; refresh() at the end sets it. The builders capture this
  // and run only when a panel opens.
  permission_ = new ComposerMenu(QString(), QStringLiteral("shield-check"), kPanelWidth, state.permissionMenu,
                                 [this](std::function<void()> close) { return buildPermissionPanel(std::move(close)); },
                                 parent);
  permission_->setObjectName(QStringLiteral("permissionMenu"));
  group_ = new ComposerMenu(QString(), QStringLiteral("folder-closed"), kPanelWidth, state.groupMenu,
                            [this](std::function<void()> close) { return buildGroupPanel(std::move(close)); }, parent);
  group_->setObjectName(QStringLiteral("groupMenu"));
  permission_->setHoverBackground(hoverBackground);
  group_->setHoverBackground(hoverBackground);
  QPointer<WorkspaceState> guarded = state_;
  // Each button closes the other's controller before opening, so at most one of the pair is open.
  permission_->setOnOpen([guarded] {
    if (guarded) guarded->groupMenu->close();
  });
  group_->setOnOpen([guarded] {
    if (guarded) guarded->permissionMenu->close();
  });
  refresh();
}

void ComposerDesktopMenus::refresh() {
  if (!state_) return;
  const WorkspaceState& state = *state_;
  const bool full = fullDesktopAccess(state);
  permission_->setLabel(full ? QStringLiteral("完全访问权限") : QStringLiteral("默认权限"));
  permission_->setActive(full);
  // While an operation runs full access can still be switched off, never on.
  permission_->setEnabled(idle(state) || full);
  group_->setLabel(groupButtonLabel(state));
  // Unlike the permission button, the group button is disabled whenever work is running.
  group_->setEnabled(idle(state));
}

QWidget* ComposerDesktopMenus::buildPermissionPanel(std::function<void()> close) {
  // A null panel makes ComposerMenu show nothing.
  if (!state_) return nullptr;
  const bool full = fullDesktopAccess(*state_);
  auto* panel = new QWidget;
  const ColorScheme& scheme = AppTheme::of(permission_).colorScheme;
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(6, 4, 6, 4);
  column->setSpacing(8);
  auto* explanation = new QLabel(full ? QStringLiteral("当前为完全访问权限。本对话中的部分操作可直接执行。")
                                      : QStringLiteral("项目内浏览目录、读取常见源码和文档可直接执行。修改文件、运行命令或截图时会请求确认。"),
                                 panel);
  explanation->setWordWrap(true);
  explanation->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(scheme.onSurfaceVariant().name()));
  column->addWidget(explanation);
  auto* divider = new QFrame(panel);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(scheme.outlineVariant().name()));
  column->addWidget(divider);
  QPointer<WorkspaceState> state = state_;
  QPointer<ComposerDesktopMenus> self(this);
  // The panel closes before work starts. confirmFullAccess is read from self at the time of the
  // change, so a replacement set after the panel was built is still used.
  const auto change = [self, state, close](bool value) {
    close();
    if (!self) return;
    startDetached(changeDesktopAccess(state, value, self->confirmFullAccess), QStringLiteral("desktop access"));
  };
  auto* row = new AccessRow(full, change, panel);
  row->setObjectName(QStringLiteral("fullAccessRow"));
  column->addWidget(row);
  return panel;
}

QWidget* ComposerDesktopMenus::buildGroupPanel(std::function<void()> close) {
  if (!state_) return nullptr;
  QPointer<WorkspaceState> state = state_;
  QPointer<ComposerDesktopMenus> self(this);
  GroupPanel::Actions actions;
  // Each action closes the panel first, then starts its task detached; a destroyed state skips the
  // task.
  actions.onSelect = [state, close](const QString& name) {
    close();
    if (state) startDetached(state->groups().selectGroup(name), QStringLiteral("select group"));
  };
  actions.onCreate = [state, close] {
    close();
    if (state) startDetached(state->groups().createGroup(), QStringLiteral("create group"));
  };
  actions.onChooseFolder = [self, state, close] {
    close();
    if (self) startDetached(chooseGroupFolder(state, self->pickFolder), QStringLiteral("group folder"));
  };
  if (offersGroupClear(*state_)) {
    // onClear stays unset unless offersGroupClear holds when the panel is built.
    actions.onClear = [state, close] {
      close();
      if (state) startDetached(state->groups().selectGroup(std::nullopt), QStringLiteral("clear group"));
    };
  }
  // Group names and the selection are taken when the panel opens; the panel does not follow later
  // changes.
  return new GroupPanel(state_->groups().groupNames(), selectedGroup(*state_), std::move(actions));
}

}  // namespace halvex
