/*
 * Keeps DesktopRuns' consent gate, the single desktop holder, the control bar and the handling of
 * a reply's desktop action. A project action follows a fixed order: check the target against the
 * turn's folder, claim the action at the service, pick or create the folder when needed, build or
 * reuse the ProjectRun, restore saved steps and settle an interrupted one, hook file writes to the
 * journal, then hand over to the project-step loop. That loop runs either in the sidebar browser
 * or on this computer. Each await is followed by a liveness check, because the window, token,
 * account or turn can change while suspended; a stale continuation returns quietly. Stop, pause
 * and resume arrive through controlTask, and pause and observeAfresh bump the run's takeover count
 * so steps already in flight notice.
 */
#include "app/features/runs/desktop_runs.h"

#include "app/session/sidebar_browser_requests.h"

#include "app/core/api/json_flag.h"
#include "app/core/api/json_members.h"

#include <QDir>
#include <QPointer>

#include "app/core/api/api_failure.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"
#include "app/features/runs/project_step_loop.h"
#include "app/session/tool_step_labels.h"
#include "app/session/workspace_host.h"

namespace halvex::runs {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }
// An unset variable and an empty one both read as absent.
std::optional<QString> environment(const char* name) {
  const QByteArray value = qgetenv(name);
  if (value.isEmpty()) return std::nullopt;
  return QString::fromLocal8Bit(value);
}
// The user profile folder: USERPROFILE when set (tests point it at a temporary folder), else home.
std::optional<QString> userProfile() {
  if (auto set = environment("USERPROFILE")) return set;
  const QString home = QDir::homePath();
  return home.isEmpty() ? std::nullopt : std::optional<QString>(home);
}
// A missing or non-string preference reads as absent rather than failing.
std::optional<QString> textPreference(const ApiClient& api, const QString& name) {
  const auto value = api.preference(name);
  if (!value || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}
// Searches the local, project-file and browser tables in that order; the first hit wins, else the
// raw tool name is shown.
QString stepLabel(const QString& name) {
  for (const ToolLabelTable table : {ToolLabelTable::local, ToolLabelTable::projectFiles, ToolLabelTable::browser}) {
    if (const auto label = toolLabelIn(table, name)) return *label;
  }
  return name;
}

}  // namespace

// For example, once gives "_DesktopPermission.once"; every other value gives the full text.
QString permissionText(DesktopPermission permission) {
  return QStringLiteral("_DesktopPermission.") +
         (permission == DesktopPermission::once ? QStringLiteral("once") : QStringLiteral("full"));
}

DesktopRuns::DesktopRuns(ApiClient& api, RunWorkspace workspace, RunPrompts& prompts, QObject* parent)
    : QObject(parent), api_(api), workspace_(std::move(workspace)), prompts_(prompts) {
  // The host's control bar speaks for the turn that holds the desktop, named by its key.
  if (workspace_.host) {
    // A control is forwarded only when its id equals the key of the turn now holding the desktop,
    // so a click on a bar rendered for an earlier or released holder is dropped.
    workspace_.host->setDesktopControlHandler([this](const QString& controlId, const QString& action) {
      const TurnHandle turn = controlledDesktop_.lock();
      if (turn && !controlId.isEmpty() && turn->turnKey == controlId) controlTask(turn, action);
    });
  }
}

DesktopRuns::~DesktopRuns() {
  // The handler captures this, so it is cleared before the object goes away.
  if (workspace_.host) workspace_.host->setDesktopControlHandler({});
}

// Takes the first 32 characters and cuts them into 8-4-4-4-12 groups, putting 4 in place of
// character 12 and a in place of character 16. For characters c0..c31 the result is
// c0–c7-c8–c11-4c13–c15-ac17–c19-c20–c31. A shorter key gives shorter or empty groups, since mid
// past the end returns an empty string.
QString DesktopRuns::approvalId(const QString& requestKey) {
  const QString digits = requestKey.left(32);
  return digits.mid(0, 8) + QStringLiteral("-") + digits.mid(8, 4) + QStringLiteral("-4") + digits.mid(13, 3) +
         QStringLiteral("-a") + digits.mid(17, 3) + QStringLiteral("-") + digits.mid(20, 12);
}

