/*
 * Builds the right pane's header and body and swaps the body's page whenever the shared
 * WorkspaceScreenState changes. Actions do not build pages themselves: they set fields such as
 * sidebarView or rightPaneOpen on the screen state and call notifyChanged, whose changed signal
 * runs rebuild. rebuild picks a page and a key from that state together with the pane's own
 * folderRoot_ and changeView_, and replaces the body only when that pair differs from what is
 * shown. Two process-wide slots, openPreview and sideChat, let the browser and chat areas plug in
 * behaviour. openSidebarDirectory is a coroutine that rechecks, after each wait, that the pane
 * still serves the same conversation and user.
 */
#include "app/features/browser/right_pane_pages.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/api/local_failure.h"
#include "app/core/async/detached.h"
#include "app/core/platform/paths.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/browser/browser_widgets.h"
#include "app/features/browser/project_preview.h"
#include "app/features/browser/sidebar_folder.h"
#include "app/features/chat/view/file_changes_card.h"
#include "app/features/chat/view/file_changes_model.h"
#include "app/features/chat/view/file_changes_preview.h"
#include "app/features/projects/project_files.h"
#include "app/session/conversation_history.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex::browser {

namespace {

// A missing client, a missing preference or a non-string value all give none, which is then passed
// on unchanged to the project folder calls.
std::optional<QString> workspacePreference(ApiClient* api) {
  if (!api) return std::nullopt;
  const auto stored = api->preference(QStringLiteral("workspace"));
  if (stored && stored->is_string()) return QString::fromStdString(stored->get<std::string>());
  return std::nullopt;
}

// The style provider is called with the widget as context, so the colours follow the theme's
// current scheme rather than being fixed at creation.
StyledButton* homeRow(const QString& label, const QString& icon, QWidget* parent) {
  auto* row = new StyledButton(parent);
  row->setText(label);
  row->setAccessibleName(label);
  row->setIconName(icon, 19);
  row->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row->setMinimumHeight(56);
  row->setStyleProvider([](const QWidget* context) {
    const ColorScheme& scheme = AppTheme::of(context).colorScheme;
    ButtonStyle style;
    style.padding = QMarginsF(12, 0, 12, 0);
    style.minimumSize = QSizeF(0, 56);
    style.foreground = constantColor(scheme.onSurface());
    style.overlay = HalvexStyle::hoverOverlay(scheme);
    return style;
  });
  return row;
}

// The colour is read from the parent's theme once, at creation.
QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, AppTheme::of(parent).colorScheme.outlineVariant());
  line->setPalette(palette);
  return line;
}

}  // namespace

// A function-local static: one slot shared by every pane in the process, created empty on first
// use and filled by the chat area.
RightPanePages::SideChatSlot& RightPanePages::sideChat() {
  static SideChatSlot slot;
  return slot;
}

// Also one static for the whole process; while it is empty, previewable files open outside the app
// like any other file.
std::function<void(const QString&)>& RightPanePages::openPreview() {
  static std::function<void(const QString&)> open;
  return open;
}

RightPanePages::RightPanePages(WorkspaceScreenState& screen, QWidget* parent) : QWidget(parent), screen_(screen) {
  setObjectName(QStringLiteral("rightPanePages"));
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(4);
  back_ = toolbarButton(QStringLiteral("返回右侧栏"), QStringLiteral("chevron-left"), header);
  title_ = new QLabel(header);
  title_->setTextFormat(Qt::PlainText);
  title_->setMinimumWidth(0);
  // With the Ignored policy a long title never widens the header; the label may shrink to zero
  // width instead.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  close_ = toolbarButton(QStringLiteral("收起右侧栏"), QStringLiteral("panel-right-close"), header);
  row->addWidget(back_);
  row->addWidget(title_, 1);
  row->addWidget(close_);
  column->addWidget(header);
  body_ = new QWidget(this);
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(body_, 1);

  connect(back_, &QAbstractButton::clicked, this, &RightPanePages::back);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    screen_.rightPaneOpen = false;
    screen_.notifyChanged();
  });
  connect(&screen_, &WorkspaceScreenState::changed, this, &RightPanePages::rebuild);
  // Builds the first page at once, since nothing else calls rebuild until the screen state
  // changes.
  rebuild();
}

