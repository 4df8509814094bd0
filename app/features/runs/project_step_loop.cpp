/*
 * Drives a project run: it repeatedly sends the run's executed steps to the service, streams the
 * answer into the turn, and carries out the tool step the service returns, until the service
 * reports the run finished. RunLoop holds the turn, the shared ProjectRun and the per-cycle stream
 * state. Before each request, cycle saves checkpoints, waits out pauses, uploads file changes and
 * forwards steering input, and withinBudget lets a budget refusal be raised with the user once.
 * executeToolStep routes each step to its course, traces it and appends it for the next request.
 * runProject connects MCP servers first and always closes them and releases the desktop.
 */
#include "app/features/runs/project_step_loop.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <set>

#include <qcoro/qcorotimer.h>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_flag.h"
#include "app/core/api/json_members.h"
#include "app/core/api/json_text.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/media_loads.h"
#include "app/features/materials/material_sync.h"
#include "app/features/runs/delivery_checks.h"
#include "app/core/api/mcp_server_config.h"
#include "app/core/async/detached.h"
#include "app/core/async/shared_task.h"
#include "app/features/desktop/desktop_action.h"
#include "app/features/runs/task_outcomes.h"
#include "app/features/runs/desktop_run_tools.h"
#include "app/features/runs/desktop_runs.h"
#include "app/features/tasks/office_tools.h"
#include "app/features/tasks/parallel_tasks.h"
#ifdef Q_OS_WIN
#include "app/features/tasks/windows_environment.h"
#else
#include "app/features/tasks/linux_environment.h"
#endif
#include "app/session/tool_step_labels.h"

namespace halvex::runs {

namespace {

// The result checkControl throws when the user took over, paused or stopped the run since the step
// began; it tells the model to look at the screen again.
const QString kTakenOver = QStringLiteral("用户已接管，操作未执行。请重新观察界面");
const QString kCancelled = QStringLiteral("用户已取消");
// Upper bound of any budget the client proposes; remoteBudgetProposal clamps to it.
constexpr qint64 kMaxBudget = 999'999'999'999;

std::string utf8(const QString& text) { return text.toStdString(); }
// Drops trailing whitespace only and keeps the reply's leading text as it is.
QString trimmedEnd(QString value) {
  qsizetype end = value.size();
  while (end > 0 && value.at(end - 1).isSpace()) --end;
  value.truncate(end);
  return value;
}
// True only when the preference exists and is the boolean false; a missing or non-boolean value
// counts as switched on.
bool preferenceIsFalse(const Preferences& preferences, const QString& name) {
  const auto found = preferences.find(name);
  return found != preferences.end() && found->second.is_boolean() && !found->second.get<bool>();
}

// Reading only: no begin checkpoint announces them.
const std::set<QString>& readingTools() {
  static const std::set<QString> tools{
      QStringLiteral("read_project_batch"), QStringLiteral("read_file"),      QStringLiteral("list_files"),
      QStringLiteral("search_project"),     QStringLiteral("list_windows"),   QStringLiteral("inspect_window"),
      QStringLiteral("observe_app"),        QStringLiteral("read_volume"),    QStringLiteral("browser_read"),
      QStringLiteral("git_changes"),        QStringLiteral("list_skills"),    QStringLiteral("read_skill")};
  return tools;
}
// The only steps allowed while needsObservation is set: each one looks at a page or a window
// without acting on it.
const std::set<QString>& observingTools() {
  static const std::set<QString> tools{QStringLiteral("browser_read"), QStringLiteral("list_windows"),
                                       QStringLiteral("inspect_window"), QStringLiteral("observe_app"),
                                       QStringLiteral("read_volume")};
  return tools;
}
// A name counts as a project file tool when the projectFiles label table has a label for it.
bool isProjectFileTool(const QString& name) { return toolLabelIn(ToolLabelTable::projectFiles, name).has_value(); }
// What a sidebar-browser run may still do once the user let it switch to the desktop.
const std::set<QString>& desktopHandOverTools() {
  static const std::set<QString> tools{
      QStringLiteral("open_installed_app"), QStringLiteral("list_windows"), QStringLiteral("inspect_window"),
      QStringLiteral("invoke_control"),     QStringLiteral("set_control_text"), QStringLiteral("observe_app"),
      QStringLiteral("click_point"),        QStringLiteral("type_text"),      QStringLiteral("press_key"),
      QStringLiteral("scroll_app")};
  return tools;
}
// Steps that executeToolStep fails at once with a not-available result instead of running them.
bool isConnectorStep(const QString& name) {
  return name == QLatin1String("douyin_list") || name == QLatin1String("douyin_upload") ||
         name == QLatin1String("douyin_publish") || name == QLatin1String("resolve_generated_file");
}

// Lengths are counted in UTF-16 code units (QString::size()), as the service counts them.
constexpr qsizetype kMaxCommandLength = 4096;
// The limit for the path or app name of other steps; a longer target ends the step unexecuted.
constexpr qsizetype kMaxTargetLength = 1024;

// Development packages and advice are this platform's own: winget on Windows, the package
// managers found on a Linux machine.
std::optional<QString> developmentPackageFor(const QString& command) {
#ifdef Q_OS_WIN
  return tasks::WindowsEnvironment::packageFor(command);
#else
  return tasks::LinuxEnvironment::packageFor(command);
#endif
}
// The platform's setup advice, appended after a terminal command's result in the cases
// executeToolStep picks.
QString developmentGuidance() {
#ifdef Q_OS_WIN
  return tasks::WindowsEnvironment::guidance();
#else
  return tasks::LinuxEnvironment::guidance();
#endif
}
// The prompt of the shell that really runs a command, as the consent detail shows it.
QString shellPrompt() {
#ifdef Q_OS_WIN
  return QStringLiteral("PS> ");
#else
  return QStringLiteral("$ ");
#endif
}

// Only the first line of a result goes into the turn's work log.
QString firstLine(const QString& value) { return value.section(QLatin1Char('\n'), 0, 0); }

}  // namespace

// ---- the request body ----

std::vector<QString> disabledTools(const Preferences& preferences) {
  // Each settings group maps to the tool names it switches off. A group is off when the preference
  // "skill-" plus its name is the boolean false; e.g. 桌面操作 set to false disables all twelve
  // desktop tools at once.
  static const std::vector<std::pair<QString, std::vector<const char*>>> groups{
      {QStringLiteral("办公文件与模板"), {"office_file"}},
      {QStringLiteral("实时 Excel"), {"live_excel"}},
      {QStringLiteral("并行子任务"), {"parallel_tasks"}},
      {QStringLiteral("终端命令"), {"run_terminal_command"}},
      {QStringLiteral("桌面操作"),
       {"list_windows", "inspect_window", "close_window", "set_control_text", "invoke_control", "read_volume",
        "set_volume", "observe_app", "click_point", "type_text", "press_key", "scroll_app"}},
      {QStringLiteral("图片生成"), {"generate_image"}},
      {QStringLiteral("代码审查"), {"git_changes"}},
      {QStringLiteral("创建技能"), {"create_skill"}},
      {QStringLiteral("安装技能"), {"install_skill"}},
      {QStringLiteral("使用本地技能"), {"list_skills", "read_skill"}},
  };
  std::vector<QString> names;
  for (const auto& [group, tools] : groups) {
    if (!preferenceIsFalse(preferences, QStringLiteral("skill-") + group)) continue;
    for (const char* tool : tools) names.push_back(QString::fromLatin1(tool));
  }
  return names;
}

bool screenShareRequested(const QString& instructions) {
  // Matches /截图 as the first word of the instructions after optional whitespace: "  /截图 check"
  // matches, "/截图x" does not.
  static const QRegularExpression request(QStringLiteral("^\\s*/截图(\\s|$)"));
  return request.match(instructions).hasMatch();
}

// Only the value false switches MCP use off.
static bool mcpSwitchedOn(const Preferences& preferences) {
  // A missing preference is passed as no value, which leaves the decision to isMcpEnabled.
  const auto found = preferences.find(kMcpEnabledPreference);
  return isMcpEnabled(found == preferences.end() ? std::nullopt : std::optional<Json>(found->second));
}

// Builds the step request except its steps, which the caller splices in from the run's kept text.
// A delivery report is sent when one exists; a stopped run without one sends an empty report with
// the scenario and whether the user ever took over. A sidebar-browser run gets no coding tools and
// only the generated-files and delivery-check builtins. The screenshot tool is disabled unless the
// instructions ask for screen sharing, and a pending screenshot goes only while the run has not
// stopped.
Json stepRequestBody(const ChatTurn& turn, const ProjectRun& run, const std::optional<Json>& delivery, bool stopped,
                     const Preferences& preferences, bool systemInputAllowed) {
  Json body = Json::object();
  body["steps"] = nullptr;  // the run's kept step text is spliced in when the body is encoded
  if (delivery) {
    body["delivery"] = *delivery;
  } else if (stopped) {
    body["delivery"] = Json{{"scenario", utf8(deliveryScenario(turn.taskInstructions()))},
                            {"takeover", run.takeovers > 0},
                            {"checks", Json::array()}};
  }
  body["desktop_surface"] = true;
  body["desktop_input_mode"] = systemInputAllowed ? "system" : "standard";
  body["coding_tools"] = !turn.sidebarBrowser;
  Json builtin = Json::array();
  if (!run.assetKinds.empty()) builtin.push_back("generated_files");
  builtin.push_back("delivery_check");
  if (!turn.sidebarBrowser) {
    for (const char* name : {"read_project_batch", "douyin", "office_file", "live_excel", "parallel_tasks"}) {
      builtin.push_back(name);
    }
  }
  body["builtin_tools"] = std::move(builtin);
  body["named_apps"] = true;
  body["skills"] = true;
  // Throws when one definition is too large: the step request then cannot go.
  body["mcp_tools"] = mcpSwitchedOn(preferences) ? run.mcp.definitions() : Json::array();
  Json disabled = Json::array();
  for (const QString& name : disabledTools(preferences)) disabled.push_back(utf8(name));
  if (!screenShareRequested(turn.taskInstructions())) disabled.push_back("screenshot");
  body["disabled_tools"] = std::move(disabled);
  body["key"] = utf8(turn.turnKey);
  body["stopped"] = stopped;
  if (!run.stopped && run.screenshot) body["screenshot"] = utf8(*run.screenshot);
  return body;
}

// Proposes double the current budget within 0..kMaxBudget. An integer is compared with half the
// maximum before doubling, so the product cannot overflow: 400 gives 800, and anything above 499
// 999 999 999 gives the maximum. A non-integer number is doubled as a double and returned as an
// integer when whole, e.g. 2.5 gives 5. A non-number gives 0.
Json remoteBudgetProposal(const Json& budget) {
  if (budget.is_number_integer()) {
    const qint64 value = budget.get<qint64>();
    return Json(std::clamp<qint64>(value > kMaxBudget / 2 ? kMaxBudget : value * 2, 0, kMaxBudget));
  }
  const double doubled = budget.is_number() ? budget.get<double>() * 2 : 0;
  const double clamped = std::clamp(doubled, 0.0, static_cast<double>(kMaxBudget));
  if (clamped == static_cast<double>(static_cast<qint64>(clamped))) return Json(static_cast<qint64>(clamped));
  return Json(clamped);
}

// ---- the loop ----

namespace {

// One project run's loop state. runProject keeps it in a shared pointer for the whole run, and the
// hooks it registers on the run's tools capture this. Every coroutine re-checks current() after
// each await, because while it waited the DesktopRuns may have gone or the caller's alive check
// may have failed.
class RunLoop {
 public:
  RunLoop(DesktopRuns& desktop, RunLoopOptions options)
      : runs(&desktop), api(desktop.api()), turn(options.turn), run(options.run), alive(std::move(options.alive)),
        stream(options.stream), actionPath(options.actionPath), browser(options.browser),
        browserRun(options.browserRun), laikeAnalysis(options.laikeAnalysis) {}

