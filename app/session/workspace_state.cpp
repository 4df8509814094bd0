/*
 * Builds and runs a window's workspace state: the constructor creates the conversation list,
 * history, composer, model choices, groups and skills and forwards their changes as the one
 * changed signal. start launches the start-up operation inside perform; it restores the stored
 * session and, with a token, refreshes and records the first visit; dispose stops the timers and
 * turns when the window goes. Account-bound work compares tokenGeneration_, advanced on each token
 * change, before applying answers, and mounted_ tells callbacks whether the window still exists.
 * Device work runners, history and draft switching and preference helpers complete it.
 */
#include "app/session/selection_chat.h"
#include "app/session/workspace_state.h"

#include <QDebug>
#include <QGuiApplication>
#include <QUrl>
#include <exception>

#include "app/core/api/api_failure.h"
#include "app/core/async/detached.h"
#include "app/session/completion_notices.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/skill_installations.h"
#include "app/session/task_groups.h"
#include "app/session/workspace_host.h"

namespace halvex {

// Copies a JSON array of objects, an empty array giving an empty list; anything else throws
// ResponseFormatError, e.g. an array holding the number 3 fails at that element.
std::vector<Json> rows(const Json& data) {
  if (!data.is_array()) throw ResponseFormatError("a list was expected");
  std::vector<Json> copied;
  copied.reserve(data.size());
  for (const Json& element : data) {
    if (!element.is_object()) throw ResponseFormatError("a list of objects was expected");
    copied.push_back(element);
  }
  return copied;
}

// The history is built on the conversation list; the composer's and models' callbacks read userId
// and visibleConversation only when called, so they always see the present values.
WorkspaceState::WorkspaceState(ApiClient* api, QString initialConversation, ClientUpdates* updates,
                               WorkspaceHost* host, TimerFactory timers, QObject* parent)
    : QObject(parent),
      api_(api),
      initialConversation_(std::move(initialConversation)),
      updates_(updates),
      host_(host),
      timers_(std::move(timers)),
      conversations_(new ConversationList(this, this)),
      history_(new ConversationHistory(this, conversations_, this)),
      composer_(new ComposerState(
          *api, [this] { return userId; }, [this] { return visibleConversation; },
          [this](const QString& key) {
            // Only the draft the user is looking at is worth a toast; the cache keeps the value.
            if (mounted_ && key == composer_->drafts().draftKey(visibleConversation)) {
              showNotice(QStringLiteral("草稿未能保存到本机"));
            }
          },
          this)),
      models_(new ModelChoices(*api,
                               ModelChoiceContext{[this] { return userId; }, [this] { return visibleConversation; },
                                                  [this] { return mounted_; },
                                                  [this](const QString& message) { showNotice(message); },
                                                  [this] { return composer_->drafts().readDraft(QString()) != nullptr; }},
                               this)),
      groups_(new TaskGroups(*this, this)),
      skills_(new SkillInstallations(*this, this)) {
  connect(models_, &ModelChoices::changed, this, &WorkspaceState::changed);
  connect(groups_, &TaskGroups::changed, this, &WorkspaceState::changed);
  connect(skills_, &SkillInstallations::changed, this, &WorkspaceState::changed);
  composer_->setSkillEnabled([this](const QString& skillId) { return skills_->isSkillEnabled(skillId); });
  loadOfficialSkills = [this] { startDetached(skills_->loadOfficialSkills(), QStringLiteral("skill catalogue")); };
  // A turn waiting to be shown looks again whenever the section or the visible conversation changes.
  navigation_.onSectionChanged([this] {
    if (turns_) turns_->wakeVisibleTurn();
  });
  history_->wakeVisibleTurn = [this] {
    if (turns_) turns_->wakeVisibleTurn();
  };
  groupMenu = new MenuController(this);
  permissionMenu = new MenuController(this);
  // Work that depends on the account compares this generation before it applies its answer.
  connect(api_, &ApiClient::tokenChanged, this, [this] { tokenGeneration_.advance(); });
}

// Calls dispose only when the window was not already disposed.
WorkspaceState::~WorkspaceState() {
  if (mounted_) dispose();
}

void WorkspaceState::start() {
  // Runs once; later calls return at once.
  if (started_) return;
  started_ = true;

  // The resume transition: on the desktop the application becomes active again.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // The previous state is shared by the handler's copies, so only a change into the active state
    // from another state counts, e.g. inactive to active.
    auto lastState = std::make_shared<Qt::ApplicationState>(application->applicationState());
    connect(application, &QGuiApplication::applicationStateChanged, this,
            [this, lastState](Qt::ApplicationState state) {
              const bool resumed = state == Qt::ApplicationActive && *lastState != Qt::ApplicationActive;
              *lastState = state;
              if (resumed && mounted_) onResumed();
            });
  }