// On a change set, back returns to the change list by dropping changeView_; from any other page it
// returns home. If the changed signal has already rebuilt the body, the explicit rebuild finds the
// same page and key and stops early.
void RightPanePages::back() {
  if (changeView_ && shownPage_ == QLatin1String("changeSet")) {
    changeView_.reset();
  } else {
    screen_.sidebarView = SidebarView::Home;
  }
  screen_.notifyChanged();
  rebuild();
}

QString RightPanePages::title() const { return title_->text(); }

// The checks run in order side chat, folder, changes; any other view, including Home and Browser,
// falls through to the home list. A folder or change set recorded for another conversation is
// passed over, so the pane shows home or the change list instead.
void RightPanePages::rebuild() {
  const QString conversation = screen_.visibleConversationId();
  QString page = QStringLiteral("home");
  QString key;
  QString title;
  const SideChatSlot& sideChat = RightPanePages::sideChat();
  // Both slot functions must be set and has must answer yes; otherwise the Chat view shows the
  // home list.
  if (screen_.sidebarView == SidebarView::Chat && sideChat.has && sideChat.build && sideChat.has(screen_)) {
    page = QStringLiteral("sideChat");
    key = conversation;
    title = QStringLiteral("侧边聊天");
  } else if (screen_.sidebarView == SidebarView::Folder && folderRoot_ && folderConversation_ == conversation) {
    page = QStringLiteral("folder");
    key = *folderRoot_;
    title = QStringLiteral("查看文件夹");
  } else if (screen_.sidebarView == SidebarView::Changes) {
    if (changeView_ && changeView_->conversationId == conversation) {
      page = QStringLiteral("changeSet");
      // The key joins address and file with a newline (an empty file for the whole set), so
      // picking another file of the same set still rebuilds.
      key = changeView_->address + QLatin1Char('\n') + changeView_->file.value_or(QString());
      title = changeView_->file.value_or(QStringLiteral("文件变更"));
    } else {
      page = QStringLiteral("changes");
      // The message count in the key rebuilds the list when messages arrive: conversation "c1"
      // with 12 messages has the key "c1\n12", and a 13th message makes it "c1\n13".
      key = conversation + QLatin1Char('\n') + QString::number(screen_.visibleMessageCount());
      title = QStringLiteral("查看变更");
    }
  }
  // The home list names the side chat once the visible conversation has one.
  if (page == QLatin1String("home") && sideChat.has && sideChat.has(screen_)) key = QStringLiteral("sideChat");
  // The header is updated on every call, even when the body below stays as it is.
  back_->setVisible(page != QLatin1String("home"));
  back_->setToolTip(page == QLatin1String("changeSet") ? QStringLiteral("返回变更列表") : QStringLiteral("返回右侧栏"));
  title_->setText(title);
  // Returning early keeps the shown widget and its state, such as scroll position or loaded
  // content, when nothing that selects the page changed.
  if (page == shownPage_ && key == shownKey_) return;
  shownPage_ = page;
  shownKey_ = key;
  while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
    // deleteLater rather than delete: rebuild can run inside the clicked handler of a row in this
    // body, since home rows set state and notify, so that row has to outlive the call.
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  QWidget* content = nullptr;
  if (page == QLatin1String("sideChat")) {
    content = sideChat.build(screen_, body_);
  } else if (page == QLatin1String("folder")) {
    const QString root = *folderRoot_;
    // Previewable files go to the browser when the hook is set; other files, or previewable ones
    // without a hook, go to the desktop's default application, and a failed open shows a notice.
    content = new SidebarFolder(root, [this](const QString& file) {
      if (previewTypeForFile(file) && openPreview()) {
        openPreview()(file);
      } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
        AppNotice::show(this, QStringLiteral("文件操作失败，请确认项目目录和文件仍然存在"));
      }
    }, body_);
  } else if (page == QLatin1String("changeSet")) {
    // The changes are the ones already read for a tool step, or none so that the preview loads
    // them from the address.
    auto* preview = new FileChangesPreview(screen_.api(), changeView_->address, changeView_->changes, body_);
    content = preview;
  } else if (page == QLatin1String("changes")) {
    content = changesList();
  }
  // Also covers a side chat builder that returns null.
  if (!content) content = homeList();
  bodyLayout_->addWidget(content);
}