  QPointer<DesktopRuns> runs;
  ApiClient& api;
  TurnHandle turn;
  std::shared_ptr<ProjectRun> run;
  std::function<bool()> alive;
  bool stream;
  QString actionPath;
  browser::SidebarBrowser* browser;
  QString browserRun;
  bool laikeAnalysis;
  // The report verifyDelivery produced. Once it is set, it goes with each later request and
  // steering is no longer forwarded.
  std::optional<Json> delivery;
  // The budget question in flight, shared by every request that hit the limit while it runs.
  SharedTask<bool> renewal;

  // Cycle values the stream handlers read.
  QString prefix;
  QString startingReply;
  QString streamed;
  bool searchShown = false;
  QString baseText;

  bool current() const { return runs && alive(); }
  // The files the finished run delivered become local material records of the account.
  QCoro::Task<> rememberDeliverables() {
    const RunWorkspace& workspace = runs->workspace();
    const QString account = workspace.accountId ? workspace.accountId() : QString();
    const QString conversation = turn->conversationId;
    const std::optional<QString> group = workspace.taskGroupName ? workspace.taskGroupName(conversation) : std::nullopt;
    auto recording = materials::rememberDeliverables(api, account, conversation, group, *run->files, run->steps.list(),
                                                     turn->reply);
    co_await std::move(recording);
  }
  void refresh() {
    if (runs) runs->workspace().refresh(turn);
  }
  // Skips the refresh when the status is unchanged, so repeated progress events do not redraw.
  void setStatus(const QString& status) {
    if (turn->status == status) return;
    turn->status = status;
    refresh();
  }

  // Two overloads: one sends a Json body, the other already-encoded bytes, so the kept step text
  // is not encoded again. Only with withCancel does the turn's cancel token abort the request.
  QCoro::Task<Json> post(QString suffix, Json body, bool withCancel) {
    RequestOptions options{.method = QStringLiteral("POST"), .data = std::move(body)};
    if (withCancel) options.cancelToken = turn->cancelToken;
    auto answer = api.request(actionPath + suffix, std::move(options));
    co_return co_await std::move(answer);
  }
  QCoro::Task<Json> post(QString suffix, QByteArray encoded, bool withCancel) {
    RequestOptions options{.method = QStringLiteral("POST"), .encodedData = std::move(encoded)};
    if (withCancel) options.cancelToken = turn->cancelToken;
    auto answer = api.request(actionPath + suffix, std::move(options));
    co_return co_await std::move(answer);
  }

  QString savedStatus() const {
    return QStringLiteral("等待重新连接 · 已记录 ") + QString::number(run->savedSteps) + QStringLiteral(" 步");
  }

  // Saves the steps with the service; begin marks the checkpoint taken before a step that acts.
  // The token is made once, so every retry sends the same request. A lost connection is retried
  // after the reconnect delay, with the saved-step count shown, unless the run stopped or is no
  // longer current. Other failures propagate, and a loop that ends without an answer throws a
  // stopped failure.
  QCoro::Task<Json> checkpoint(bool begin) {
    const QString token = ApiClient::newRequestKey();
    while (current()) {
      const Json body{{"key", utf8(turn->turnKey)}, {"steps", nullptr}, {"begin", begin}, {"token", utf8(token)}};
      try {
        auto answer = post(QStringLiteral("/checkpoint"), encodeWithMember(body, "steps", run->steps.text()), true);
        co_return co_await std::move(answer);
      } catch (const ApiFailure& failure) {
        if (!failure.isConnectionLost() || !current() || run->stopped) throw;
      }
      setStatus(savedStatus());
      co_await QCoro::sleepFor(runs->timings().reconnectDelay);
    }
    throw ApiFailure(QStringLiteral("任务已停止"));
  }

  // Asks for a higher budget after the service refused a request; the claim answer gives the
  // budget and the amount spent. A remote turn confirms on the desktop only when the doubled
  // proposal is larger, e.g. budget 100 proposes 200; at the maximum no question is asked. A local
  // turn lets the user pick a figure. No raise stops the run and returns false; otherwise the new
  // budget is posted and kept.
  QCoro::Task<bool> changeBudget() {
    auto claim = post(QStringLiteral("/project-claim"), Json{{"key", utf8(turn->turnKey)}, {"checkpoints", true}}, true);
    const Json answer = co_await std::move(claim);
    if (!current() || run->stopped || !answer.is_object() || !answer.contains("budget") || !answer["budget"].is_number()) {
      co_return false;
    }
    const Json budget = answer["budget"];
    const Json spent = answer.contains("spent") && answer["spent"].is_number() ? answer["spent"] : Json(0);
    run->spent = spent;
    std::optional<Json> raised;
    if (turn->remote) {
      const Json proposal = remoteBudgetProposal(budget);
      if (proposal.get<double>() > budget.get<double>()) {
        auto asked = runs->confirmTurnDesktop(
            turn, QStringLiteral("调整本次任务预算"),
            QStringLiteral("已用 ") + numberText(spent) + QStringLiteral(" 算力，任务需要更多预算。是否将上限从 ") +
                numberText(budget) + QStringLiteral(" 提高至 ") + numberText(proposal) + QStringLiteral(" 算力？"),
            QStringLiteral("同意提高上限"));
        if (co_await std::move(asked)) raised = proposal;
      }
    } else {
      auto asked = runs->prompts().askTaskBudget(budget, spent);
      raised = co_await std::move(asked);
    }
    if (!current()) co_return false;
    if (!raised) {
      run->stopped = true;
      co_return false;
    }
    auto posted = post(QStringLiteral("/budget"), Json{{"budget", *raised}}, true);
    co_await std::move(posted);
    if (!current()) co_return false;
    run->budget = *raised;
    co_return true;
  }

  // Runs action and, on TASK_BUDGET_REACHED with a budget set, asks once for more and retries.
  // noted is the budget before the attempt: when another request already raised it meanwhile, the
  // loop retries at once without asking. Any other failure, an unset budget, a run that ended or
  // stopped, or a refused raise rethrows, the last one with the service's own refusal.
  QCoro::Task<Json> withinBudget(std::function<QCoro::Task<Json>()> action) {
    for (;;) {
      const std::optional<Json> noted = run->budget;
      std::optional<ApiFailure> reached;
      try {
        auto attempt = action();
        co_return co_await std::move(attempt);
      } catch (const ApiFailure& failure) {
        if (failure.code() != QStringLiteral("TASK_BUDGET_REACHED") || !run->budget || !current() || run->stopped) throw;
        reached = failure;
      }
      if (run->budget == noted) {
        // Concurrent requests that hit the limit together share one question to the user.
        if (!renewal.isValid() || renewal.isFinished()) {
          // A new question starts only when none has started yet or the last one has finished.
          renewal = SharedTask<bool>(changeBudget());
        }
        const SharedTask<bool> pending = renewal;
        const bool raised = co_await pending.result();
        // Without a higher budget the service's own refusal is what the run ends with.
        if (!raised) throw *reached;
      }
    }
  }