QString DesktopRuns::actionPath(const QString& conversationId, const QString& messageId) {
  return conversationPath(conversationId, QStringLiteral("/desktop-actions/")) + pathSegment(messageId);
}

// Scoped to account and conversation, so another account signed in here does not inherit the
// choice; for example, account a1 and conversation c9 give system-input-a1:c9.
QString DesktopRuns::inputModeKey(const QString& accountId, const QString& conversationId) {
  return QStringLiteral("system-input-") + accountId + QLatin1Char(':') + conversationId;
}

// Only a run of that conversation that holds the desktop is reset, and the bar is rendered again
// either way. Bumping takeovers makes every step that took its snapshot earlier see a changed
// count.
void DesktopRuns::observeAfresh(const QString& conversationId) {
  const TurnHandle turn = controlledDesktop();
  if (turn && turn->conversationId == conversationId) {
    if (auto* run = dynamic_cast<ProjectRun*>(turn->run.get())) {
      ++run->takeovers;
      run->needsObservation = true;
      run->desktop.surface().invalidate();
      run->screenshot.reset();
    }
  }
  renderDesktopControls();
}

// Only a stored boolean true counts; a missing, false or non-boolean value means no.
bool DesktopRuns::systemInputFor(const QString& conversationId) const {
  const auto value = api_.preference(inputModeKey(api_.accountId(), conversationId));
  return value && value->is_boolean() && value->get<bool>();
}

// An empty id is the conversation not yet created: it uses the workspace's record when one is
// provided, else the value given to setNewConversationFullAccess.
bool DesktopRuns::localFullAccess(const QString& conversationId) const {
  if (conversationId.isEmpty()) {
    return workspace_.newConversationFullAccess ? workspace_.newConversationFullAccess() : newConversationAccess_;
  }
  return api_.hasChatAccess(api_.accountId(), conversationId);
}

// Remote turns read the remote grants, and local turns read the account's chat access.
bool DesktopRuns::hasFullAccess(const ChatTurn& turn) const {
  if (turn.remote) {
    return workspace_.remoteFullAccess ? workspace_.remoteFullAccess(turn.conversationId)
                                       : remoteFullAccess_.count(turn.conversationId) > 0;
  }
  return localFullAccess(turn.conversationId);
}

// ---- the consent gate ----

QCoro::Task<bool> DesktopRuns::waitForChat(TurnHandle turn) {
  if (!workspace_.waitForChat) co_return true;
  auto waiting = workspace_.waitForChat(std::move(turn));
  co_return co_await std::move(waiting);
}

