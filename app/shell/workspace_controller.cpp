/*
 * The screen state behind one workspace window. It creates the WorkspaceState, the TurnEngine and
 * the update helper, then fills in the state's hooks that need the window: sign-in, notices, name
 * prompts, the task search page and the local skill descriptions. It also installs desktop runs,
 * project materials and reply answers. Views read the getters, which forward to the state or the
 * turn engine, and re-read them on notifyChanged. Start-up waits one event-loop turn and runs only
 * once, and many coroutines check a QPointer after each await because the window may close
 * meanwhile.
 */
#include "app/shell/workspace_controller.h"

#include <QApplication>
#include <QPointer>

#include <QTimer>
#include <algorithm>
#include <utility>

#include "app/core/async/detached.h"
#include "app/core/platform/secure_store.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/dialog_barrier.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/account/feedback_dialog.h"
#include "app/features/account/login_dialog.h"
#include "app/features/account/personal_profile_dialog.h"
#include "app/features/account/profile_editor.h"
#include "app/features/account/logout_dialog.h"
#include "app/features/account/welcome_page.h"
#include "app/features/chat/view/chat_reply_actions.h"
#include "app/features/chat/selection_chat_panel.h"
#include "app/features/chat/view/chat_view.h"
#include "app/features/runs/desktop_runs.h"
#include "app/features/runs/input_mode_dialog.h"
#include "app/features/runs/remote_device.h"
#include "app/features/runs/run_dialogs.h"
#include "app/features/composer/composer_view.h"
#include "app/features/composer/name_dialog.h"
#include "app/features/materials/materials_page.h"
#include "app/features/settings/settings_dialog.h"
#include "app/features/updates/client_updates.h"
#include "app/features/skills/skill_library.h"
#include "app/shell/conversation_heading.h"
#include "app/shell/workspace_home.h"
#include "app/shell/workspace_updates.h"
#include "app/session/workspace_host.h"
#include "app/shell/workspace_menu.h"
#include "app/features/browser/browser_area.h"
#include "app/features/workspace_pages.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_operations.h"
#include "app/session/conversation_list.h"
#include "app/session/reply_answers.h"
#include "app/session/selection_chat.h"
#include "app/session/skill_installations.h"
#include "app/session/task_groups.h"
#include "app/shell/sidebar/recent_task_search_page.h"
#include "app/shell/sidebar/workspace_sidebar.h"
#include "app/shell/workspace_window.h"