  QCoro::Task<> waitForPause() {
    const std::shared_ptr<PauseGate> gate = run->pauseSignal;
    if (!gate || gate->isReleased()) co_return;
    // Cancelling the turn releases the gate, so this waiter wakes on a cancel as well as on the
    // end of the pause.
    const auto cancelled = turn->cancelToken.onCancel(gate.get(), [held = gate.get()] { held->release(); });
    Q_UNUSED(cancelled);
    co_await gate->wait();
  }

  // Posts the summary of each pending change with the device id, in write order; without a journal
  // the list is just cleared. A copy is walked because each posted path is erased from
  // pendingChanges. A failed post throws and leaves that path and the later ones queued.
  QCoro::Task<> uploadChanges() {
    if (!run->journal) {
      run->pendingChanges.clear();
      co_return;
    }
    const std::vector<QString> paths = run->pendingChanges;
    for (const QString& path : paths) {
      auto summary = run->journal->change(path);
      const projects::FileChangeSummary change = co_await std::move(summary);
      if (!current()) co_return;
      auto device = api.desktopDeviceId(api.accountId());
      const QString deviceId = co_await std::move(device);
      if (!current()) co_return;
      Json body = change.toJson();
      body["key"] = utf8(turn->turnKey);
      body["device_id"] = utf8(deviceId);
      // No cancel handle: a change made before a stop still reaches the service.
      auto posted = post(QStringLiteral("/changes"), std::move(body), false);
      co_await std::move(posted);
      run->pendingChanges.erase(std::remove(run->pendingChanges.begin(), run->pendingChanges.end(), path),
                                run->pendingChanges.end());
      if (!current()) co_return;
    }
  }

  // Sends queued user inputs to the service as steering, tagged with the current step count. It
  // stops at the first input that belongs to another task or that the service does not accept.
  // Inputs already incorporated are skipped and accepted ones are marked, so each is sent once;
  // generated files in the answer are remembered.
  QCoro::Task<> forwardSteering() {
    const std::vector<TurnHandle> queued = turn->queued;
    for (const TurnHandle& input : queued) {
      if (input->incorporated) continue;
      if (!input->matchesTask(*turn)) break;
      Json body{{"key", utf8(turn->turnKey)},
                {"input_key", utf8(input->turnKey)},
                {"step", run->steps.size()},
                {"content", utf8(input->content)}};
      if (!input->attachments->empty()) {
        Json files = Json::array();
        for (const DraftFile& file : *input->attachments) files.push_back(file.toJson());
        body["attachments"] = std::move(files);
      }
      auto posted = post(QStringLiteral("/steer"), std::move(body), true);
      const Json answer = co_await std::move(posted);
      if (!current()) co_return;
      if (!jsonIsTrue(answer, "accepted")) break;
      if (answer.is_object() && answer.contains("generated_files")) run->rememberAssets(answer["generated_files"]);
      input->incorporated = true;
    }
  }

  // The status before each request: stopping, or thinking before any step. Otherwise it joins with
  // dots the business progress, the step count, the spent and budget figures when a budget is set,
  // and the last path of a project file step.
  QString statusBeforeRequest(bool stopped) const {
    if (stopped) return QStringLiteral("正在停止项目操作");
    if (run->steps.empty()) return QStringLiteral("正在思考");
    const QString lastName = jsonText(run->steps.back(), "name").value_or(QString());
    QStringList parts;
    parts << businessProgress(turn->taskInstructions(), run->steps.list(), toolStepLabel(lastName).value_or(QStringLiteral("操作")));
    parts << QStringLiteral("已记录 ") + QString::number(run->steps.size()) + QStringLiteral(" 步");
    if (run->budget) parts << QStringLiteral("已用 ") + numberText(run->spent) + QStringLiteral(" / ") + numberText(*run->budget) + QStringLiteral(" 算力");
    const QString lastPath = jsonText(run->steps.back(), "path").value_or(QString());
    if (isProjectFileTool(lastName) && !lastPath.isEmpty()) parts << lastPath;
    return parts.join(QStringLiteral(" · "));
  }

  void onProjectText(const QString& piece) {
    if (!current() || run->stopped) return;
    streamed += piece;
    const QString candidate = prefix + streamed;
    // A repeated request that streams what the reply already shows does not shorten it.
    if (!startingReply.startsWith(candidate)) turn->reply = candidate;
    refresh();
  }

  // Maps the service's phase events to status text. Nothing changes while the run is stopped or
  // paused, and reasoning only shows before the first step.
  void onProgress(const QString& phase, const QString& tool) {
    if (!current() || run->stopped || run->isPaused()) return;
    if (phase == QLatin1String("replanning")) {
      setStatus(QStringLiteral("当前操作受阻，正在调整方法"));
    } else if (phase == QLatin1String("reasoning")) {
      if (run->steps.empty()) setStatus(QStringLiteral("正在思考"));
    } else if (phase == QLatin1String("writing")) {
      setStatus(QStringLiteral("模型正在撰写回复"));
    } else if (phase == QLatin1String("tool")) {
      if (tool == QLatin1String("search_web")) {
        setStatus(QStringLiteral("正在搜索网页"));
      } else if (const auto label = toolStepLabel(tool)) {
        setStatus(QStringLiteral("正在准备") + *label);
      } else {
        setStatus(QStringLiteral("正在准备工具调用"));
      }
    }
  }

  // Context compaction goes to showCompaction. Otherwise only the first search event of a request
  // with an integer offset is shown. Offset 0 anchors at the end of baseText, and any other offset
  // counts into the streamed text after prefix: baseText of 10 units, prefix 12, offset 5 gives
  // 17.
  void onActivity(const Json& event) {
    if (!current()) return;
    const QString kind = jsonText(event, "kind").value_or(QString());
    if (kind == QLatin1String("context_compaction")) {
      showCompaction(event);
      return;
    }
    if (searchShown || kind != QLatin1String("search")) return;
    const auto offset = event.find("offset");
    if (offset == event.end() || !offset->is_number_integer()) return;
    Json shown = event;
    const qint64 at = offset->get<qint64>();
    shown["offset"] = at == 0 ? baseText.size() : prefix.size() + at;
    turn->activity.push_back(std::move(shown));
    searchShown = true;
    refresh();
  }

  // Keeps at most one compaction entry per turn, anchored at offset 0.
  void showCompaction(const Json& event) {
    for (const Json& entry : turn->activity) {
      if (jsonText(entry, "kind") == QStringLiteral("context_compaction")) return;
    }
    Json shown = event;
    shown["offset"] = 0;
    turn->activity.push_back(std::move(shown));
    refresh();
  }

  // The final text replaces the streamed one: the trace items take their places in it.
  void placeTraceIn(const QString& finalText) {
    // The anchor is computed from the streamed reply before the caller replaces it with the final
    // text.
    if (finalText == turn->reply) return;
    const qint64 anchor = traceAnchorInFinalText(turn->activity, turn->reply, finalText);
    placeTraceInFinalText(turn->activity, anchor, turn->reply, finalText);
    if (run->workRecord) run->workRecord->placeInFinalText(anchor, turn->reply, finalText);
  }

  // The takeovers when the running tool step began: the checks its tools make compare with it.
  int stepTakeovers = 0;

  // The control check: the run may still act as the step began.
  void checkControl(int snapshot) const {
    // Throws kTakenOver when the run ended, stopped, paused or was taken over since snapshot;
    // tools call it just before they act.
    if (!current() || run->stopped || run->isPaused() || run->takeovers != snapshot) throw LocalFailure(kTakenOver);
  }

  // Shows a waiting status and asks the user to allow this one action. The running status comes
  // back only when the action is allowed and the run still goes on.
  QCoro::Task<bool> confirmAction(const QString& label, const QString& detail, const QString& runningStatus) {
    setStatus(QStringLiteral("等待确认 · ") + label);
    auto asked = runs->confirmTurnDesktop(turn, label, detail, QStringLiteral("允许这一次"), true);
    const bool allowed = co_await std::move(asked);
    if (allowed && current() && !run->stopped) setStatus(runningStatus);
    co_return allowed;
  }

  // The id of the running step's trace, the parent of its workers' traces; empty between steps.
  QString activeToolId;

  QCoro::Task<> cycle();
  // The trace of a call of the step INDEX (WORKER: a parallel worker's, from 1); none when the run
  // ended while the trace was being logged.
  QCoro::Task<std::optional<struct StepTrace>> startTrace(QString name, Json arguments, qsizetype index,
                                                          std::optional<int> worker);
  QCoro::Task<> executeToolStep(QString name, Json arguments);
  // The browser course of a step before any switch to the desktop: answers the result, or none
  // when the step ended without one.
  QCoro::Task<std::optional<QString>> executeBrowserStep(QString name, Json arguments, int snapshot, struct StepTrace& trace);
  // The local copy of the conversation file the call's `id` names.
  QCoro::Task<QString> resolveAsset(Json arguments, int snapshot);
  QCoro::Task<QString> executeMcpStep(QString name, Json arguments, QString detail, struct StepTrace& trace);
  void registerTools();
  QCoro::Task<tasks::ToolStepResult> runParallelTasks(Json arguments);
  QCoro::Task<tasks::ToolStepResult> runOfficeStep(QString name, Json arguments);
  QCoro::Task<bool> allowLocalTool(QString label, Json arguments);
};

// Holds the step's trace until its final line is saved.
QCoro::Task<> finishLogged(std::shared_ptr<ToolCallTrace> trace, bool cancelled, bool done, QString error) {
  // An empty error is passed as no result.
  std::optional<QString> result;
  if (!error.isEmpty()) result = error;
  auto finished = trace->finish(cancelled, done, std::move(result));
  co_await std::move(finished);
}

// The trace of one tool step: its entry in the reply's working trace and, when the reply keeps
// one, its line in the reply's step log.
struct StepTrace {
  TurnHandle turn;
  QString id;
  std::shared_ptr<ToolCallTrace> logged;
  // Set by a course that failed; finish writes it as the failed state, ahead of cancelled or done.
  bool failed = false;
  // Where the entry was appended: a long run looks its entries up without a walk of the list,
  // unless the list was replaced since.
  mutable std::optional<size_t> place;