QCoro::Task<bool> DesktopRuns::confirmTurnDesktop(TurnHandle turn, QString title, QString detail, QString acceptLabel,
                                                  bool offerFullAccess, std::optional<QString> screenshot) {
  // current() is checked again after each await. A change of visibility, token, account, active
  // turn or cancellation, or a stopped project run, turns the answer into false. A turn without a
  // ProjectRun never counts as stopped.
  QPointer<DesktopRuns> self(this);
  const QString token = api_.token();
  const QString account = api_.accountId();
  const auto current = [self, turn, token, account] {
    if (!self || !self->workspace_.isShown() || self->api_.token() != token || self->api_.accountId() != account) {
      return false;
    }
    if (!self->workspace_.isActive(turn) || turn->cancelToken.isCancelled()) return false;
    const auto* run = dynamic_cast<const ProjectRun*>(turn->run.get());
    return !run || !run->stopped;
  };
  if (!current()) co_return false;

  // A task from another device files its question with the service under this computer's device
  // id, and the answer comes back through the prompts.
  if (turn->remote) {
    auto device = api_.desktopDeviceId(account);
    const QString deviceId = co_await std::move(device);
    if (!current()) co_return false;
    // Each question gets a fresh id, so the later decision post addresses this question alone.
    const QString id = approvalId(ApiClient::newRequestKey());
    Json body{{"id", utf8(id)},
              {"device_id", utf8(deviceId)},
              {"message_id", utf8(turn->messageId.value_or(QString()))},
              {"key", utf8(turn->turnKey)},
              {"title", utf8(title)},
              {"detail", utf8(detail)},
              {"accept_label", utf8(acceptLabel)}};
    if (screenshot) body["screenshot"] = utf8(*screenshot);
    RequestOptions filing{.method = QStringLiteral("POST"), .data = std::move(body)};
    auto filed = api_.request(QStringLiteral("/api/v1/devices/desktop/approvals"), std::move(filing));
    const Json approval = co_await std::move(filed);
    if (!current()) co_return false;
    // The status names what the turn is waiting for before the prompt is awaited.
    turn->status = QStringLiteral("等待授权 · ") + title;
    workspace_.refresh(turn);
    auto shown = prompts_.showDesktopApproval(approval, current);
    const std::optional<DesktopPermission> answer = co_await std::move(shown);
    if (!self) co_return false;
    // No answer is posted back as a refusal, but only when the token is unchanged; after a change
    // of sign-in nothing is sent.
    if (!answer && api_.token() == token) {
      RequestOptions refusal{.method = QStringLiteral("POST"), .data = Json{{"allowed", false}}};
      try {
        auto posted = api_.request(QStringLiteral("/api/v1/devices/approvals/") + id + QStringLiteral("/decision"),
                                   std::move(refusal));
        co_await std::move(posted);
      } catch (const std::exception&) {
        // The other device sees the question end either way; a lost refusal changes nothing here.
      }
    }
    // Any permission counts as yes here; this branch never records full access.
    co_return answer.has_value() && self && current();
  }

  // Full access is offered only for a named conversation that is on screen, still current and not
  // already fully allowed.
  const bool offer = offerFullAccess && !turn->conversationId.isEmpty() &&
                     turn->conversationId == workspace_.visibleConversation() && current() &&
                     !localFullAccess(turn->conversationId);
  auto asked = prompts_.confirmDesktop(title, detail, acceptLabel, offer, screenshot);
  const std::optional<DesktopPermission> answer = co_await std::move(asked);
  if (!self) co_return false;
  // A full answer is saved as chat access only while the same conversation stays visible. If the
  // conversation changes during the save, the whole answer becomes false, even though the grant
  // may already be stored.
  if (answer == DesktopPermission::full) {
    if (turn->conversationId != workspace_.visibleConversation() || !current()) co_return false;
    auto saved = api_.setChatAccess(account, turn->conversationId, true);
    co_await std::move(saved);
    if (!self || turn->conversationId != workspace_.visibleConversation() || !current()) co_return false;
    workspace_.refresh(turn);
  }
  // A once answer and a saved full answer both give true, provided current still holds.
  co_return answer.has_value() && current();
}

// ---- control ----

void DesktopRuns::claimDesktop(const TurnHandle& turn) {
  // Claiming again as the holder does nothing. A destroyed holder leaves the weak pointer expired,
  // which frees the desktop.
  const TurnHandle holder = controlledDesktop_.lock();
  if (holder == turn) return;
  if (holder) throw FormatFailure(QStringLiteral("另一项任务正在使用桌面"));
  controlledDesktop_ = turn;
  renderDesktopControls();
}