QWidget* RightPanePages::homeList() {
  auto* list = new QWidget(body_);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Each row is followed by a divider; the clicked action runs in this pane's context, so it stops
  // when the pane is destroyed.
  const auto add = [&](const QString& label, const QString& icon, std::function<void()> action) {
    StyledButton* row = homeRow(label, icon, list);
    connect(row, &QAbstractButton::clicked, this, std::move(action));
    column->addWidget(row);
    column->addWidget(divider(list));
  };
  add(QStringLiteral("打开浏览器"), QStringLiteral("globe"), [this] {
    screen_.sidebarView = SidebarView::Browser;
    screen_.rightPaneBuilt = true;
    screen_.rightPaneOpen = true;
    screen_.notifyChanged();
  });
  const SideChatSlot& sideChat = RightPanePages::sideChat();
  if (sideChat.has && sideChat.has(screen_)) {
    add(QStringLiteral("侧边聊天"), QStringLiteral("message-square"), [this] {
      screen_.sidebarView = SidebarView::Chat;
      screen_.notifyChanged();
    });
  }
  // Folder and terminal start the coroutine detached; the label passed along describes the action.
  add(QStringLiteral("查看文件夹"), QStringLiteral("folder"),
      [this] { startDetached(openSidebarDirectory(false), QStringLiteral("open the project folder")); });
  add(QStringLiteral("查看变更"), QStringLiteral("file-diff"), [this] {
    // Clearing the change set makes "查看变更" always open the change list, not a set opened earlier.
    changeView_.reset();
    screen_.sidebarView = SidebarView::Changes;
    screen_.notifyChanged();
  });
  add(QStringLiteral("打开终端"), QStringLiteral("square-terminal"),
      [this] { startDetached(openSidebarDirectory(true), QStringLiteral("open a terminal")); });
  column->addStretch(1);
  return list;
}

// Walks the history from newest to oldest, so the newest change card is on top; only object
// messages with a non-empty file_changes array and an id get a card.
QWidget* RightPanePages::changesList() {
  WorkspaceState* state = screen_.workspaceState();
  std::vector<Json> changed;
  if (state) {
    const std::vector<Json>& messages = state->history().messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      const Json& message = *it;
      if (!message.is_object()) continue;
      const Json files = message.value("file_changes", Json());
      if (files.is_array() && !files.empty() && message.contains("id")) changed.push_back(message);
    }
  }
  // Without an API client no card is built either, and the empty message is shown.
  if (changed.empty() || !screen_.api()) return centredMessage(QStringLiteral("当前任务暂无文件变更"), body_);
  auto* scroll = new QScrollArea(body_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* list = new QWidget(scroll);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(12);
  const QString conversation = screen_.visibleConversationId();
  for (const Json& message : changed) {
    // A string id is used as is; any other id uses its JSON text, so the number 42 becomes "42".
    const QString id = message["id"].is_string() ? QString::fromStdString(message["id"].get<std::string>())
                                                 : QString::fromStdString(message["id"].dump());
    FileChangesCardInputs inputs;
    inputs.changesAddress = fileChangesAddress(conversation, id);
    const auto text = [&message](const char* key) {
      const Json value = message.value(key, Json());
      return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
    };
    inputs.changeState = text("change_state");
    inputs.changeDetail = text("change_detail");
    inputs.fileChanges = fileChangeEntries(message["file_changes"]);
    // Only the exact state "completed" counts; a missing or non-string state gives an empty string
    // and false.
    inputs.completed = text("desktop_action_state") == QLatin1String("completed");
    // The card may call back after the pane is gone; the QPointer makes that call do nothing.
    inputs.previewAction = [self = QPointer<RightPanePages>(this)](const QString& address, const std::optional<QString>& file) {
      if (self) self->showChanges(address, file);
    };
    column->addWidget(new FileChangesCard(screen_.api(), std::move(inputs), list));
  }
  column->addStretch(1);
  scroll->setWidget(list);
  return scroll;
}