  // Finds the trace's activity entry by id, first at the remembered place, then by a walk from the
  // end that records the new place. It returns null when the entry is gone.
  Json* entry() const {
    const std::string wanted = utf8(id);
    const auto matches = [&](const Json& step) {
      const auto found = step.find("id");
      return found != step.end() && found->is_string() && found->get_ref<const std::string&>() == wanted;
    };
    std::vector<Json>& activity = turn->activity;
    if (place && *place < activity.size() && matches(activity[*place])) return &activity[*place];
    for (size_t index = activity.size(); index-- > 0;) {
      if (matches(activity[index])) {
        place = index;
        return &activity[index];
      }
    }
    return nullptr;
  }
  // Links the trace entry and its log record to a terminal command's index.
  void setCommandIndex(int index) const {
    if (Json* step = entry()) (*step)["command_index"] = index;
    if (logged) logged->record()["command_index"] = index;
  }
  // Called from exception handlers too, so the log's final line is written in the background;
  // the log keeps its lines in the order they were asked for.
  void finish(bool cancelled, bool done, const QString& error) const {
    // Only a log line still running gets a final line, so a second finish writes nothing more to
    // the log.
    if (logged && logged->record().value("state", "") == "running") {
      logged->setFailed(failed);
      startDetached(finishLogged(logged, cancelled, done, error), QStringLiteral("tool step log"));
    }
    Json* step = entry();
    if (!step) return;
    (*step)["state"] = failed ? "failed" : cancelled ? "cancelled" : done ? "done" : "unconfirmed";
    if (!error.isEmpty()) (*step)["error"] = utf8(error);
  }
};

// Resolves an asset id the run remembered to a local file path; an unknown id fails before any
// download. The media type is passed only for assets that have one. After the await, checkControl
// makes sure nobody took over meanwhile, and the path must be an existing file.
QCoro::Task<QString> RunLoop::resolveAsset(Json arguments, int snapshot) {
  const std::optional<QString> id = jsonText(arguments, "id");
  const auto kind = id ? run->assetKinds.find(*id) : run->assetKinds.end();
  if (kind == run->assetKinds.end()) throw LocalFailure(QStringLiteral("请从当前对话的附件或生成记录中选择文件"));
  const auto mediaType = run->assetMediaTypes.find(*id);
  auto resolving = MediaLoads::of(api).resolveGeneratedFile(
      *id, kind->second, mediaType == run->assetMediaTypes.end() ? std::nullopt : std::optional<QString>(mediaType->second),
      turn->cancelToken);
  const QString path = co_await std::move(resolving);
  checkControl(snapshot);
  if (!QFileInfo(path).isFile()) throw LocalFailure(QStringLiteral("生成文件未能保存到本机"));
  co_return path;
}

// A page step in the sidebar browser the run holds, or the question whether the run may go on
// on the desktop. A failure of the step is its result; only a call the browser course does not
// know, or a run past its steps, fails the run.
QCoro::Task<std::optional<QString>> RunLoop::executeBrowserStep(QString name, Json arguments, int snapshot,
                                                                StepTrace& trace) {
  const std::optional<QString> label = toolLabelIn(ToolLabelTable::browser, name);
  // An unknown browser tool, a run at kMaxBrowserSteps steps or no browser throws ApiFailure
  // before the try below, so it fails the run.
  if (!label || run->steps.size() >= kMaxBrowserSteps || !browser) throw ApiFailure(QStringLiteral("无效的网页操作"));
  setStatus(QStringLiteral("正在") + *label);
  bool declined = false;
  QString result;
  try {
    // The request to switch first waits until the conversation is shown; a run that ended
    // meanwhile finishes the trace as cancelled without a result.
    if (name == QLatin1String("browser_request_desktop")) {
      auto shown = runs->waitForChat(turn);
      const bool mayAsk = co_await std::move(shown);
      if (!current() || !mayAsk || run->stopped) {
        trace.finish(true, false, QString());
        co_return std::nullopt;
      }
      const std::optional<QString> reason = jsonText(arguments, "reason");
      // The reason must be non-blank and at most 512 UTF-16 units long.
      if (!reason || reason->trimmed().isEmpty() || reason->size() > 512) {
        throw LocalFailure(QStringLiteral("切换桌面需要说明目标应用和操作"));
      }
      // Always asked: full access covers steps in the browser, not the whole desktop.
      auto asked = runs->confirmTurnDesktop(turn, QStringLiteral("允许 AI 切换到桌面操作？"), *reason,
                                            QStringLiteral("允许切换"));
      const bool allowed = co_await std::move(asked);
      if (!current() || run->stopped) {
        trace.finish(true, false, QString());
        co_return std::nullopt;
      }
      run->browserDesktopApproved = allowed;
      // Allowing ends the browser agent and claims the desktop. Refusing stops the run but still
      // returns the refusal as the step's result, and declined keeps it from being taken for a
      // cancellation below.
      if (allowed) {
        browser->endAgent(browserRun);
        runs->claimDesktop(turn);
        result = QStringLiteral("用户已允许切换到桌面操作");
      } else {
        run->stopped = true;
        declined = true;
        result = QStringLiteral("用户拒绝切换，请结束任务");
      }
    } else {
      Json handed = arguments;
      // An upload needs the page's origin and the resolved local file. Without full access the
      // user confirms both, and the browser then gets only the element, the origin and the file.
      if (name == QLatin1String("browser_upload")) {
        auto asking = browser->agentOrigin(browserRun);
        const std::optional<QString> origin = co_await std::move(asking);
        if (!origin) throw LocalFailure(QStringLiteral("当前网页没有有效的上传地址"));
        auto resolving = resolveAsset(arguments, snapshot);
        const QString file = co_await std::move(resolving);
        if (!runs->hasFullAccess(*turn)) {
          auto asked = runs->confirmTurnDesktop(turn, QStringLiteral("上传对话文件？"), *origin + QLatin1Char('\n') + file,
                                                QStringLiteral("允许上传"), true);
          const bool allowed = co_await std::move(asked);
          if (!current()) co_return std::nullopt;
          if (!allowed) throw LocalFailure(QStringLiteral("用户取消了上传"));
        }
        checkControl(snapshot);
        handed = Json{{"element", arguments.is_object() ? arguments.value("element", Json()) : Json()},
                      {"origin", utf8(*origin)},
                      {"file", utf8(file)}};
      }
      // The browser checks this while it acts, so it stops once the run ends, stops or is taken
      // over.
      const auto active = [this, snapshot] { return current() && !run->stopped && run->takeovers == snapshot; };
      auto acting = browser->agentAction(browserRun, name, handed, active, laikeAnalysis);
      result = co_await std::move(acting);
      // A browser_read made with no takeover since the step began meets the observation
      // requirement.
      if (name == QLatin1String("browser_read") && run->takeovers == snapshot) run->needsObservation = false;
    }
  } catch (const LocalFailure& failure) {
    trace.failed = true;
    result = QStringLiteral("失败 · ") + failure.message();
  } catch (const std::exception&) {
    trace.failed = true;
    result = QStringLiteral("失败 · 页面未响应，请重新读取网页");
  }
  if (!current()) co_return std::nullopt;
  // A stop during the step ends it as cancelled, except the stop that a refused desktop switch
  // set.
  if (run->stopped && !declined) {
    trace.finish(true, false, QString());
    co_return std::nullopt;
  }
  co_return result;
}

// One call to a discovered MCP tool: switched off in the settings it fails, else the user
// approves it with its detail text unless full access is granted, and a refusal stops the run.
QCoro::Task<QString> RunLoop::executeMcpStep(QString name, Json arguments, QString detail, StepTrace& trace) {
  // The preferences are read for each call, so switching MCP or this tool off takes effect on the
  // next step.
  const QString label = QStringLiteral("MCP 工具");
  const Preferences preferences = *api.preferences();
  const std::vector<QString> disabled = disabledTools(preferences);
  if (!mcpSwitchedOn(preferences) || std::find(disabled.begin(), disabled.end(), name) != disabled.end()) {
    trace.failed = true;
    co_return QStringLiteral("失败 · 此 MCP 工具已在设置中关闭");
  }
  const QString running = QStringLiteral("正在") + label + QStringLiteral(" · ") + name;
  setStatus(running);
  bool allowed = runs->hasFullAccess(*turn);
  if (!allowed) {
    auto asked = confirmAction(label, detail, running);
    allowed = co_await std::move(asked);
  }
  // An empty result means the run ended during the question; executeToolStep then returns without
  // appending a step.
  if (!current()) co_return QString();
  // A refusal stops the run and records the step with the cancellation text.
  if (!allowed) {
    run->stopped = true;
    co_return kCancelled;
  }
  // Failures of the call become the step's result rather than failing the run.
  try {
    auto called = run->mcp.execute(name, std::move(arguments));
    co_return co_await std::move(called);
  } catch (const LocalFailure& failure) {
    trace.failed = true;
    co_return QStringLiteral("失败 · ") + failure.message();
  } catch (const std::exception& failure) {
    trace.failed = true;
    co_return QStringLiteral("失败 · ") + QString::fromUtf8(failure.what());
  }
}

// The values of a local tool's arguments, each as text, for its consent question.
QString argumentValuesText(const Json& arguments) { return TaskSkills::detail(arguments); }

// A result whose text is the cancellation message; its other fields keep their defaults.
tasks::ToolStepResult cancelledStep() {
  tasks::ToolStepResult cancelled;
  cancelled.text = kCancelled;
  return cancelled;
}

// Asks for a local tool call with its argument values, unless full access is granted; a refusal
// stops the run. Fails when the run ended while the question was open.
QCoro::Task<bool> RunLoop::allowLocalTool(QString label, Json arguments) {
  if (runs->hasFullAccess(*turn)) co_return true;
  const QString detail = argumentValuesText(arguments);
  auto asked = confirmAction(label, detail.isEmpty() ? label : detail, QStringLiteral("正在") + label);
  const bool allowed = co_await std::move(asked);
  // The question may outlast the run; the throw keeps callers from acting for a run that is gone.
  if (!current()) throw LocalFailure(QStringLiteral("任务已停止"));
  if (!allowed) run->stopped = true;
  co_return allowed;
}

// Runs the parallel_tasks tool after approval, with the step index and takeover count fixed at the
// start. Workers post their steps to /worker-step under the parent index and their worker number,
// each through withinBudget, and stop once the run ends, stops, is cancelled or is taken over.
// Each worker's trace is a child of the active tool trace, updated with file edits and finished by
// the worker. The work is keyed by the turn key, a dash and the index, e.g. K-7 at step 7.
QCoro::Task<tasks::ToolStepResult> RunLoop::runParallelTasks(Json arguments) {
  const qsizetype index = run->steps.size();
  const int snapshot = run->takeovers;
  const QString label = toolStepLabel(QStringLiteral("parallel_tasks")).value_or(QStringLiteral("并行处理子任务"));
  auto asked = allowLocalTool(label, arguments);
  if (!co_await std::move(asked)) co_return cancelledStep();
  checkControl(snapshot);
  tasks::ToolStepResult outcome;
  tasks::ParallelTaskHooks hooks;
  hooks.requestStep = [this, index](int worker, Json steps) -> QCoro::Task<Json> {
    auto asked = withinBudget([this, index, worker, steps]() -> QCoro::Task<Json> {
      Json body{{"key", utf8(turn->turnKey)}, {"parent", index}, {"worker", worker}, {"steps", steps}};
      auto answer = post(QStringLiteral("/worker-step"), std::move(body), true);
      co_return co_await std::move(answer);
    });
    co_return co_await std::move(asked);
  };
  hooks.isRunning = [this, snapshot] {
    return current() && !run->stopped && !turn->cancelToken.isCancelled() && run->takeovers == snapshot;
  };
  hooks.startTrace = [this, index](int worker, QString name, Json stepArguments) -> QCoro::Task<tasks::WorkerTrace> {
    auto starting = startTrace(name, stepArguments, index, worker);
    std::optional<StepTrace> started = co_await std::move(starting);
    // A trace not started because the run ended gives the worker an empty trace.
    if (!started) co_return tasks::WorkerTrace{};
    auto trace = std::make_shared<StepTrace>(std::move(*started));
    tasks::WorkerTrace worked;
    worked.edit = [this, trace](const QString& path, const std::optional<QByteArray>& before, const QByteArray& after) {
      if (!trace->logged) return;
      try {
        trace->logged->edit(path, before, after);
      } catch (const FormatFailure&) {
        return;  // a file that is not text shows no line changes
      }
      // The entry copies the log record's path, line counts and patch, so the trace shows the
      // edit.
      if (Json* entry = trace->entry()) {
        for (const char* key : {"path", "added", "deleted", "patch"}) (*entry)[key] = trace->logged->record()[key];
      }
      refresh();
    };
    worked.finish = [this, trace](bool notRunning, bool failed, const QString& result) {
      trace->failed = failed;
      trace->finish(notRunning, true, result);
      refresh();
    };
    co_return worked;
  };
  auto ran = tasks::parallelTasks(*run->files, std::move(arguments),
                                  turn->turnKey + QLatin1Char('-') + QString::number(index), std::move(hooks));
  outcome.text = co_await std::move(ran);
  co_return outcome;
}

// An office tool call: asked for like every local tool, then carried out by the office worker.
QCoro::Task<tasks::ToolStepResult> RunLoop::runOfficeStep(QString name, Json arguments) {
  const int snapshot = run->takeovers;
  auto asked = allowLocalTool(toolStepLabel(name).value_or(name), arguments);
  if (!co_await std::move(asked)) co_return cancelledStep();
  checkControl(snapshot);
  // The one call the skill dispatcher takes over for both office tools.
  auto done = tasks::runOfficeTool(name, std::move(arguments), *run->files);
  tasks::ToolStepResult outcome;
  outcome.text = co_await std::move(done);
  co_return outcome;
}

// Wires the loop into the run's executor, desktop toolkit and skills. The project tools' control
// check compares with stepTakeovers, the count taken when the running step began, while desktop
// and skill tools pass their own snapshot. parallel_tasks and both office tools are registered
// here so they go through the loop's approval.
void RunLoop::registerTools() {
  tasks::ProjectToolHooks hooks;
  hooks.checkControl = [this] { checkControl(stepTakeovers); };
  hooks.hasFullAccess = [this] { return runs && runs->hasFullAccess(*turn); };
  // A refused batch read stops the run.
  hooks.approveBatch = [this](QString summary) -> QCoro::Task<bool> {
    const QString label = toolStepLabel(QStringLiteral("read_project_batch")).value_or(QStringLiteral("并行读取"));
    auto asked = confirmAction(label, summary, QStringLiteral("正在") + label);
    const bool allowed = co_await std::move(asked);
    if (!allowed) run->stopped = true;
    co_return allowed;
  };
  // Live terminal output is kept on the run for display until the command returns.
  hooks.onTerminalOutput = [this](const QString& output) {
    if (!current() || run->stopped) return;
    run->terminalOutput = output;
    refresh();
  };
  // Taking control stops a running command too: it would act on a screen the user changed.
  hooks.shouldStopTerminal = [this] {
    return !current() || run->stopped || turn->cancelToken.isCancelled() || run->takeovers != stepTakeovers;
  };
  tasks::registerProjectTools(run->executor, *run->files, std::move(hooks));
  run->executor.registerTool(QStringLiteral("parallel_tasks"), [this](Json arguments) {
    return runParallelTasks(std::move(arguments));
  });
  for (const char* office : {"office_file", "live_excel"}) {
    const QString tool = QString::fromLatin1(office);
    run->executor.registerTool(tool, [this, tool](Json arguments) { return runOfficeStep(tool, std::move(arguments)); });
  }
  registerDesktopTools(*run, DesktopToolHooks{
                                 .confirm = [this](QString title, QString detail, QString accept) {
                                   return runs->confirmTurnDesktop(turn, title, detail, accept, true);
                                 },
                                 .hasFullAccess = [this] { return runs && runs->hasFullAccess(*turn); },
                                 .claimDesktop = [this] { runs->claimDesktop(turn); },
                                 .checkControl = [this](int snapshot) { checkControl(snapshot); },
                                 .taskInstructions = [this] { return turn->taskInstructions(); },
                                 .withMouseControls =
                                     [this](QString application, std::function<QCoro::Task<>()> input) {
                                       return runs->withMouseControls(turn, application, std::move(input));
                                     },
                             });
  registerSkillTools(*run, api, SkillToolHooks{
      .confirm = [this](QString label, QString detail) {
        return confirmAction(label, detail, QStringLiteral("正在") + label);
      },
      .hasFullAccess = [this] { return runs && runs->hasFullAccess(*turn); },
      .checkControl = [this](int snapshot) { checkControl(snapshot); },
      .isRunning = [this] { return current() && !run->stopped; },
      .chooseSkillFiles = [this]() -> QCoro::Task<QStringList> {
        if (!runs) co_return QStringList();
        auto choosing = runs->prompts().chooseSkillFiles();
        co_return co_await std::move(choosing);
      },
      // A resumed run asks the service for the same generation again under the same key.
      .imageKey = [this]() -> std::optional<QString> {
        if (!run->checkpointsEnabled) return std::nullopt;
        // The key joins the last segment of actionPath with the step count, e.g. a path ending in
        // /abc at 4 steps gives agent-image:abc:4.
        return QStringLiteral("agent-image:") + actionPath.section(QLatin1Char('/'), -1) + QLatin1Char(':') +
               QString::number(run->steps.size());
      },
      .setStatus = [this](const QString& status) { setStatus(status); },
      .reloadLocalSkills = [this] {
        if (runs && runs->workspace().reloadLocalSkills) runs->workspace().reloadLocalSkills();
      },
      .withinBudget = [this](std::function<QCoro::Task<Json>()> action) { return withinBudget(std::move(action)); },
  });
}

// Starts a step's trace: a log line when the reply keeps a step log, then an activity entry at the
// reply's current length. A call with the same name, worker and argument text whose last trace
// failed is marked as its retry with the next attempt number, e.g. the second try after one
// failure is attempt 2. Without a step log, the id is a fresh request key.
QCoro::Task<std::optional<StepTrace>> RunLoop::startTrace(QString name, Json arguments, qsizetype index,
                                                          std::optional<int> worker) {
  StepTrace trace{turn, ApiClient::newRequestKey()};
  const QString argumentsText = QString::fromStdString(arguments.dump());
  const QString traceLabel = toolTraceLabel(name).value_or(name);
  const QString path = jsonText(arguments, "path").value_or(jsonText(arguments, "app").value_or(QString()));
  Json extra{{"step", index}};
  if (worker) extra["parent"] = utf8(activeToolId);
  // A call repeated after it failed is numbered as the next attempt of the same call.
  const QString retryKey =
      name + QChar(u'\x1f') + (worker ? QString::number(*worker) : QString()) + QChar(u'\x1f') + argumentsText;
  if (const auto earlier = run->lastTraces.find(retryKey); earlier != run->lastTraces.end()) {
    StepTrace previous{turn, earlier->second};
    if (const Json* entry = previous.entry(); entry && jsonText(*entry, "state") == QStringLiteral("failed")) {
      extra["retry_of"] = utf8(earlier->second);
      extra["attempt"] = jsonInteger(*entry, "attempt").value_or(1) + 1;
    }
  }
  if (run->workRecord && run->workRecord->stepLog()) {
    auto begun = run->workRecord->beginStep(name, traceLabel, path, turn->reply.size(), extra, worker);
    trace.logged = co_await std::move(begun);
    trace.id = QString::fromStdString(trace.logged->record()["id"].get<std::string>());
    // A run that ended while the log line was written finishes it as cancelled and gets no trace.
    if (!current()) {
      trace.finish(true, false, QString());
      co_return std::nullopt;
    }
  }
  run->lastTraces[retryKey] = trace.id;
  Json entry{{"kind", "tool"},   {"id", utf8(trace.id)},       {"name", utf8(name)},
             {"label", utf8(traceLabel)}, {"path", utf8(path)}, {"state", "running"},
             {"offset", turn->reply.size()}};
  if (worker) entry["worker"] = *worker;
  for (auto& [key, value] : extra.items()) entry[key] = value;
  // The new entry's index, so entry() finds it without a walk.
  trace.place = turn->activity.size();
  turn->activity.push_back(std::move(entry));
  refresh();
  co_return trace;
}

// Carries out one step of the service and appends it, with its result, to the steps the next
// request sends. Early exits finish the trace as cancelled without appending when the run ended or
// stopped. A step that needs observation first, a connector or an over-long target is appended as
// failed. A disabled or unknown tool, the step limit, or a tool outside a browser run's desktop
// grant throws and ends the run. Otherwise the step goes to its course, and failures inside the
// inner try become its result.
QCoro::Task<> RunLoop::executeToolStep(QString name, Json arguments) {
  const qsizetype index = run->steps.size();
  const bool terminal = name == QLatin1String("run_terminal_command");
  const bool openApp = name == QLatin1String("open_installed_app");
  const QString argumentsText = QString::fromStdString(arguments.dump());
  std::optional<StepTrace> started;
  {
    auto starting = startTrace(name, arguments, index, std::nullopt);
    started = co_await std::move(starting);
  }
  if (!started) co_return;
  StepTrace& trace = *started;
  activeToolId = trace.id;
  // Cleared on every exit: worker traces started later belong to no step.
  const struct ActiveTool {
    QString& id;
    ~ActiveTool() { id.clear(); }
  } activeTool{activeToolId};
  bool appended = false;
  QString result;
  // Records the step once; appended tells finish whether the step counts as done.
  const auto append = [&](const QString& path, const QString& stepArguments, const QString& resultText) {
    run->steps.push_back(executedStep(name, path, stepArguments, resultText));
    result = resultText;
    appended = true;
  };
  try {
    // A step that arrives while the run is paused waits until the pause ends or the turn is
    // cancelled.
    if (run->isPaused()) {
      co_await waitForPause();
    }
    if (!current() || run->stopped) {
      trace.finish(true, false, QString());
      co_return;
    }
    const std::vector<QString> disabled = disabledTools(*api.preferences());
    if (std::find(disabled.begin(), disabled.end(), name) != disabled.end()) {
      throw ApiFailure(QStringLiteral("此工具已在设置中关闭"));
    }
    // The takeover count at the step's start; every later checkControl compares with it.
    const int snapshot = run->takeovers;
    stepTakeovers = snapshot;
    // While needsObservation is set, only observing tools run. Any other step is recorded as not
    // executed, and the model is told to look first.
    if (run->needsObservation && !observingTools().count(name)) {
      trace.failed = true;
      append(QString(), argumentsText,
             QStringLiteral("操作未执行。用户已交还控制权，请先重新读取当前网页或观察目标窗口。"));
      trace.finish(false, true, result);
      co_return;
    }
    // The begin checkpoint is awaited before anything acts; a run that ended meanwhile finishes
    // the step as cancelled.
    if (run->checkpointsEnabled && !readingTools().count(name)) {
      auto saved = checkpoint(true);
      co_await std::move(saved);
      if (!current()) {
        trace.finish(true, false, QString());
        co_return;
      }
    }
    // Generated files and connectors are carried out by the connector part of the client, which
    // this build does not have yet: the step fails and the service hears why.
    if (isConnectorStep(name)) {
      trace.failed = true;
      append(QString(), argumentsText, QStringLiteral("失败 · 此工具在本机不可用"));
      trace.finish(false, true, result);
      refresh();
      co_return;
    }
    // A sidebar-browser run goes through the browser course until the user lets it switch to the
    // desktop.
    if (turn->sidebarBrowser && !run->browserDesktopApproved) {
      auto stepping = executeBrowserStep(name, arguments, snapshot, trace);
      const std::optional<QString> outcome = co_await std::move(stepping);
      // No result means the step ended as cancelled and its trace is already finished.
      if (!outcome) co_return;
      append(QString(), argumentsText, *outcome);
      turn->workLog.push_back(toolStepLabel(name).value_or(name) + QStringLiteral(" · ") + firstLine(*outcome));
      trace.finish(false, true, result);
      refresh();
      co_return;
    }
    // After the switch, a browser run may only use the desktop hand-over tools.
    if (turn->sidebarBrowser && !desktopHandOverTools().count(name)) {
      throw ApiFailure(QStringLiteral("该操作不在本次桌面授权范围内"));
    }
    const std::optional<QString> mcpDetail = run->mcp.detail(name, arguments);
    // Any other step may change the screen: a later input needs a new capture.
    if (!desktop::DesktopSurface::isSurfaceTool(name)) run->desktop.surface().invalidate();
    // The target is the command for a terminal step, the app for open_installed_app, and the path
    // otherwise.
    const QString target =
        jsonText(arguments, terminal ? "command" : openApp ? "app" : "path").value_or(QString());
    // The label comes from the local table, then the project files table, then MCP; a name with
    // none of them is not a tool the client supports.
    const QString label = openApp ? QStringLiteral("启动应用")
                                  : toolLabelIn(ToolLabelTable::local, name)
                                        .value_or(toolLabelIn(ToolLabelTable::projectFiles, name)
                                                      .value_or(mcpDetail ? QStringLiteral("MCP 工具") : QString()));
    if (label.isEmpty()) throw ApiFailure(QStringLiteral("客户端不支持项目操作：") + name);
    if (static_cast<qsizetype>(run->steps.size()) >= runs->limits().maxSteps) {
      throw ApiFailure(QStringLiteral("项目已达到 64 步操作上限"));
    }
    // E.g. a command of 5000 units exceeds 4096 and is recorded unexecuted with {} as its
    // arguments, so the over-long text is not repeated in the step.
    const qsizetype limit = terminal ? kMaxCommandLength : kMaxTargetLength;
    if (target.size() > limit) {
      const QString message =
          terminal ? QStringLiteral("命令有 ") + QString::number(target.size()) + QStringLiteral(" 个字符，最多允许 ") +
                         QString::number(kMaxCommandLength) +
                         QStringLiteral(" 个。请改用简短命令；脚本已创建时只需调用其项目内路径。")
                   : QStringLiteral("路径或应用名称超过 1024 个字符，请缩短后重试。");
      trace.failed = true;
      append(QString(), QStringLiteral("{}"), QStringLiteral("未执行：") + message);
      turn->workLog.push_back(label + QStringLiteral(" · 失败 · ") + message);
      trace.finish(false, true, result);
      co_return;
    }
    // MCP steps have their own approval and failure handling. An empty result from a run that
    // stopped ends the step as cancelled.
    if (mcpDetail) {
      auto called = executeMcpStep(name, arguments, *mcpDetail, trace);
      const QString outcome = co_await std::move(called);
      if (!current()) co_return;
      if (outcome.isEmpty() && run->stopped) {
        trace.finish(true, false, QString());
        co_return;
      }
      append(target, argumentsText, outcome);
      turn->workLog.push_back(label + QLatin1Char(' ') + target + QStringLiteral(" · ") + firstLine(outcome));
      trace.finish(run->stopped && !appended, appended, result);
      refresh();
      co_return;
    }
    const QString running = QStringLiteral("正在") + label + (target.isEmpty() ? QString() : QStringLiteral(" · ") + target);
    setStatus(running);

    QString outcome;
    // A terminal command's own result, as its shell entry keeps it (without the advice for the service).
    std::optional<QString> shellResult;
    try {
      // Full access is read once per step, before any question.
      const bool fullAccess = runs->hasFullAccess(*turn);
      if (terminal) {
        if (!arguments.is_object() || !arguments.contains("command") || !arguments["command"].is_string()) {
          throw LocalFailure(QStringLiteral("终端命令参数无效"));
        }
        projects::ProjectFiles::validateTerminalCommand(target);
        if (std::find(disabled.begin(), disabled.end(), name) != disabled.end()) {
          throw LocalFailure(QStringLiteral("终端命令已在设置中关闭"));
        }
        // The package is looked up before the question, so the status can name it while the
        // command runs.
        const std::optional<QString> package = developmentPackageFor(target);
        bool allowed = fullAccess;
        if (!allowed) {
          // The question shows the project root on one line, then the shell prompt and the
          // command, e.g. "$ make" on Linux.
          auto asked = confirmAction(label, run->files->root() + QLatin1Char('\n') + shellPrompt() + target, running);
          allowed = co_await std::move(asked);
        }
        if (!current()) co_return;
        // Allowed, but the run stopped meanwhile: the step ends as cancelled without running.
        if (run->stopped && allowed) {
          trace.finish(true, false, QString());
          co_return;
        }
        if (!allowed) {
          run->stopped = true;
          outcome = kCancelled;
        } else {
          // The step names its command's entry from the start: the live output shows in its place.
          if (run->workRecord) {
            auto next = run->workRecord->nextCommandIndex();
            const int commandIndex = co_await std::move(next);
            if (!current()) co_return;
            trace.setCommandIndex(commandIndex);
          }
          checkControl(snapshot);
          // The command and its live output are shown on the run while it runs and cleared when it
          // returns.
          run->terminalOutput = QString();
          run->terminalCommand = target;
          if (package) setStatus(QStringLiteral("正在检查并安装开发环境 · ") + *package);
          // Computed before the step is appended, so it is true when no earlier step ran a
          // command.
          const bool firstCommand = std::none_of(run->steps.begin(), run->steps.end(), [](const Json& step) {
            return jsonText(step, "name") == QStringLiteral("run_terminal_command");
          });
          auto done = run->executor.execute(name, arguments);
          const tasks::ToolStepResult ran = co_await std::move(done);
          run->terminalOutput.reset();
          run->terminalCommand.reset();
          if (!current()) co_return;
          trace.failed = ran.failed;
          outcome = ran.text;
          shellResult = ran.text;
          // A command that could not run (or was stopped) reports only its failure.
          if (!ran.failed && !turn->remote && !turn->sidebarBrowser &&
              (firstCommand || !ran.text.startsWith(QStringLiteral("退出码：0")))) {
            // The advice follows the first command, or any command that did not exit with code 0,
            // and only for local, non-browser turns; shellResult keeps the text without it.
            outcome += QLatin1Char('\n') + developmentGuidance();
          }
        }
      } else if (name == QLatin1String("screenshot")) {
        // The screenshot tool runs only for a task that starts with the screen-share command.
        if (!screenShareRequested(turn->taskInstructions())) {
          throw LocalFailure(QStringLiteral("当前任务没有请求分享屏幕，请使用窗口控件核验"));
        }
        auto done = run->executor.execute(name, arguments);
        const tasks::ToolStepResult captured = co_await std::move(done);
        if (!current()) co_return;
        bool mayAsk = true;
        // A captured image waits until the conversation is shown before the question; a failed
        // capture does not wait.
        if (!captured.failed && captured.image) {
          auto shown = runs->waitForChat(turn);
          mayAsk = co_await std::move(shown);
          if (!current()) co_return;
        }
        if (!mayAsk || run->stopped) {
          trace.finish(true, false, QString());
          co_return;
        }
        if (captured.failed || !captured.image) {
          trace.failed = true;
          outcome = captured.text;
        } else {
          // The image is kept base64-encoded, sent with the next step request while the run goes
          // on, and cleared once that request succeeds.
          const QString image = QString::fromLatin1(captured.image->toBase64());
          // Full access sends it without a question, as every other step of the run.
          bool allowed = fullAccess;
          if (!allowed) {
            auto asked = runs->confirmTurnDesktop(turn, QStringLiteral("发送主屏幕截图给当前模型？"),
                                                  QStringLiteral("请确认是否将这张电脑截图发送给当前模型。"),
                                                  QStringLiteral("发送截图"), true, image);
            allowed = co_await std::move(asked);
          }
          if (!current()) co_return;
          if (allowed) {
            run->screenshot = image;
            outcome = QStringLiteral("已确认发送截图");
          } else {
            run->stopped = true;
            outcome = QStringLiteral("用户已取消截图发送");
          }
        }
      } else if (name == QLatin1String("read_project_batch") || (!isProjectFileTool(name) && !openApp)) {
        // A batch asks for itself; the other local tools are carried out by their executors,
        // which answer for a tool this computer does not have yet.
        checkControl(snapshot);
        auto done = run->executor.execute(name, arguments);
        const tasks::ToolStepResult ran = co_await std::move(done);
        if (!current()) co_return;
        trace.failed = ran.failed;
        outcome = ran.text;
      } else {
        if (openApp) {
          // App names are checked before the question. Project paths are resolved first, as
          // directories for list_files and search_project, so a bad path fails before the user is
          // asked.
          if (!desktop::DesktopAction::validAppName(target)) throw LocalFailure(QStringLiteral("应用名称无效"));
        } else {
          const bool directory = name == QLatin1String("list_files") || name == QLatin1String("search_project");
          auto resolved = run->files->resolve(target, directory);
          co_await std::move(resolved);
          if (!current()) co_return;
        }
        // The question shows the target plus what will be written: the full text for create_file,
        // the before and after text for edit_file, and the edits list pretty-printed for
        // edit_file_batch.
        QString detail = target;
        if (name == QLatin1String("create_file")) {
          detail += QStringLiteral("\n\n") + jsonText(arguments, "text").value_or(QString());
        } else if (name == QLatin1String("edit_file")) {
          detail += QStringLiteral("\n\n原文\n") + jsonText(arguments, "before").value_or(QString()) +
                    QStringLiteral("\n\n替换为\n") + jsonText(arguments, "after").value_or(QString());
        } else if (name == QLatin1String("edit_file_batch")) {
          detail += QStringLiteral("\n\n") +
                    QString::fromStdString(arguments.is_object() ? arguments.value("edits", Json()).dump(2) : "null");
        }
        // Some reads go without a question, as ProjectFiles decides for the name and target.
        bool allowed = fullAccess || projects::ProjectFiles::canReadWithoutApproval(name, target);
        if (!allowed) {
          auto asked = confirmAction(label, detail, running);
          allowed = co_await std::move(asked);
        }
        if (!current()) co_return;
        if (allowed && run->stopped) {
          trace.finish(true, false, QString());
          co_return;
        }
        if (!allowed) {
          run->stopped = true;
          outcome = kCancelled;
        } else if (openApp) {
          // Opening an app claims the desktop for this turn before anything acts.
          runs->claimDesktop(turn);
          checkControl(snapshot);
          auto started = run->desktop.execute(name, arguments, {});
          outcome = co_await std::move(started);
          if (!current()) co_return;
        } else {
          checkControl(snapshot);
          auto done = run->files->run(name, arguments);
          outcome = co_await std::move(done);
          if (!current()) co_return;
        }
      }
    } catch (const LocalFailure& failure) {
      // Each kind of failure becomes a failed result with its message, so the model sees it and
      // the loop goes on.
      trace.failed = true;
      outcome = QStringLiteral("失败 · ") + failure.message();
    } catch (const ApiFailure& failure) {
      trace.failed = true;
      outcome = QStringLiteral("失败 · ") + failure.message();
    } catch (const std::exception& failure) {
      trace.failed = true;
      outcome = QStringLiteral("失败 · ") + QString::fromUtf8(failure.what());
    }
    if (!current()) co_return;
    if (terminal) {
      // The shell entry keeps the result without the advice, and a non-zero exit code marks the
      // trace failed even when the command ran.
      const QString entryResult = shellResult.value_or(outcome);
      if (const auto code = ShellEntry::finished(target, entryResult).exitCode; code && *code != 0) trace.failed = true;
      run->shellEntries.push_back(Json::array({utf8(target), utf8(entryResult)}));
      if (run->workRecord) {
        auto recorded = run->workRecord->recordCommand(target, entryResult);
        const int commandIndex = co_await std::move(recorded);
        if (!current()) co_return;
        trace.setCommandIndex(commandIndex);
        // A command entry at the reply's current length places the command log in the reply.
        turn->activity.push_back(Json{{"kind", "command"}, {"index", commandIndex}, {"offset", turn->reply.size()}});
      }
    }
    append(target, argumentsText, outcome);
    QString shownTarget = target;
    // Line breaks in a multi-line command become single spaces in the work log.
    if (terminal) shownTarget = shownTarget.replace(QRegularExpression(QStringLiteral("[\\r\\n]+")), QStringLiteral(" ")).trimmed();
    turn->workLog.push_back(label + QLatin1Char(' ') + shownTarget + QStringLiteral(" · ") + firstLine(outcome));
    // The step was just appended, so the trace ends as done.
    trace.finish(run->stopped && !appended, appended, result);
    refresh();
  } catch (...) {
    trace.failed = true;
    trace.finish(false, appended, result);
    throw;
  }
}

// One pass per step request. Before it, unsaved steps are checkpointed, a pause is waited out,
// pending changes are uploaded and steering is forwarded. The answer asks for a delivery check,
// reports the finished reply, or names the next step to execute. A stopped run keeps sending
// requests with stopped set. The loop ends on a finished answer, when the run is no longer
// current, when the chat may not be acted on, or by a failure.
QCoro::Task<> RunLoop::cycle() {
  for (;;) {
    if (!current()) co_return;
    // savedSteps counts the steps the service already holds. A checkpoint runs only when steps
    // were added since, and the spent figure it answers updates the run.
    if (run->checkpointsEnabled && run->savedSteps < static_cast<qsizetype>(run->steps.size())) {
      auto saved = checkpoint(false);
      const Json answer = co_await std::move(saved);
      if (!current()) co_return;
      run->savedSteps = run->steps.size();
      if (answer.is_object() && answer.contains("spent") && answer["spent"].is_number()) run->spent = answer["spent"];
    }
    // Loops back to the top, so the checkpoint and pause checks run again after the pause.
    if (run->isPaused()) {
      co_await waitForPause();
      continue;
    }
    auto uploads = uploadChanges();
    co_await std::move(uploads);
    if (!current()) co_return;

    const bool stopped = run->stopped;
    setStatus(statusBeforeRequest(stopped));
    // A fresh token for each request, published as modelRequest while the run goes on; a stopping
    // request is sent without it.
    CancelToken requestToken;
    if (stopped) {
      run->modelRequest.reset();
    } else {
      run->modelRequest = requestToken;
    }
    // When no step was added since a failed request, the reply restarts from the text saved with
    // that request; otherwise it is the current reply without trailing whitespace.
    baseText = run->interruptedStepIndex == static_cast<qsizetype>(run->steps.size()) && run->interruptedReply
                   ? *run->interruptedReply
                   : trimmedEnd(turn->reply);
    prefix = baseText.isEmpty() ? QString() : baseText + QStringLiteral("\n\n");
    startingReply = turn->reply;
    streamed.clear();
    searchShown = false;

    // Steering is forwarded only when it is enabled, the run is not stopping and no delivery
    // report is pending.
    if (run->steeringEnabled && !stopped && !delivery) {
      auto steering = forwardSteering();
      co_await std::move(steering);
      if (!current()) co_return;
    }

    Json answer;
    std::exception_ptr failure;
    try {
      // The body is encoded inside the attempt, so a retry after a budget raise sends the current
      // preferences and steps.
      auto guarded = withinBudget([this, stopped, requestToken]() -> QCoro::Task<Json> {
        ProjectStepOptions options;
        if (!stopped) options.cancelToken = requestToken;
        options.encodedData =
            encodeWithMember(stepRequestBody(*turn, *run, delivery, stopped, *api.preferences(), runs->systemInputAllowed(*turn)),
                             "steps", run->steps.text());
        options.onActivity = [this](const Json& event) { onActivity(event); };
        options.onProgress = [this](const QString& phase, const QString& tool) { onProgress(phase, tool); };
        options.onText = [this](const QString& piece) { onProjectText(piece); };
        options.stream = stream && !stopped;
        auto step = api.projectStep(actionPath, std::move(options));
        co_return co_await std::move(step);
      });
      answer = co_await std::move(guarded);
    } catch (...) {
      failure = std::current_exception();
    }
    // A failed request records where it broke off, for interruptionReply and for the next attempt.
    if (failure) {
      run->modelRequest.reset();
      if (!current()) co_return;
      run->interruptedStepIndex = run->steps.size();
      run->interruptedReply = baseText;
      std::optional<QString> code;
      bool connectionLost = false;
      try {
        std::rethrow_exception(failure);
      } catch (const ApiFailure& service) {
        code = service.code();
        connectionLost = service.isConnectionLost();
      } catch (...) {
      }
      // With checkpoints, a lost connection waits and retries. A budget refusal or a cancelled
      // request after the run stopped loops back to send the stopping request, and anything else
      // ends the run.
      if (connectionLost && run->checkpointsEnabled && !run->stopped) {
        setStatus(savedStatus());
        co_await QCoro::sleepFor(runs->timings().reconnectDelay);
        continue;
      }
      if (code == QStringLiteral("TASK_BUDGET_REACHED") && run->stopped) continue;
      if (requestToken.isCancelled() && run->stopped) continue;
      std::rethrow_exception(failure);
    }
    // A successful answer clears the request token, the screenshot it carried and the interruption
    // marks.
    run->modelRequest.reset();
    run->screenshot.reset();
    run->interruptedStepIndex.reset();
    run->interruptedReply.reset();
    if (!current()) co_return;

    // A second request for a delivery check is an error. The first resets the reply to baseText
    // and runs the local check, and its report goes with the next request.
    if (jsonIsTrue(answer, "verify_delivery")) {
      if (delivery) throw ApiFailure(QStringLiteral("交付检查回执未被接受"));
      setStatus(QStringLiteral("正在验收交付结果"));
      turn->reply = baseText;
      refresh();
      auto verifying = verifyDelivery(*run->files, turn->taskInstructions(), run->steps.list(), turn->sidebarBrowser,
                                      run->takeovers > 0);
      Json report = co_await std::move(verifying);
      if (!current()) co_return;
      delivery = std::move(report);
      continue;
    }
    // Finished: compaction events are shown, and the final content replaces the reply with the
    // trace items placed in it. Deliverables are remembered and material sync starts unless the
    // run stopped or ran in the sidebar browser.
    if (jsonIsTrue(answer, "finished")) {
      if (answer.contains("activity_events") && answer["activity_events"].is_array()) {
        for (const Json& event : answer["activity_events"]) {
          if (event.is_object() && jsonText(event, "kind") == QStringLiteral("context_compaction")) showCompaction(event);
        }
      }
      if (const auto content = jsonText(answer, "content")) {
        placeTraceIn(*content);
        turn->reply = *content;
      }
      if (!run->stopped && !turn->sidebarBrowser) {
        auto recorded = rememberDeliverables();
        co_await std::move(recorded);
        if (!current()) co_return;
        if (runs->workspace().startMaterialSync) runs->workspace().startMaterialSync();
      }
      refresh();
      co_return;
    }
    if (answer.is_object() && answer.contains("search") && answer["search"].is_object()) onActivity(answer["search"]);
    // Commentary takes the place of the streamed text after prefix; blank commentary restores
    // baseText.
    if (const auto commentary = jsonText(answer, "commentary")) {
      const QString trimmed = commentary->trimmed();
      turn->reply = trimmed.isEmpty() ? baseText : prefix + trimmed;
      refresh();
    }
    // A stopped run executes nothing more and goes back to send its stopping request.
    if (run->stopped) continue;
    // The step acts on this computer only while its conversation is shown (a browser run in the
    // sidebar works beside whatever is shown until it switches to the desktop).
    if (!turn->sidebarBrowser || run->browserDesktopApproved) {
      auto shown = runs->waitForChat(turn);
      const bool mayAct = co_await std::move(shown);
      if (!mayAct || !current()) co_return;
      if (run->stopped) continue;
    }
    // A step answer must name a tool and give object arguments; anything else ends the run.
    const auto name = jsonText(answer, "name");
    if (!name || !answer.contains("args") || !answer["args"].is_object()) {
      throw ApiFailure(QStringLiteral("服务端返回的项目步骤无效"));
    }
    auto step = executeToolStep(*name, answer["args"]);
    co_await std::move(step);
  }
}

}  // namespace

// Registers the tools, connects the MCP servers unless MCP is off or the turn is a sidebar-browser
// run, then runs the cycle. Any failure is held until the servers are closed and the desktop
// released, then rethrown. guard keeps that release from touching a DesktopRuns that no longer
// exists.
QCoro::Task<> runProject(DesktopRuns& runs, RunLoopOptions options) {
  QPointer<DesktopRuns> guard(&runs);
  auto loop = std::make_shared<RunLoop>(runs, std::move(options));
  loop->registerTools();
  std::exception_ptr failure;
  try {
    // The run's MCP servers; one that cannot be connected ends the run before its first step.
    const Preferences preferences = *loop->api.preferences();
    if (mcpSwitchedOn(preferences) && !loop->turn->sidebarBrowser) {
      const auto servers = preferences.find(kMcpServersPreference);
      auto connected = loop->run->mcp.connect(
          servers == preferences.end() ? std::nullopt : std::optional<Json>(servers->second), loop->run->files->root());
      co_await std::move(connected);
    }
    auto cycles = loop->cycle();
    co_await std::move(cycles);
  } catch (...) {
    failure = std::current_exception();
  }
  // Always: no server outlives the run, whether it completed, stopped or failed.
  {
    auto closing = loop->run->mcp.close();
    co_await std::move(closing);
  }
  // Always: the desktop is released (and the bar hidden) by the run that held it.
  if (guard && guard->controlledDesktop() == loop->turn) {
    guard->setControlledDesktop({});
    guard->renderDesktopControls();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace halvex::runs