// Returns whether the command was taken. Once the run is stopped, only another stop reports
// success, and nothing changes.
bool DesktopRuns::controlTask(const TurnHandle& turn, const QString& command) {
  auto* run = turn ? dynamic_cast<ProjectRun*>(turn->run.get()) : nullptr;
  if (!run || turn->cancelToken.isCancelled()) return false;
  if (run->stopped) return command == QLatin1String("stop");
  if (command == QLatin1String("stop")) {
    run->stopped = true;
    run->releasePause();
    // Releases any pause and cancels an open model request, so neither holds up the stop.
    if (run->modelRequest) run->modelRequest->cancel();
  } else if (command == QLatin1String("pause")) {
    if (run->isPaused()) return true;
    // A new gate for each pause. The takeover bump and the cleared picture make the run look at
    // the desktop again after the user is done.
    run->pauseSignal = std::make_shared<PauseGate>();
    ++run->takeovers;
    run->needsObservation = true;
    run->screenshot.reset();
    run->desktop.surface().invalidate();
  } else if (command == QLatin1String("resume")) {
    if (!run->isPaused()) return true;
    // Resume drops the picture and the remembered controls, since the user may have changed the
    // windows while paused. The pause is released last, after that state is reset.
    run->appLabel.clear();
    run->screenshot.reset();
    run->desktop.surface().invalidate();
    run->desktop.windows().forgetControls();
    run->releasePause();
  } else {
    return false;
  }
  // Stopping takes precedence over paused; otherwise the run is re-checking the interface.
  turn->status = run->stopped ? QStringLiteral("正在停止操作")
                 : run->isPaused() ? QStringLiteral("等待你操作")
                                   : QStringLiteral("正在重新核对界面");
  // Only the holder's bar is rendered again; any turn still refreshes its own view when the window
  // is shown.
  if (controlledDesktop_.lock() == turn) renderDesktopControls();
  if (workspace_.isShown()) workspace_.refresh(turn);
  return true;
}

void DesktopRuns::renderDesktopControls() {
  if (!workspace_.host) return;
  const TurnHandle turn = controlledDesktop_.lock();
  const auto* run = turn ? dynamic_cast<const ProjectRun*>(turn->run.get()) : nullptr;
  // The bar is wanted when the conversation allows system input, or with full access while an
  // application is being driven (appLabel set). For example, full access with no label gives no
  // bar.
  const bool wanted = turn && (systemInputFor(turn->conversationId) ||
                               (hasFullAccess(*turn) && run && !run->appLabel.isEmpty()));
  const bool cancelled = turn && turn->cancelToken.isCancelled();
  const bool stopped = run && run->stopped;
  const bool paused = run && run->isPaused();
  // An empty control id matches no turn in the constructor's handler, so controls from it are
  // dropped.
  const QString controlId = wanted && !stopped && !cancelled ? turn->turnKey : QString();
  const QString label = run && !run->appLabel.isEmpty() ? run->appLabel : QStringLiteral("电脑");
  // Not awaited: a host without the control bar, or one that failed, leaves the run as it is.
  workspace_.host->desktopControls(controlId, label, paused, wanted && !stopped && !paused && !cancelled);
}

// ---- desktop actions ----

QCoro::Task<> DesktopRuns::handleDesktopAction(Json message, TurnHandle turn) {
  // A non-object message, or one without desktop_action, goes to the simple handler.
  const Json action = message.is_object() ? message.value("desktop_action", Json()) : Json();
  if (jsonText(action, "kind") == QStringLiteral("project")) {
    auto project = handleProjectAction(std::move(message), std::move(turn));
    co_await std::move(project);
    co_return;
  }
  auto simple = handleSimpleAction(std::move(message), std::move(turn));
  co_await std::move(simple);
}

// Reports the run as stopped along with the given steps.
QCoro::Task<> DesktopRuns::postStopNotice(QString actionPath, TurnHandle turn, Json steps) {
  RequestOptions notice{.method = QStringLiteral("POST"),
                        .data = Json{{"key", utf8(turn->turnKey)}, {"steps", std::move(steps)}, {"stopped", true}}};
  auto posted = api_.request(actionPath + QStringLiteral("/project-step"), std::move(notice));
  co_await std::move(posted);
}

void DesktopRuns::watchWrites(ProjectRun& run) {
  // The write intent is set only when a journal exists. The hook checks the journal again on each
  // write.
  if (run.journal) run.files->setWriteIntent(run.journal->writeIntentFor(run.files->root()));
  // The run outlives its files' hook: the hook is the run's own member.
  run.files->setOnWrite([&run](QString path, std::optional<QByteArray> before, QByteArray after) -> QCoro::Task<> {
    if (!run.journal) co_return;
    // A path is marked pending only after the journal has recorded it; a failed record throws
    // before that.
    auto recorded = run.journal->record(run.files->root(), path, std::move(before), std::move(after));
    co_await std::move(recorded);
    run.addPendingChange(path);
  });
}