// The address is a URL with the scheme "step" and the step id as path: step "s7" gives "step:s7".
void RightPanePages::showStepChanges(const QString& path, const QString& stepId, Json changes) {
  QUrl address;
  address.setScheme(QStringLiteral("step"));
  address.setPath(stepId);
  showChanges(address.toString(), path, std::move(changes));
}

void RightPanePages::showChanges(const QString& address, std::optional<QString> file, std::optional<Json> changes) {
  // The conversation is recorded at call time, so rebuild shows this set only while that
  // conversation stays visible.
  changeView_ = ChangeView{std::move(file), address, screen_.visibleConversationId(), std::move(changes)};
  screen_.sidebarView = SidebarView::Changes;
  screen_.rightPaneBuilt = true;
  screen_.rightPaneOpen = true;
  // Opening a change set always leaves the pane opened and built but not expanded.
  screen_.rightPaneExpanded = false;
  screen_.notifyChanged();
}

// The conversation and user are captured before any wait; current() is tested after each await or
// dialog, and when the pane was closed or switched to another conversation or user the coroutine
// stops without showing anything.
QCoro::Task<> RightPanePages::openSidebarDirectory(bool terminal) {
  QPointer<RightPanePages> self(this);
  const QString conversation = screen_.visibleConversationId();
  const QString user = screen_.userId();
  const auto current = [self, conversation, user] {
    return self && self->screen_.rightPaneOpen && self->screen_.visibleConversationId() == conversation &&
           self->screen_.userId() == user;
  };
  try {
    WorkspaceState* state = screen_.workspaceState();
    std::optional<QString> folder = state ? state->projectRootFor(conversation) : std::nullopt;
    const QString profile = paths::userProfile();
    // A default folder is created only when the conversation has no project root, has an id and a
    // user profile path exists; otherwise the user picks a folder.
    if (!folder && !conversation.isEmpty() && !profile.isEmpty()) {
      const std::optional<QString> workspace = workspacePreference(screen_.api());
      auto creating = projects::ProjectFiles::createDefaultRoot(profile, conversation, workspace);
      co_await std::move(creating);
      if (!current()) co_return;
      folder = projects::ProjectFiles::defaultRoot(profile, conversation, workspace);
    }
    if (!folder) {
      // The dialog blocks until closed; cancelling gives an empty string and stops here.
      const QString chosen = QFileDialog::getExistingDirectory(window(), QString());
      if (!current() || chosen.isEmpty()) co_return;
      folder = chosen;
    }
    // Both a chosen and a stored folder may have gone since; the LocalFailure's message is shown
    // below.
    if (!QFileInfo(*folder).isDir()) throw LocalFailure(QStringLiteral("任务文件夹不存在"));
    if (terminal) {
      // The desktop's terminal in the folder, started on its own: the Linux form of a PowerShell
      // window; the folder is its working directory, never part of a command line.
      if (!QProcess::startDetached(QStringLiteral("x-terminal-emulator"), {}, *folder)) {
        throw std::runtime_error("no terminal could be started");
      }
      co_return;
    }
    // Only this pair lets rebuild show the folder page, and only while this conversation is
    // visible.
    folderRoot_ = *folder;
    folderConversation_ = conversation;
    screen_.sidebarView = SidebarView::Folder;
    screen_.notifyChanged();
  } catch (const LocalFailure& failure) {
    if (current()) AppNotice::show(self, failure.message());
  } catch (const std::exception&) {
    if (current()) AppNotice::show(self, terminal ? QStringLiteral("无法打开终端") : QStringLiteral("无法打开文件夹"));
  }
}

}  // namespace halvex::browser
