// The simple desktop actions of a reply: claimed, asked, carried out once through DesktopAction
// (a listing as a directory inspection), and their result posted until the service has it.

#include <QPointer>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/features/desktop/desktop_action.h"
#include "app/features/runs/desktop_runs.h"
#include "app/features/trace/tool_trace_log.h"

namespace halvex::runs {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// A browser action opens the sidebar browser and its address there; the window must still want
// the action once the browser page is shown.
QCoro::Task<> openInSidebarBrowser(std::function<QCoro::Task<browser::SidebarBrowser*>()> show,
                                   std::function<bool()> alive, QString address) {
  // The sidebar stays null when no show callback is given, so a missing sidebar and a window that
  // no longer wants the action both end in the same FormatFailure.
  browser::SidebarBrowser* sidebar = nullptr;
  if (show) {
    auto shown = show();
    sidebar = co_await std::move(shown);
  }
  if (!sidebar || !alive()) throw FormatFailure(QStringLiteral("侧栏浏览器未就绪"));
  // An empty address only shows the browser; a navigate that returns false fails the action.
  if (!address.isEmpty() && !sidebar->navigate(address)) throw FormatFailure(QStringLiteral("侧栏浏览器无法打开该网址"));
}

}  // namespace

// Works in two phases keyed by the message id. The first call claims, asks and executes, then
// stores a PendingResult; the loop below posts it. A later call that finds the pending entry goes
// straight to posting, so a result computed before the action stopped being current is still
// delivered and never executed again.
QCoro::Task<> DesktopRuns::handleSimpleAction(Json message, TurnHandle turn) {
  // After every co_await this object may be gone; alive() then reads false through the guarded
  // pointer.
  QPointer<DesktopRuns> self(this);
  const Json action = message.value("desktop_action", Json());
  const QString messageId = jsonTextOrEmpty(message, "id");
  const QString actionPath = DesktopRuns::actionPath(turn->conversationId, messageId);
  // The token at the start is captured, so a change of login counts as the action no longer being
  // current.
  const QString token = api_.token();
  const auto alive = [self, turn, token] {
    return self && self->workspace_.isShown() && self->workspace_.isActive(turn) && !turn->cancelToken.isCancelled() &&
           self->api_.token() == token;
  };
  const auto refresh = [self, turn] {
    if (self) self->workspace_.refresh(turn);
  };

  if (!pendingResults_.count(messageId)) {
    RequestOptions claiming{.method = QStringLiteral("POST")};
    auto claimed = api_.request(actionPath + QStringLiteral("/claim"), std::move(claiming));
    const Json claim = co_await std::move(claimed);
    // Only an object reply whose granted is exactly true lets this device act. Any other answer
    // ends the handler quietly, without storing a result.
    if (!alive() || !claim.is_object() || claim.value("granted", Json()) != Json(true)) co_return;
    // Its question and its effect belong in front of its conversation.
    auto shown = waitForChat(turn);
    if (!co_await std::move(shown) || !alive()) co_return;

    QString state;
    QString detail;
    std::optional<desktop::DesktopAction> parsed;
    std::shared_ptr<ToolCallTrace> trace;
    // A malformed action becomes a failed result carrying the parser's message, so the service
    // still hears of it when the result is posted.
    try {
      parsed = desktop::DesktopAction::parse(action);
    } catch (const FormatFailure& refusal) {
      state = QStringLiteral("failed");
      detail = refusal.message();
    }
    if (parsed) {
      const QString label = parsed->label();
      const bool listing = parsed->kind() == QLatin1String("list_directory");
      // The live entry follows the trace's record while the action is current.
      const auto watched = std::make_shared<std::weak_ptr<ToolCallTrace>>();
      const auto follow = [turn, watched, alive, refresh] {
        const auto traced = watched->lock();
        if (!traced || !alive()) return;
        const QString id = jsonTextOrEmpty(traced->record(), "id");
        // Every activity entry with the trace's id is replaced by the trace's latest record.
        for (Json& entry : turn->activity) {
          if (jsonTextOrEmpty(entry, "id") == id) entry = traced->record();
        }
        refresh();
      };
      // Only a listing passes its target into the trace; the trace's position is the reply's
      // length at this moment.
      trace = std::make_shared<ToolCallTrace>(parsed->kind(), label, listing ? parsed->target() : QString(),
                                              turn->reply.size(), ToolTraceLog::forReply(api_.accountId(), messageId),
                                              follow);
      *watched = trace;
      turn->activity.push_back(trace->record());
      // The trace is saved before asking, so its record exists even when the action is abandoned
      // during the question.
      auto saved = trace->save();
      co_await std::move(saved);
      if (!alive()) co_return;
      const bool fullAccess = hasFullAccess(*turn);
      turn->status = fullAccess ? label : QStringLiteral("等待批准 · ") + label;
      refresh();

      // With full access no dialog appears; otherwise the consent dialog also offers full access
      // (the final true).
      bool allowed = fullAccess;
      if (!allowed) {
        QString shown = parsed->displayTarget();
        if (listing) shown += QStringLiteral("\n包括回答此问题所需的子目录清单");
        auto asked = confirmTurnDesktop(turn, label, shown, QStringLiteral("允许这一次"), true);
        allowed = co_await std::move(asked);
      }
      // When abandoned during the question, the trace ends as cancelled without being marked
      // failed, and no result is stored.
      if (!alive()) {
        trace->setFailed(false);
        auto finished = trace->finish(true, false, QStringLiteral("本机执行失败"));
        co_await std::move(finished);
        co_return;
      }
      if (!allowed) {
        state = QStringLiteral("denied");
        detail = QStringLiteral("用户已取消操作");
      } else {
        turn->status = label;
        refresh();
        try {
          if (listing) {
            // A listing is read right here, and its inspection is kept under the message id so the
            // posting loop can offer its subdirectories and read more of them.
            auto inspection = std::make_shared<desktop::DirectoryInspection>(parsed->target());
            turn->status = QStringLiteral("正在读取 ") + parsed->target();
            refresh();
            inspection->read(parsed->target());
            inspections_[messageId] = inspection;
            detail = inspection->detail();
          } else {
            // Other actions may open the sidebar browser; the callback carries alive so that
            // currency is checked again once the page is shown.
            auto ran = parsed->run([show = workspace_.showSidebarBrowser, alive](QString address) {
              return openInSidebarBrowser(show, alive, std::move(address));
            });
            detail = co_await std::move(ran);
          }
          state = QStringLiteral("completed");
        } catch (const LocalFailure& failure) {
          state = QStringLiteral("failed");
          detail = failure.message();
        } catch (const std::exception&) {
          state = QStringLiteral("failed");
          detail = QStringLiteral("本机执行失败，请检查目标和系统权限");
        }
      }
      // The trace is marked failed only for a real failure while still current. It counts as
      // cancelled when currency was lost or the user denied, and as succeeded only when completed.
      const bool current = alive();
      trace->setFailed(state == QLatin1String("failed") && current);
      auto finished = trace->finish(!current || state == QLatin1String("denied"), state == QLatin1String("completed"),
                                    detail);
      co_await std::move(finished);
    }
    if (!alive()) co_return;
    // Stored only while current; from now on a repeated call for this message skips straight to
    // posting.
    pendingResults_[messageId] = PendingResult{state, detail};
  }

  // Posts the result, then keeps reading further directories as long as the service names one that
  // was offered; each pass sends the whole, growing inspection detail again.
  for (;;) {
    if (!alive()) break;
    const auto inspection = inspections_.count(messageId) ? inspections_[messageId] : nullptr;
    turn->status = inspection ? QStringLiteral("已读取 ") + QString::number(inspection->count()) +
                                    QStringLiteral(" 个目录，正在分析")
                              : QStringLiteral("正在回传操作结果");
    refresh();
    // For a listing, the stored detail is replaced below by the inspection's current detail and
    // candidates.
    const PendingResult pending = pendingResults_[messageId];
    Json body{{"state", utf8(pending.state)}, {"detail", utf8(pending.detail)}};
    QStringList offered;
    if (inspection) {
      offered = inspection->candidates();
      body["detail"] = utf8(inspection->detail());
      Json directories = Json::array();
      for (const QString& directory : offered) directories.push_back(utf8(directory));
      body["directories"] = std::move(directories);
    }
    RequestOptions posting{.method = QStringLiteral("POST"), .data = std::move(body)};
    auto posted = api_.request(actionPath + QStringLiteral("/result"), std::move(posting));
    const Json answer = co_await std::move(posted);
    // The pending entries stay for a later call when the action stopped being current.
    if (!alive()) co_return;
    const Json next = answer.is_object() ? answer.value("next_directory", Json()) : Json();
    // A null or missing next_directory, or an answer that is not an object, ends the exchange.
    if (next.is_null()) break;
    const QString directory = jsonText(next);
    // The service may only pick one of the candidates just posted. Anything else, or a pick when
    // there is no inspection, raises ApiFailure and leaves the pending entries in place.
    if (!next.is_string() || !inspection || !offered.contains(directory)) {
      throw ApiFailure(QStringLiteral("服务端返回了无效的子目录"));
    }
    turn->status = QStringLiteral("正在读取 ") + directory;
    refresh();
    inspection->read(directory);
  }
  // Entries are dropped only after the service has taken the final result, and only while this
  // object still exists.
  if (self) {
    pendingResults_.erase(messageId);
    inspections_.erase(messageId);
  }
}

}  // namespace halvex::runs