QCoro::Task<> DesktopRuns::handleProjectAction(Json message, TurnHandle turn) {
  QPointer<DesktopRuns> self(this);
  const Json action = message.value("desktop_action", Json());
  const QString messageId = jsonText(message, "id").value_or(QString());
  const QString conversationId = turn->conversationId;
  const QString actionPath = DesktopRuns::actionPath(conversationId, messageId);
  const QString token = api_.token();
  // Checks window, active turn, cancellation and token, but not the account or a stopped run.
  const auto alive = [self, turn, token] {
    return self && self->workspace_.isShown() && self->workspace_.isActive(turn) && !turn->cancelToken.isCancelled() &&
           self->api_.token() == token;
  };
  turn->messageId = messageId;

  const QString target = jsonText(action, "target").value_or(QString());
  auto* existing = dynamic_cast<ProjectRun*>(turn->run.get());
  // The folder comes from an existing run, else from the turn, else from the workspace's record
  // for the conversation.
  std::optional<QString> folder = existing ? std::optional<QString>(existing->files->root()) : turn->projectRoot;
  if (!folder && workspace_.projectRootFor) folder = workspace_.projectRootFor(conversationId);
  const bool defaultTarget = target == QLatin1String("@halvex-project") || target == QLatin1String("@skills") ||
                             target == QLatin1String("@select-project");
  // A task of another device works in the conversation's folder (or its default one); a
  // sidebar-browser turn works in the browser, with the conversation's default folder for files.
  const bool deviceAgent = target == QLatin1String("@device-agent") && turn->remote;
  const bool sidebarWork = turn->sidebarBrowser && isSidebarBrowserTarget(target);
  // Accepted for a remote device-agent task, a sidebar-browser task, a default target with no
  // folder, or a target equal to the folder. For example, folder C:/p with target @halvex-project
  // fails, because a default target must still match an existing folder.
  if (!deviceAgent && !sidebarWork && !(defaultTarget && !folder) && (!folder || *folder != target)) {
    throw ApiFailure(QStringLiteral("工作目录与本次任务不符"));
  }

  RequestOptions claiming{.method = QStringLiteral("POST"),
                          .data = Json{{"key", utf8(turn->turnKey)}, {"checkpoints", true}}};
  auto claimed = api_.request(actionPath + QStringLiteral("/project-claim"), std::move(claiming));
  // The claim must be granted before anything runs; an action already finished ends quietly.
  const Json claim = co_await std::move(claimed);
  if (!alive()) co_return;
  if (jsonIsTrue(claim, "finished")) co_return;
  if (!jsonIsTrue(claim, "granted")) throw ApiFailure(QStringLiteral("项目操作已由另一窗口领取"));

  // Only a select target without a folder asks for one; a cancelled choice posts a stop with no
  // steps.
  if (target == QLatin1String("@select-project") && !folder) {
    auto shown = waitForChat(turn);
    if (!co_await std::move(shown) || !alive()) co_return;
    auto chosen = prompts_.chooseProjectFolder();
    const std::optional<QString> picked = co_await std::move(chosen);
    if (!alive()) co_return;
    if (!picked) {
      auto notice = postStopNotice(actionPath, turn, Json::array());
      co_await std::move(notice);
      co_return;
    }
    folder = *picked;
    turn->projectRoot = *picked;
    if (workspace_.rememberProjectRoot) workspace_.rememberProjectRoot(conversationId, *picked);
    // Stored under projectDir- plus the conversation id.
    auto stored = api_.setPreference(QStringLiteral("projectDir-") + conversationId, Json(utf8(*picked)));
    co_await std::move(stored);
    if (!alive()) co_return;
  }

  const std::optional<QString> workspaceFolder = textPreference(api_, QStringLiteral("workspace"));
  const std::optional<QString> toolCache = textPreference(api_, QStringLiteral("toolCache"));
  const std::optional<QString> profile = userProfile();
  // Without a folder, a conversation folder under the profile is needed.
  if (!folder && !profile) throw ApiFailure(QStringLiteral("无法定位 Windows 用户目录以准备会话工作目录"));

  std::shared_ptr<ProjectRun> run = std::dynamic_pointer_cast<ProjectRun>(turn->run);
  // An existing run is reused, keeping its files, steps and journal across actions of one turn.
  if (!run) {
    std::unique_ptr<projects::ProjectFiles> files =
        folder ? std::make_unique<projects::ProjectFiles>(*folder, toolCache)
               : projects::ProjectFiles::forConversation(*profile, conversationId, workspaceFolder, toolCache);
    run = std::make_shared<ProjectRun>(std::move(files));
    turn->run = run;
  }
  run->steeringEnabled = jsonIsTrue(claim, "steering");
  if (claim.contains("generated_files")) run->rememberAssets(claim["generated_files"]);

  // Saved steps restore a checkpointed run. Only the string members of each step are kept, and
  // only into an empty step list, so a reused run keeps its own steps.
  if (claim.contains("steps") && claim["steps"].is_array()) {
    const Json& saved = claim["steps"];
    run->checkpointsEnabled = true;
    run->savedSteps = static_cast<qsizetype>(saved.size());
    // A non-numeric budget clears any earlier one, and spent defaults to 0.
    if (claim.contains("budget") && claim["budget"].is_number()) {
      run->budget = claim["budget"];
    } else {
      run->budget.reset();
    }
    run->spent = claim.contains("spent") && claim["spent"].is_number() ? claim["spent"] : Json(0);
    if (run->steps.empty()) {
      for (const Json& step : saved) {
        if (!step.is_object()) continue;
        Json kept = Json::object();
        for (const auto& [key, value] : step.items()) {
          if (value.is_string()) kept[key] = value;
        }
        run->steps.push_back(std::move(kept));
      }
      // The other device's screen, or the page, may have changed since those steps: it is
      // observed first.
      if ((deviceAgent || sidebarWork) && !run->steps.empty()) run->needsObservation = true;
    }
    const auto runningStep = claim.find("running_step");
    // A running step equal to the restored count means the next step began but its result never
    // arrived. For example, with 3 saved steps and running_step 3, the fourth step is pending.
    if (runningStep != claim.end() && runningStep->is_number_integer() &&
        runningStep->get<qint64>() == static_cast<qint64>(run->steps.size())) {
      const Json pending = claim.value("pending_tool", Json());
      const std::optional<QString> name = jsonText(pending, "name");
      bool confirmed = false;
      if (name) {
        auto asked = confirmTurnDesktop(turn, QStringLiteral("核对中断的操作"),
                                        QStringLiteral("「") + stepLabel(*name) +
                                            QStringLiteral("」的执行结果未同步。请核对实际结果。确认已完成可继续；取消将结束任务。"),
                                        QStringLiteral("已核对并完成"));
        confirmed = co_await std::move(asked);
        if (!alive()) co_return;
      }
      // Without a tool name there is nothing to check, so it ends like a refusal: a stop notice
      // carrying the steps so far.
      if (!confirmed) {
        auto notice = postStopNotice(actionPath, turn, Json(run->steps.list()));
        co_await std::move(notice);
        co_return;
      }
      const Json arguments = pending.is_object() ? pending.value("args", Json::object()) : Json::object();
      // The pending step is recorded as done on the user's word, with its arguments and no result
      // of its own.
      run->steps.push_back(executedStep(*name, QString(), QString::fromStdString(arguments.dump()),
                                        QStringLiteral("用户已人工核对并确认此步完成")));
      if (deviceAgent || sidebarWork) run->needsObservation = true;
    }
  }

  // A journal is created once per run, and only when the claim asks for file changes.
  if (jsonIsTrue(claim, "file_changes") && !run->journal) {
    run->journal = projects::FileChangeJournal::forReply(api_.accountId(), messageId);
  }
  watchWrites(*run);
  // The live trace is the turn's own; the record only keeps it on disk.
  if (!run->workRecord) run->workRecord.emplace(api_.accountId(), messageId, std::function<void()>());

  // Only a fresh default project, with no steps and not stopped, creates its folder. Without full
  // access the user is asked once, and full access is offered with the question.
  if (target == QLatin1String("@halvex-project") && run->steps.empty() && !run->stopped) {
    auto shown = waitForChat(turn);
    if (!co_await std::move(shown) || !alive()) co_return;
    bool allowed = localFullAccess(conversationId);
    const QString root = run->files->root();
    if (!allowed) {
      auto asked = confirmTurnDesktop(turn, QStringLiteral("创建本地项目"), root, QStringLiteral("允许这一次"), true);
      allowed = co_await std::move(asked);
      if (!alive()) co_return;
    }
    // Without a profile the folder cannot be made, and the run stops as after a refusal.
    if (allowed && profile) {
      auto created = projects::ProjectFiles::createDefaultRoot(*profile, conversationId, workspaceFolder);
      co_await std::move(created);
      if (!alive()) co_return;
      auto stored = api_.setPreference(QStringLiteral("projectDir-") + conversationId, Json(utf8(root)));
      co_await std::move(stored);
      if (!alive()) co_return;
      // Recorded as an executed create_directory step, so the step list begins with it.
      run->steps.push_back(executedStep(QStringLiteral("create_directory"), QStringLiteral("."),
                                        QStringLiteral("{\"path\":\".\"}"), QStringLiteral("已准备工作目录 ") + root));
      turn->workLog.push_back(QStringLiteral("创建项目 · ") + root);
      turn->projectRoot = root;
      if (workspace_.rememberProjectRoot) workspace_.rememberProjectRoot(conversationId, root);
    } else {
      run->stopped = true;
    }
  }

  // The sidebar browser must exist. Its stop and user-control callbacks map onto stop, pause and
  // resume of this turn, and hold the turn weakly so the panel never keeps it alive.
  if (sidebarWork) {
    browser::SidebarBrowser* sidebar = nullptr;
    if (workspace_.showSidebarBrowser) {
      auto shown = workspace_.showSidebarBrowser();
      sidebar = co_await std::move(shown);
      if (!alive()) co_return;
    }
    if (!sidebar) throw ApiFailure(QStringLiteral("侧栏浏览器尚未就绪"));
    // One run of the panel: its turn and its message.
    const QString browserRun = turn->turnKey + QLatin1Char(':') + messageId;
    QPointer<DesktopRuns> owner(this);
    sidebar->beginAgent(
        browserRun,
        [owner, weak = std::weak_ptr<ChatTurn>(turn)] {
          if (const TurnHandle held = weak.lock(); owner && held) owner->controlTask(held, QStringLiteral("stop"));
        },
        [owner, weak = std::weak_ptr<ChatTurn>(turn)](bool user) {
          if (const TurnHandle held = weak.lock(); owner && held) {
            owner->controlTask(held, user ? QStringLiteral("pause") : QStringLiteral("resume"));
          }
        });
    std::exception_ptr failure;
    try {
      // laikeAnalysis is set only for the @laike-sidebar target; the loop gets the same alive
      // check used after the claim.
      auto loop = runProject(*this, RunLoopOptions{.actionPath = actionPath,
                                                   .turn = turn,
                                                   .run = run,
                                                   .alive = alive,
                                                   .stream = jsonIsTrue(claim, "step_stream"),
                                                   .browser = sidebar,
                                                   .browserRun = browserRun,
                                                   .laikeAnalysis = target == QLatin1String("@laike-sidebar")});
      co_await std::move(loop);
    } catch (...) {
      failure = std::current_exception();
    }
    // Taken back whatever happened; the same seam, as the browser outlives any run.
    sidebar->endAgent(browserRun);
    if (failure) std::rethrow_exception(failure);
    co_return;
  }

  // Every other target runs the loop on this computer, without a browser.
  auto loop = runProject(*this, RunLoopOptions{.actionPath = actionPath,
                                               .turn = turn,
                                               .run = run,
                                               .alive = alive,
                                               .stream = jsonIsTrue(claim, "step_stream")});
  co_await std::move(loop);
}

}  // namespace halvex::runs