  // The periodic check exists only with both an update state and a checker; ticks skip while an
  // update runs or after dispose.
  if (updates_ && updateCheck_) {
    updateTimer_ = timers_(kUpdatePeriod, [this] {
      if (autoUpdateRunning || updateBusy || !mounted_) return;
      startDetached(updateCheck_(), QStringLiteral("automatic update check"));
    });
  }

  startDetached(skills_->refreshLocalSkillDescriptions(), QStringLiteral("local skill descriptions"));
  // Kept as a shared task so several callers can await startupDone; perform reports its failures.
  startup_ = SharedTask<void>(perform([this] { return startupOperation(); }));
}

QCoro::Task<> WorkspaceState::startupDone() const {
  // Resolves at once when start was never called.
  if (startup_.isValid()) co_await startup_.result();
}

QCoro::Task<> WorkspaceState::startupOperation() {
  auto shown = stillShown();
  std::exception_ptr restoreFailure;
  try {
    co_await api_->restore();
  } catch (...) {
    restoreFailure = std::current_exception();
  }
  if (shown) {
    starting = false;
    emit changed();
  }
  // Rethrown only after starting was cleared, so a failed restore does not leave it true.
  if (restoreFailure) std::rethrow_exception(restoreFailure);
  if (!shown) co_return;

  setChatFontSize(storedFontSize());

  const auto awake = api_->preference(QStringLiteral("awake"));
  if (awake && awake->is_boolean() && awake->get<bool>() && host_) {
    // Keeping the computer awake is a comfort, not a condition of the account: a host that
    // refuses it must not leave the window without its profile, models and conversations.
    try {
      co_await host_->awake(true);
    } catch (const std::exception& failure) {
      qWarning() << "the host could not keep the computer awake:" << failure.what();
    }
    if (!shown) co_return;
  }

  if (api_->token().isEmpty()) co_return;
  startProfileRefresh();
  // The conversation given at construction becomes visible before refresh, so its history is the
  // one loaded.
  visibleConversation = initialConversation_;
  co_await refresh(true);
  if (!shown) co_return;
  // Recorded once the restored conversation is visible.
  recordVisit();
  emit changed();
}

void WorkspaceState::dispose() {
  // Idempotent through mounted_; advancing mountGeneration_ lets in-flight work that compares it
  // drop its answers.
  if (!mounted_) return;
  mounted_ = false;
  mountGeneration_.advance();
  if (turns_) turns_->stopMediaWaits();
  updateTimer_.reset();
  profileTimer_.reset();
  heartbeatTimer_.reset();
  remotePollTimer_.reset();
  permissionsTimer_.reset();
  materialTimer_.reset();
  if (turns_) turns_->cancelTurns();
  SideChats::of(*this).clearSideChats();
}

void WorkspaceState::onResumed() {
  startDetached(skills_->refreshLocalSkillDescriptions(), QStringLiteral("local skill descriptions"));
  startDetached(refreshProfile(), QStringLiteral("profile refresh"));
  startDetached(refreshAnnouncementBadge(), QStringLiteral("announcement badge"));
  startDetached(sendDesktopHeartbeat(), QStringLiteral("device heartbeat"));
}

bool WorkspaceState::busy() const {
  // Unlike the screen state's isIdle, a streaming visible conversation also counts as busy here.
  return performing || readingFiles_ || (turns_ && turns_->isVisibleStreaming());
}

void WorkspaceState::newConversation() {
  navigation_.setGenerationMode(WorkspaceSection::Chat);
  models_->selectDefault();
  projectFolders.erase(QString());
  draftGroupChoice.reset();
  // The new conversation's own turn and draft are cleared only when it is already visible;
  // otherwise switchDraft below moves to it from the visible conversation.
  if (visibleConversation.isEmpty()) {
    if (turns_) turns_->detachNewConversationTurn();
    composer_->clearNewConversation();
  }
  newTaskFullAccess = false;
  navigation_.setSection(WorkspaceSection::Chat);
  switchDraft(QString(), {});
  installHistory({});
  errorLine_.clear();
  recordVisit();
  emit changed();
}

// ---- periodic device work ----