namespace halvex {

namespace {

// A plain coroutine: the host's handler may outlive the controller it asks.
QCoro::Task<bool> trayActionOf(QPointer<WorkspaceController> controller, QString action) {
  if (!controller) co_return true;  // the window is going; nothing to do, nothing failed
  auto handling = controller->trayAction(std::move(action));
  const bool handled = co_await std::move(handling);
  co_return handled;
}

}  // namespace

// A missing sign-in function falls back to the login dialog, so signIn_ is never empty after
// construction.
WorkspaceController::WorkspaceController(const HomeRequest& request, WorkspaceControllerParts parts, QObject* parent)
    : WorkspaceScreenState(parent), request_(request), host_(std::move(parts.host)), signIn_(std::move(parts.signIn)) {
  // The secure store reaches the API client only when both the store and the API client are
  // present.
  if (parts.store && request_.api) request_.api->setSecureStore(std::move(parts.store));
  if (!signIn_) signIn_ = [](ApiClient* api, QWidget* window) { return LoginDialog::signIn(api, window); };
  // The state is created first because the turn engine, the update helper and every hook below
  // refer to it.
  state_ = new WorkspaceState(request_.api, request_.conversationId, request_.updates, host_.get(),
                              std::move(parts.timers), this);
  turns_ = std::make_unique<TurnEngine>(*state_, *this);
  // The window and the idle test are given as lambdas and read at check time, because the window
  // does not exist yet during construction.
  updates_ = new WorkspaceUpdates({.updates = request_.updates,
                                   .state = state_,
                                   .window = [this]() -> QWidget* { return window(); },
                                   .isIdle = [this] { return updateIdle(); }},
                                  this);
  connect(updates_, &WorkspaceUpdates::changed, this, [this] { notifyChanged(); });
  // The update timer runs only with the update object; the first check follows the first frame.
  state_->setUpdateCheck([this] { return updates_->checkForUpdate(false); });
  // installDesktopRuns and installReplyAnswers both use turns_, so they run after the turn engine
  // exists.
  installDesktopRuns();
  installProjectMaterials(*state_, [this]() -> QWidget* { return window(); });
  installReplyAnswers();
  turns_->setInstalledSkills(&state_->skills());
  // The routing lines of this computer's skill library, sent with each local turn.
  state_->skills().localSkillDescriptions = []() -> QCoro::Task<Json> {
    const skills::SkillLibrary library = skills::SkillLibrary::local();
    auto reading = library.routingDescriptions();
    const QStringList lines = co_await std::move(reading);
    Json list = Json::array();
    for (const QString& line : lines) list.push_back(line.toStdString());
    co_return list;
  };
  state_->skills().showInstalled = [this](const QString& name) {
    if (QWidget* shownIn = window()) AppNotice::showInstalled(shownIn, name);
  };

  WorkspaceScreens screens;
  screens.showLogin = [this]() -> QCoro::Task<bool> {
    const bool signedIn = co_await signIn_(state_->api(), window());
    co_return signedIn;
  };
  screens.showNotice = [this](const QString& message) {
    if (QWidget* shownIn = window()) AppNotice::show(shownIn, message);
  };
  state_->setScreens(std::move(screens));
  // A group's name (and, for a new group, its folder) is asked in the name dialog.
  state_->groups().prompts.askName = [this](QString title, QString hint, int maxLength, QString initial,
                                            std::vector<QString> taken,
                                            bool offerFolder) -> QCoro::Task<std::optional<TaskGroupPrompts::Name>> {
    // The window is held through a QPointer so that the folder chooser, which may run while the
    // dialog is open, does not reach a window that has already closed.
    QPointer<QWidget> shownIn = window();
    NameDialog::Options options{std::move(title), std::move(hint), std::move(initial), maxLength, std::move(taken), {}};
    // The folder button is offered only when offerFolder is set; otherwise pickFolder stays empty.
    if (offerFolder) {
      options.pickFolder = [shownIn]() -> QCoro::Task<std::optional<QString>> {
        auto chosen = chooseDirectory(shownIn, QStringLiteral("关联文件夹"));
        co_return co_await std::move(chosen);
      };
    }
    auto asked = NameDialog::ask(std::move(options), shownIn);
    const auto answer = co_await std::move(asked);
    // A cancelled dialog gives nullopt, which means no name.
    if (!answer) co_return std::nullopt;
    co_return TaskGroupPrompts::Name{answer->name, answer->folder};
  };
  // The sidebar's drawer form searches its tasks on a page over the window.
  state_->conversations().showSearch = [this](const std::vector<Json>& tasks) {
    return RecentTaskSearchPage::choose(window(), tasks);
  };

  // The search belongs to one conversation: showing another closes it, whichever way it came
  // (a created conversation becomes visible through the engine's change).
  connect(state_, &WorkspaceState::changed, this, &WorkspaceController::closeSearchOfOtherConversation);
  connect(turns_.get(), &TurnEngine::changed, this, &WorkspaceController::closeSearchOfOtherConversation);
  // The window's views listen to this screen state alone.
  followChanges(*state_, turns_.get());
  // The callback is also called once with the stored size, so the window's scale matches it before
  // any change.
  if (request_.chatFontSizeChanged) {
    connect(state_, &WorkspaceState::chatFontSizeChanged, this, [scale = request_.chatFontSizeChanged](int size) {
      scale(size);
    });
    request_.chatFontSizeChanged(state_->chatFontSize);
  }
  connect(state_, &WorkspaceState::scrollToLatestRequested, this, [this](bool force) { scrollToLatest(force); });
  // The tray's entries reach the window that the host shows.
  if (host_) {
    // The handlers check self on each call because the host keeps them; the destructor clears them
    // as well.
    QPointer<WorkspaceController> self(this);
    host_->setTrayActionHandler([self](QString action) { return trayActionOf(self, std::move(action)); });
    // Text dropped on the window goes to the composer's selection, or says it is too long; the
    // chat view knows whether the point lies on the composer box.
    host_->setDropTextHandler([self](const QString& text, double x, double y, bool overflow) {
      QWidget* shownIn = self ? self->window() : nullptr;
      ChatView* chat = shownIn ? shownIn->findChild<ChatView*>() : nullptr;
      if (!chat || !chat->actions()) return;
      // The host's coordinates are divided by the window's device pixel ratio; a drop at (300,
      // 200) with ratio 2 lands at (150, 100).
      const qreal ratio = shownIn->window()->devicePixelRatioF();
      chat->actions()->dropSelection(text, QPointF(x / ratio, y / ratio), overflow);
    });
  }

  // The window is made after its state; the start waits until it exists.
  QTimer::singleShot(0, this, [this] { startDetached(started(), QStringLiteral("workspace start-up")); });
}

// Without an API client this returns at once, and runPrompts_, desktopRuns_ and remoteDevice_ stay
// null; chooseDesktopInputMode checks desktopRuns_ for this reason. Every entry of the
// RunWorkspace reads the state or the turns when it is called, not when it is installed.
void WorkspaceController::installDesktopRuns() {
  if (!request_.api) return;
  runPrompts_ = std::make_unique<runs::RunDialogs>(*request_.api, [this]() -> QWidget* { return window(); });
  runs::RunWorkspace workspace;
  workspace.isShown = [this] { return state_->isMounted(); };
  workspace.visibleConversation = [this] { return state_->visibleConversation; };
  // A turn counts as active only if it is found in the engine's current list of active turns.
  workspace.isActive = [this](const TurnHandle& turn) {
    const auto& active = turns_->activeTurns();
    return std::find(active.begin(), active.end(), turn) != active.end();
  };
  workspace.refresh = [this](const TurnHandle& turn) { turns_->refreshVisibleTurn(turn); };
  workspace.waitForChat = [this](TurnHandle turn) { return turns_->waitForChat(std::move(turn)); };
  workspace.projectRootFor = [this](const QString& conversationId) { return state_->projectRootFor(conversationId); };
  workspace.rememberProjectRoot = [this](const QString& conversationId, const QString& folder) {
    state_->projectFolders[conversationId] = folder;
    // A folder a run chose or created puts the conversation into that folder's group.
    startDetached(state_->groups().groupProjectTask(conversationId, folder), QStringLiteral("project folder group"));
  };
  workspace.host = host_.get();
  workspace.reloadLocalSkills = [this] {
    startDetached(state_->skills().refreshLocalSkillDescriptions(), QStringLiteral("local skill descriptions"));
  };
  workspace.newConversationFullAccess = [this] { return state_->newTaskFullAccess; };
  workspace.remoteFullAccess = [this](const QString& conversationId) {
    // Full access for a remote conversation means its id is in the state's remoteDesktopAccess
    // set.
    return state_->remoteDesktopAccess.count(conversationId) > 0;
  };
  workspace.accountId = [this] { return state_->userId; };
  workspace.taskGroupName = [this](const QString& conversationId) { return state_->groups().taskGroupName(conversationId); };
  workspace.startMaterialSync = [this] { state_->startMaterialSync(); };
  workspace.showSidebarBrowser = [this] { return browser::showSidebarBrowser(*this); };
  // The run dialogs are passed by reference, so they are created before the runs that use them.
  desktopRuns_ = std::make_unique<runs::DesktopRuns>(*request_.api, std::move(workspace), *runPrompts_);
  turns_->setDesktopActions(desktopRuns_.get());
  // The signed-in window is a desktop device of the account: its timers beat, sync and poll.
  remoteDevice_ = std::make_unique<runs::RemoteDevice>(*state_, *turns_, *desktopRuns_);
  state_->setDeviceWork(remoteDevice_->work());
}

namespace {
// A task that is already finished, returned when the answers object is gone so that callers always
// get something to await.
QCoro::Task<> nothingToDo() { co_return; }
}  // namespace

void WorkspaceController::installReplyAnswers() {
  replyAnswers_ = std::make_unique<ReplyAnswers>(*state_, *turns_);
  // The chat view's skill-request buttons and suggested answers speak to this window's answers.
  ChatPaneLinks& links = ChatPaneLinks::registered();
  QPointer<ReplyAnswers> answers = replyAnswers_.get();
  // Plain functions handing out the task: a coroutine lambda would live in the button that
  // started it, which a repaint may destroy while the answer is on its way.
  links.decideSkillUse = [answers](QString messageId, bool allow) {
    return answers ? answers->decideSkillUse(std::move(messageId), allow) : nothingToDo();
  };
  links.submitClarification = [answers](Json message, QString option) {
    return answers ? answers->submitClarification(std::move(message), std::move(option)) : nothingToDo();
  };
  links.editClarification = [answers] {
    if (answers) answers->editClarification();
  };
  // "在侧边聊天中提问": the passage becomes the quote of the conversation's side chat, made on
  // first use; the side chat goes with its conversation.
  QPointer<WorkspaceState> sideState = state_;
  links.quoteInSideChat = [sideState](const QString& conversationId, const QString& text) {
    if (sideState) SideChats::of(*sideState).chatFor(conversationId).select(text);
  };
  // The connection's context is state_, so it ends with the state. Removing a conversation also
  // drops that conversation's side chat.
  connect(&ConversationOperations::of(*state_), &ConversationOperations::conversationRemoved, state_,
          [sideState](const QString& conversationId) {
            if (sideState) SideChats::of(*sideState).remove(conversationId);
          });
  // A reply's "提交反馈" opens the feedback form over this window.
  QPointer<WorkspaceController> self(this);
  // If the controller is gone, the feedback form opens with no window and no API client.
  links.openFeedback = [self] { return FeedbackDialog::open(self ? self->window() : nullptr, self ? self->api() : nullptr); };
}

WorkspaceController::~WorkspaceController() {
  // The host may call again after the window went: nobody here answers it any more.
  if (host_) {
    host_->setTrayActionHandler({});
    host_->setDropTextHandler({});
  }
  // The window is going away with the controller: ending the turns must not repaint it.
  disconnect(turns_.get(), nullptr, this, nullptr);
  // The state is disposed and its device work cleared before the remote device, which holds the
  // state and the turns by reference, is destroyed.
  state_->dispose();
  state_->setDeviceWork({});
  remoteDevice_.reset();
  // The engine stops pointing at desktopRuns_, which is destroyed only after this body returns.
  turns_->setDesktopActions(nullptr);
  // Ends the turns while the state is still there to be told.
  turns_->cancelTurns();
  turns_.reset();
}

// The first call creates the shared task from startOnce, and every call awaits that same task, so
// start-up runs once however many callers ask. The copy in done keeps the task alive while it is
// awaited.
QCoro::Task<> WorkspaceController::started() {
  if (!started_.isValid()) started_ = SharedTask<void>(startOnce());
  auto done = started_;
  co_await done.result();
}

QCoro::Task<> WorkspaceController::startOnce() {
  QPointer<WorkspaceController> self(this);
  // The automatic update check runs one event-loop turn later, and only if the state is still
  // mounted then.
  state_->start();
  if (request_.updates) {
    QTimer::singleShot(0, this, [this] {
      if (state_->isMounted()) startDetached(updates_->checkForUpdate(false), QStringLiteral("automatic update check"));
    });
  }
  auto startup = state_->startupDone();
  co_await std::move(startup);
  // The controller or its window may have gone while the start-up was awaited.
  if (!self || !state_->isMounted()) co_return;
  // Without a stored sign-in the window offers the sign-in straight away.
  if (state_->api() && state_->api()->token().isEmpty()) {
    auto signedIn = state_->ensureAuthenticated();
    co_await std::move(signedIn);
  }
}

ApiClient* WorkspaceController::api() const { return state_->api(); }
bool WorkspaceController::operationRunning() const { return state_->performing; }
bool WorkspaceController::readingFiles() const { return state_->isReadingFiles(); }
bool WorkspaceController::restoring() const { return state_->starting; }
bool WorkspaceController::streaming() const { return turns_->streaming(); }
QString WorkspaceController::errorLine() const { return state_->errorLine(); }
QString WorkspaceController::visibleConversationId() const { return state_->visibleConversation; }
QString WorkspaceController::userId() const { return state_->userId; }
// Counts only the messages loaded into the history so far.
int WorkspaceController::visibleMessageCount() const { return static_cast<int>(state_->history().messages().size()); }

// A conversation whose id is not yet in the conversation list, such as a fresh draft, shows no
// heading.
bool WorkspaceController::showsConversationHeading() const {
  const QString& id = state_->visibleConversation;
  return !id.isEmpty() && state_->conversations().find(id) != nullptr;
}

QCoro::Task<> WorkspaceController::perform(std::function<QCoro::Task<>()> action) {
  auto run = state_->perform(std::move(action));
  co_await std::move(run);
}

// Converts the state's vector of rows into a JSON array; an empty page gives an empty array.
QCoro::Task<Json> WorkspaceController::historyPage(QString conversationId) {
  auto load = state_->historyPage(std::move(conversationId));
  auto page = co_await std::move(load);
  Json rows = Json::array();
  for (auto& row : page) rows.push_back(std::move(row));
  co_return rows;
}

// Anything other than an array counts as an empty history. Switching conversations also closes a
// search that belongs to another conversation.
void WorkspaceController::switchDraft(const QString& conversationId, const Json& history) {
  std::vector<Json> rows;
  if (history.is_array()) rows.assign(history.begin(), history.end());
  state_->switchDraft(conversationId, rows);
  closeSearchOfOtherConversation();
}

// An open search belongs to searchConversation_; once another conversation is visible, the search
// is reset.
void WorkspaceController::closeSearchOfOtherConversation() {
  if (searchOpen && state_->visibleConversation != searchConversation_) resetConversationSearch();
}

void WorkspaceController::installHistory(const Json& rows) {
  std::vector<Json> history;
  if (rows.is_array()) history.assign(rows.begin(), rows.end());
  state_->installHistory(std::move(history));
  notifyChanged();
}

// The taskbar badge is cleared only when no unread task remains in the whole list.
void WorkspaceController::markVisibleTaskRead() {
  ConversationList& conversations = state_->conversations();
  conversations.markRead(state_->visibleConversation);
  if (host_ && conversations.unreadTasks().empty()) host_->clearTaskbarBadge();
}

// There are no hits while the search is closed or the query is empty. The pending turn and the
// streaming flag are passed along so the hits can cover the reply still coming in.
std::vector<std::pair<int, int>> WorkspaceController::conversationHits() const {
  if (!searchOpen || searchQuery_.isEmpty()) return {};
  const TurnHandle pending = turns_->pending();
  return halvex::conversationHits(state_->history().messages(), pending.get(), streaming(), searchQuery_);
}

int WorkspaceController::searchHitCount() const { return static_cast<int>(conversationHits().size()); }

// Keeps the stored index inside the current hits: an index of 5 with 3 hits gives 2, and with no
// hits it gives 0.
int WorkspaceController::searchHit() const { return std::clamp(searchHit_, 0, std::max(searchHitCount() - 1, 0)); }

void WorkspaceController::moveSearch(int step, std::optional<QString> query) {
  if (query) searchQuery_ = query->trimmed();
  const int count = static_cast<int>(conversationHits().size());
  // A changed text starts at the first hit; a step wraps around both ends.
  searchHit_ = count == 0 || query ? 0 : ((searchHit_ + step) % count + count) % count;
  // The generation goes up on every move and reset, even when the index stays the same.
  ++searchGeneration_;
  // The reader goes to the hit: the list stops following the newest reply.
  if (count > 0) followLatest = false;
  notifyChanged();
}

void WorkspaceController::resetConversationSearch() {
  searchOpen = false;
  searchQuery_.clear();
  searchHit_ = 0;
  ++searchGeneration_;
  notifyChanged();
}

// Opening the search ties it to the visible conversation and starts loading the whole history in
// the background. Closing it clears the query and the hit.
void WorkspaceController::toggleHistorySearch() {
  if (searchOpen) {
    resetConversationSearch();
    return;
  }
  searchOpen = true;
  searchConversation_ = state_->visibleConversation;
  notifyChanged();
  startDetached(searchWholeConversation(), QStringLiteral("whole conversation for the search"));
}

QCoro::Task<> WorkspaceController::searchWholeConversation() {
  QPointer<WorkspaceController> self(this);
  const QString conversation = state_->visibleConversation;
  // The predicate tells the loader whether the search it serves is still open on the same
  // conversation.
  auto load = state_->history().loadWholeHistory(
      [self, conversation] { return self && self->searchOpen && self->searchConversation_ == conversation; });
  const bool loaded = co_await std::move(load);
  if (!self) co_return;
  // If loading fails, the search stays open but covers only the messages already loaded.
  if (!loaded) {
    self->state_->showNotice(QStringLiteral("较早消息未能载入，当前仅搜索已加载的记录"));
    co_return;
  }
  // The current hit is found again in the complete history.
  if (self->searchOpen && !self->searchQuery_.isEmpty()) self->moveSearch(0, std::nullopt);
}

void WorkspaceController::newConversation() { state_->newConversation(); }

namespace {

// Plain coroutines, not capturing lambdas: the settings call them after their own copies moved.
QCoro::Task<> storeChatFontSizeIn(QPointer<WorkspaceState> state, int size) {
  if (state) co_await state->storeChatFontSize(size);
}

QCoro::Task<bool> ensureAuthenticatedIn(QPointer<WorkspaceState> state) {
  if (!state) co_return false;
  const bool signedIn = co_await state->ensureAuthenticated();
  co_return signedIn;
}

}  // namespace

// The settings context is filled from the state's current values. Its callbacks hold the state
// through a QPointer, so they do nothing once the state is gone. While the settings are open,
// settingsOpen_ turns any further call into a no-op.
QCoro::Task<> WorkspaceController::showSettings(QString page, std::optional<QString> purchaseKind) {
  QWidget* shownIn = window();
  // One settings screen a window: the entry points while it is open change nothing.
  if (!shownIn || settingsOpen_) co_return;
  QPointer<WorkspaceController> self(this);
  QPointer<WorkspaceState> state(state_);
  SettingsContext context;
  context.api = state_->api();
  context.host = host_.get();
  context.models = state_->models().catalog();
  // A signed-out window shows the "未登录" plan label instead of the stored plan name.
  context.planName = state_->userId.isEmpty() ? QStringLiteral("未登录") : state_->planName;
  context.creditBalance = state_->creditBalance;
  context.purchaseKind = purchaseKind;
  context.initialPage = page.isEmpty() ? QStringLiteral("通用") : page;
  context.chatFontSize = state_->chatFontSize;
  context.onChatFontSize = [state](int size) { return storeChatFontSizeIn(state, size); };
  context.ensureAuthenticated = [state] { return ensureAuthenticatedIn(state); };
  context.onPlanChanged = [state](const QString& planName, const QString& creditBalance) {
    if (!state) return;
    state->planName = planName;
    state->creditBalance = creditBalance;
    state->startProfileRefresh();
  };
  // Without an update object, the version shown is the built-in constant.
  context.version = installedVersion().value_or(QString::fromLatin1(kBuiltInVersion));
  context.openFeedback = [state](QWidget* context) -> QCoro::Task<bool> {
    return FeedbackDialog::open(context, state ? state->api() : nullptr);
  };
  context.personalization = state_->personalization;
  context.onPersonalizationChanged = [state](const Json& personalization) {
    if (!state) return;
    state->personalization = personalization;
    emit state->changed();
  };
  settingsOpen_ = true;
  co_await showSettingsDialog(shownIn, std::move(context));
  // The flag is cleared only if the controller outlived the dialog.
  if (self) self->settingsOpen_ = false;
}

bool WorkspaceController::isTopPage() const {
  QWidget* shownIn = window();
  if (!shownIn || settingsOpen_ || state_->loginOpen) return false;
  // A dialog or menu of this window stands over the workspace.
  return !hasDialogOver(shownIn) && QApplication::activePopupWidget() == nullptr;
}

QCoro::Task<bool> WorkspaceController::trayAction(QString action) {
  QPointer<WorkspaceController> self(this);
  if (action == QLatin1String("newTask")) {
    // A new task opens in place only when nothing is running, no files are being read and no
    // dialog or popup covers the window.
    if (!state_->performing && !state_->isReadingFiles() && isTopPage()) {
      newConversation();
      emit state_->composerFocusRequested(true);
      co_return true;
    }
    // The task on screen is left as it is: the new task gets a window of its own (a start that
    // fails says so on the error line; the call itself succeeded).
    auto opening = openChatWindow(std::nullopt);
    co_await std::move(opening);
    co_return true;
  }
  // Only newTask, settings and feedback are handled; any other action returns false.
  if (action != QLatin1String("settings") && action != QLatin1String("feedback")) co_return false;
  // A second tray request for an action that is still running returns true without opening
  // anything again.
  if (trayActionsRunning_.contains(action)) co_return true;
  trayActionsRunning_.insert(action);
  // An exception is caught and kept so that the running mark is removed before it is thrown again.
  std::exception_ptr failure;
  try {
    if (action == QLatin1String("settings")) {
      auto settings = showSettings(QStringLiteral("通用"));
      co_await std::move(settings);
    } else {
      QPointer<WorkspaceState> state(state_);
      auto asked = state_->ensureAuthenticated();
      const bool signedIn = co_await std::move(asked);
      // Feedback opens only after a successful sign-in, and only if the controller and the state
      // survived it and the state is still mounted.
      if (signedIn && self && state && state->isMounted()) {
        auto feedback = accountAction(AccountAction::Feedback);
        co_await std::move(feedback);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) self->trayActionsRunning_.erase(action);
  if (failure) std::rethrow_exception(failure);
  co_return true;
}

QCoro::Task<> WorkspaceController::accountAction(AccountAction action) {
  QPointer<WorkspaceController> self(this);
  switch (action) {
    case AccountAction::Settings:
    case AccountAction::Appearance: {
      auto settings = showSettings(action == AccountAction::Settings ? QStringLiteral("通用") : QStringLiteral("外观"));
      co_await std::move(settings);
      break;
    }
    case AccountAction::Announcements:
      // The message centre takes the chat's place; the composer must not keep typing under it.
      if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
      state_->navigation().setAnnouncementsOpen(true);
      notifyChanged();
      break;
    case AccountAction::Feedback: {
      auto form = FeedbackDialog::open(window(), state_->api());
      const bool sent = co_await std::move(form);
      // The confirmation appears only if the form was sent and the window is still mounted.
      if (sent && self && state_->isMounted()) state_->showNotice(QStringLiteral("反馈已提交"));
      break;
    }
    case AccountAction::Updates: {
      auto check = checkForUpdate(true);
      co_await std::move(check);
      break;
    }
    case AccountAction::Logout: {
      auto asked = confirmAccountLogout(window());
      const bool confirmed = co_await std::move(asked);
      // Sign-out happens only after the user confirms it in the dialog.
      if (confirmed && self && state_->isMounted()) {
        auto signOut = state_->logout();
        co_await std::move(signOut);
      }
      break;
    }
  }
}

namespace {

// The profile's edit: an optional picture first, then the editor; its answer becomes the
// workspace's nickname and avatar version unless the account changed meanwhile.
QCoro::Task<bool> editProfileIn(QPointer<WorkspaceState> state, QPointer<QWidget> shownIn, bool pickFirst) {
  // The token is recorded first; a different token after any await means the account changed, and
  // then nothing is written.
  if (!state || !shownIn) co_return false;
  ApiClient* api = state->api();
  const QString token = api ? api->token() : QString();
  std::optional<QString> file;
  if (pickFirst) {
    try {
      file = avatar::pickAvatarFile(shownIn);
    } catch (const std::exception&) {
      if (shownIn) AppNotice::show(shownIn, QStringLiteral("无法打开图片选择器"));
      co_return false;
    }
    // If no picture was chosen, the editor is not opened and the result is false.
    if (!file || !shownIn || !state || !api || api->token() != token) co_return false;
  }
  auto editing = ProfileEditor::open(shownIn, api, state->nickname, file, state->avatarVersion);
  const std::optional<Json> answer = co_await std::move(editing);
  if (!answer || !state || !state->isMounted() || !api || api->token() != token) co_return false;
  const auto nickname = answer->find("nickname");
  // A missing or non-string nickname clears the nickname.
  state->nickname = nickname != answer->end() && nickname->is_string() ? QString::fromStdString(nickname->get<std::string>()) : QString();
  const auto version = answer->find("avatar_version");
  // A string version is taken as it is, and a number as its JSON text (7 gives "7"); anything else
  // clears the avatar version.
  if (version != answer->end() && version->is_string()) state->avatarVersion = QString::fromStdString(version->get<std::string>());
  else if (version != answer->end() && version->is_number()) state->avatarVersion = QString::fromStdString(version->dump());
  else state->avatarVersion.reset();
  emit state->changed();
  co_return true;
}

}  // namespace

QCoro::Task<> WorkspaceController::openPersonalProfile(std::function<void()> afterLogout) {
  QWidget* shownIn = window();
  if (!shownIn) co_return;
  QPointer<WorkspaceController> self(this);
  QPointer<WorkspaceState> state(state_);
  QPointer<PersonalProfileDialog> dialog = new PersonalProfileDialog(shownIn);
  // The dialog deletes itself when closed, which is why every callback checks the QPointer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Rebuilt from the workspace's fields after every change made from it.
  auto rebuild = std::make_shared<std::function<void()>>();
  *rebuild = [self, state, dialog, rebuild = std::weak_ptr<std::function<void()>>(rebuild), afterLogout] {
    if (!self || !state || !dialog) return;
    PersonalProfileFields fields;
    fields.displayName = state->nickname.isEmpty() ? state->destination : state->nickname;
    fields.planName = state->planName;
    fields.destination = state->destination;
    fields.channel = state->channel;
    fields.creditBalance = state->creditBalance;
    fields.api = state->api();
    fields.avatarVersion = state->avatarVersion;
    const auto again = [rebuild] {
      if (auto shown = rebuild.lock()) (*shown)();
    };
    const auto settingsThenRebuild = [self, again](QString kind) {
      if (!self) return;
      // Values are passed as parameters, not captures, so they live in the coroutine frame. The
      // plans page opens with the requested kind, and the dialog is rebuilt afterwards, even if
      // the controller has gone.
      startDetached([](QPointer<WorkspaceController> controller, QString kind, std::function<void()> again) -> QCoro::Task<> {
        if (controller) co_await controller->showSettings(QStringLiteral("套餐与算力"), kind);
        again();
      }(self, kind, again), QStringLiteral("open the plans"));
    };
    fields.onUpgradePlan = [settingsThenRebuild] { settingsThenRebuild(QStringLiteral("plan")); };
    fields.onOpenCredits = [settingsThenRebuild] { settingsThenRebuild(QStringLiteral("credits")); };
    fields.onPhoneChanged = [state, again](const QString& destination) {
      if (!state) return;
      state->destination = destination;
      emit state->changed();
      again();
    };
    fields.onEditProfile = [state, dialog, again](bool pickFirst) {
      startDetached([](QPointer<WorkspaceState> state, QPointer<QWidget> dialog, bool pickFirst,
                       std::function<void()> again) -> QCoro::Task<> {
        // The dialog is refilled only when the edit was actually stored.
        const bool changed = co_await editProfileIn(state, dialog, pickFirst);
        if (changed) again();
      }(state, dialog.data(), pickFirst, again), QStringLiteral("edit the profile"));
    };
    fields.onLogout = [state, afterLogout] {
      startDetached([](QPointer<WorkspaceState> state, std::function<void()> afterLogout) -> QCoro::Task<> {
        if (!state) co_return;
        co_await state->logout();
        // afterLogout runs only if the sign-out really emptied the token and the window is still
        // mounted.
        if (afterLogout && state && state->isMounted() && state->api() && state->api()->token().isEmpty()) afterLogout();
      }(state, afterLogout), QStringLiteral("sign out from the profile"));
    };
    dialog->rebuild(std::move(fields));
  };
  (*rebuild)();
  dialog->open();
  // Completes when the dialog emits finished, whatever its result.
  auto finished = firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  co_await std::move(finished);
}

QCoro::Task<> WorkspaceController::checkForUpdate(bool manual) {
  auto check = updates_->checkForUpdate(manual);
  co_await std::move(check);
}

std::optional<QString> WorkspaceController::installedVersion() const {
  if (!request_.updates) return std::nullopt;
  return request_.updates->version();
}

// While a turn is running or media is awaited, no ready update is offered.
std::optional<QString> WorkspaceController::readyUpdateVersion() const {
  // Offered only while installing would interrupt nothing.
  if (!updateIdle()) return std::nullopt;
  return updates_->readyVersion();
}

bool WorkspaceController::isUpdateInstalling() const { return updates_->isInstalling(); }

void WorkspaceController::installSidebarUpdate() {
  startDetached(updates_->installSidebarUpdate(), QStringLiteral("install the ready update"));
}

// A failed active turn does not block an update, but any active turn that has not failed does. One
// running turn, or one media watch still waiting, gives false.
bool WorkspaceController::updateIdle() const {
  for (const TurnHandle& turn : turns_->activeTurns()) {
    if (!turn->failure) return false;
  }
  return turns_->mediaWatches().waitingCount() == 0;
}

QCoro::Task<> WorkspaceController::openChatWindow(std::optional<QString> conversationId) {
  // Without a window opener, this does nothing.
  if (!request_.openWindow) co_return;
  QPointer<WorkspaceController> self(this);
  try {
    auto open = request_.openWindow(std::move(conversationId));
    co_await std::move(open);
  } catch (const std::exception&) {
    // Whoever asked (the menu, the tray, the welcome page) sees it on the error line.
    if (!self) co_return;
    state_->setErrorLine(QStringLiteral("无法打开新窗口"));
    notifyChanged();
  }
}

QCoro::Task<> WorkspaceController::openBrowserWindow(QString address) {
  auto open = ConversationOperations::of(*state_).openBrowserWindow(std::move(address));
  co_await std::move(open);
}

// The account is recorded before the dialog opens. The preference is written only if the user
// chose a different mode and the same account is still signed in to a mounted window.
QCoro::Task<> WorkspaceController::chooseDesktopInputMode(QString conversationId) {
  QPointer<WorkspaceController> self(this);
  if (!desktopRuns_ || !request_.api || conversationId.isEmpty()) co_return;
  const QString user = state_->userId;
  const bool current = desktopRuns_->systemInputFor(conversationId);
  auto asked = runs::InputModeDialog::ask(current, window());
  const std::optional<bool> choice = co_await std::move(asked);
  const auto sameUser = [self, user] { return self && self->state_->isMounted() && self->state_->userId == user; };
  if (!choice || *choice == current || !sameUser()) co_return;
  try {
    // The preference key combines the account id and the conversation id, so each account keeps
    // its own mode for each conversation.
    auto stored = request_.api->setPreference(runs::DesktopRuns::inputModeKey(request_.api->accountId(), conversationId),
                                              Json(*choice));
    co_await std::move(stored);
  } catch (...) {
    // The change has no message of its own: a failed write leaves the mode and the run as they were.
    co_return;
  }
  if (!sameUser()) co_return;
  // After the write, the account is checked again before the runs observe the conversation afresh.
  desktopRuns_->observeAfresh(conversationId);
  notifyChanged();
}

// Registers the sidebar, chat view, heading, selection chat and composer builders, and the welcome
// page builder. It then returns the home builder, which makes one controller for each request.
HomeBuilder installWorkspace(std::function<WorkspaceControllerParts()> makeParts) {
  installWorkspaceSidebar();
  installChatView();
  registerConversationHeading();
  registerSelectionChat();
  installComposer();
  WorkspacePageBuilders::registered().welcomePage = [](WorkspaceScreenState& state, QWidget* parent) -> QWidget* {
    // The welcome page's menus run the window's own menu commands, so both stay one behaviour.
    QPointer<QWidget> context = parent;
    const auto run = [context](MenuCommand command) {
      return [context, command] {
        if (WorkspaceWindow* window = context ? WorkspaceWindow::of(context) : nullptr) window->runMenuCommand(command);
      };
    };
    // Its about entry opens the settings' about page, where the menu bar's shows a dialog.
    QPointer<WorkspaceScreenState> screen = &state;
    const auto aboutPage = [screen] {
      if (screen) startDetached(screen->showSettings(QStringLiteral("关于")), QStringLiteral("open the about page"));
    };
    return new WelcomePage(WelcomeCaption{.onSettings = run(MenuCommand::Settings),
                                          .onNewWindow = run(MenuCommand::NewWindow),
                                          .onHelp = run(MenuCommand::Help),
                                          .onAbout = aboutPage},
                           parent);
  };
  return workspaceHome([makeParts = std::move(makeParts)](const HomeRequest& request) -> WorkspaceScreenState* {
    // A request without an API client gets no screen state.
    if (!request.api) return nullptr;
    return new WorkspaceController(request, makeParts ? makeParts() : WorkspaceControllerParts{});
  });
}

// Every set of parts gets the system secure store; the channel host is added only when a messenger
// is given.
HomeBuilder installWorkspace(channel::BinaryMessenger* messenger) {
  return installWorkspace([messenger] {
    WorkspaceControllerParts parts;
    parts.store = systemSecureStore();
    if (messenger) parts.host = std::make_unique<ChannelWorkspaceHost>(*messenger);
    return parts;
  });
}

}  // namespace halvex