QCoro::Task<> WorkspaceState::syncDesktopPermissions() {
  if (!deviceWork_.syncPermissions) co_return;
  // A tick that finds a sync in flight joins it instead of starting another.
  if (!permissionsSync_.isValid() || permissionsSync_.isFinished()) {
    permissionsSync_ = SharedTask<void>(deviceWork_.syncPermissions());
  }
  // The copy keeps the shared task alive even if a later tick replaces permissionsSync_ while this
  // one waits.
  auto running = permissionsSync_;
  co_await running.result();
}

QCoro::Task<> WorkspaceState::sendDesktopHeartbeat() {
  // heartbeatRunning keeps ticks from overlapping; a tick during a heartbeat returns at once.
  if (!deviceWork_.sendHeartbeat || heartbeatRunning || api_->token().isEmpty()) co_return;
  QPointer<WorkspaceState> self(this);
  heartbeatRunning = true;
  std::exception_ptr failure;
  try {
    co_await deviceWork_.sendHeartbeat();
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the failure is rethrown, so one failed heartbeat does not block the next;
  // QPointer covers a destroyed state.
  if (self) self->heartbeatRunning = false;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> WorkspaceState::pollDesktopAction() {
  // Besides a token, polling needs a profile that has named the user.
  if (!deviceWork_.pollAction || remotePollRunning || api_->token().isEmpty() || userId.isEmpty()) co_return;
  QPointer<WorkspaceState> self(this);
  remotePollRunning = true;
  std::exception_ptr failure;
  try {
    co_await deviceWork_.pollAction();
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) self->remotePollRunning = false;
  if (failure) std::rethrow_exception(failure);
}

// ---- history ----

QCoro::Task<std::vector<Json>> WorkspaceState::historyPage(QString conversationId) {
  return history_->historyPage(std::move(conversationId));
}

void WorkspaceState::installHistory(std::vector<Json> history) { history_->installHistory(std::move(history)); }

// Cancels any history load and closes the announcements even when the conversation stays; only a
// real change switches mode, models and composer draft.
void WorkspaceState::switchDraft(const QString& conversationId, const std::vector<Json>& history) {
  history_->cancelHistoryLoad();
  navigation_.setAnnouncementsOpen(false);
  if (conversationId == visibleConversation) return;
  navigation_.setGenerationMode(WorkspaceSection::Chat);
  const QString leaving = visibleConversation;
  // Set before the models and composer switch, as their callbacks read visibleConversation.
  visibleConversation = conversationId;
  models_->restoreTaskModel(conversationId, history);
  composer_->switchConversation(leaving, conversationId, history);
  errorLine_.clear();
  if (turns_) turns_->wakeVisibleTurn();
}

// Throws on a failed or malformed answer; after an account change the catalog is not replaced, yet
// the present catalog and choice are still returned.
QCoro::Task<ModelCatalogChoice> WorkspaceState::reloadModelCatalog() {
  auto sameAccount = stillSameAccount();
  auto load = api_->request(QStringLiteral("/api/v1/catalog/models"));
  auto answer = co_await std::move(load);
  auto catalog = rows(answer);
  if (sameAccount) {
    models_->setCatalog(std::move(catalog));
    emit changed();
  }
  co_return ModelCatalogChoice{models_->catalog(), models_->selectedModel()};
}

void WorkspaceState::recordVisit() { conversations_->recordVisit(); }

// ---- helpers ----

void WorkspaceState::setChatFontSize(int size) {
  // An unchanged size emits nothing.
  if (chatFontSize == size) return;
  chatFontSize = size;
  // The root scales the whole interface by it; the chat area and the composer read it on refresh.
  emit chatFontSizeChanged(size);
  emit changed();
}

int WorkspaceState::storedFontSize() const {
  const auto stored = api_->preference(QStringLiteral("fontSize"));
  // A missing or non-integer stored size gives the default.
  if (stored && stored->is_number_integer()) return stored->get<int>();
  return kDefaultChatFontSize;
}

void WorkspaceState::notifyCompleted(const CompletionNotice& notice) {
  if (host_) halvex::notifyCompleted(*host_, *api_->preferences(), conversations_->tasks(), notice);
}

void WorkspaceState::showNotice(const QString& message) {
  if (screens_.showNotice) screens_.showNotice(message);
}

std::optional<QString> WorkspaceState::storedText(const QString& name) const {
  const auto stored = api_->preference(name);
  // A missing or non-string preference answers nothing.
  if (stored && stored->is_string()) return QString::fromStdString(stored->get<std::string>());
  return std::nullopt;
}

}  // namespace halvex
