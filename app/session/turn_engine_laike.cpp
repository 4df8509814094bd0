// The Douyin Laike reads of a turn: the reads the service asks for in the stream or at the
// polled result path, and the report a final message names.

#include <QPointer>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"
#include "app/core/async/still_current.h"
#include "app/session/turn_delivery.h"
#include "app/session/turn_engine.h"

namespace halvex {

// Offered only with a connector, a signed-in user, a turn bound to no other device, no official
// skill and no sidebar browser, and with the mcpEnabled preference not switched off.
bool TurnEngine::laikeEnabled(const ChatTurn& turn) const {
  const std::optional<Json> mcp = api_.preference(QStringLiteral("mcpEnabled"));
  // Only a stored boolean false disables it: a missing preference, or one stored as the string
  // "false", still counts as enabled.
  const bool mcpEnabled = !(mcp && mcp->is_boolean() && !mcp->get<bool>());
  return laike_ != nullptr && !state_.userId.isEmpty() && !turn.targetDeviceId && !turn.officialSkillId &&
         !turn.sidebarBrowser && mcpEnabled;
}

// The account id and token are captured when the reads start, so a sign-out, an account switch or
// a new token ends them, as do a cancelled turn and an unmounted window.
bool TurnEngine::laikeActive(const ChatTurn& turn, const LaikeReads& reads) const {
  return isShown() && !turn.cancelToken.isCancelled() && state_.userId == reads.accountId &&
         api_.token() == reads.token;
}

// One read the service asked for, answered once per delivery whether it came in the stream or
// from the poll: claimed first, so that only one window answers it.
QCoro::Task<> TurnEngine::handleLaikeRead(QPointer<TurnEngine> engine, TurnHandle turn,
                                          std::shared_ptr<LaikeReads> reads, Json event) {
  // Checked before anything else because the engine may be gone by the time this detached
  // coroutine runs.
  if (!engine || !engine->laike_ || !engine->laikeActive(*turn, *reads)) co_return;
  const std::optional<QString> callId = jsonText(event, "call_id");
  const auto query = event.find("query");
  // Events that are not laike_read, or that lack a call_id or an object query, are dropped without
  // an answer.
  if (jsonText(event, "type") != QStringLiteral("laike_read") || !callId || query == event.end() ||
      !query->is_object()) {
    co_return;
  }
  // A call that arrives both in the stream and from a poll is handled once: insert reports false
  // for a call id already taken.
  if (!reads->takenCalls.insert(*callId).second) co_return;
  const Json queryObject = *query;

  // The call is claimed at the result path before any reading, and any ApiFailure counts as not
  // claimed.
  bool claimed = true;
  try {
    RequestOptions claim{.method = QStringLiteral("POST"), .data = Json{{"call_id", utf8(*callId)}},
                         .cancelToken = turn->cancelToken};
    const QString path = reads->resultPath;
    const Json answer = co_await engine->api_.request(path, std::move(claim));
    Q_UNUSED(answer);
  } catch (const ApiFailure&) {
    claimed = false;
  }
  if (!claimed) {
    // Released, so that a later poll may try again.
    reads->takenCalls.erase(*callId);
    co_return;
  }
  // Checked again because the engine, the user or the token may have changed while the claim was
  // awaited.
  if (!engine || !engine->laike_ || !engine->laikeActive(*turn, *reads)) co_return;
  turn->status = QStringLiteral("正在读取抖音来客经营数据");
  engine->repaintIfCurrent(turn);

  // The connector calls this during a long read and stops early once it answers false.
  const auto stillWanted = [engine, turn, reads] { return engine && engine->laikeActive(*turn, *reads); };
  const std::optional<QString> menu = jsonText(queryObject, "menu");
  QString text;
  // Only "discover" lists the reports; any other operation, including a missing one, reads a chat
  // report.
  if (jsonText(queryObject, "operation") == QStringLiteral("discover")) {
    auto discover = engine->laike_->discoverLaikeReports(reads->accountId, stillWanted, menu);
    text = co_await std::move(discover);
  } else {
    std::vector<QString> periods;
    const auto listed = queryObject.find("periods");
    // A missing or non-array periods member gives an empty list, and entries that are not strings
    // are skipped.
    if (listed != queryObject.end() && listed->is_array()) {
      for (const Json& period : *listed) {
        if (period.is_string()) periods.push_back(QString::fromStdString(period.get<std::string>()));
      }
    }
    const auto reportMember = queryObject.find("report");
    // A missing report member is passed on as a null Json.
    const Json report = reportMember == queryObject.end() ? Json() : *reportMember;
    auto read = engine->laike_->readLaikeChatReport(reads->accountId, std::move(periods), stillWanted, report, menu);
    text = co_await std::move(read);
  }
  // A read that is no longer wanted is not posted, and its call id stays in takenCalls.
  if (!engine || !engine->laikeActive(*turn, *reads)) co_return;

  // An empty connector text is replaced by a fixed note, so the service always receives a
  // non-empty result.
  if (text.isEmpty()) text = QStringLiteral("客户端未取得报表数据。");
  bool answered = true;
  try {
    RequestOptions result{.method = QStringLiteral("POST"),
                          .data = Json{{"call_id", utf8(*callId)}, {"result", utf8(text)}},
                          .cancelToken = turn->cancelToken};
    const QString path = reads->resultPath;
    const Json answer = co_await engine->api_.request(path, std::move(result));
    Q_UNUSED(answer);
  } catch (const ApiFailure&) {
    answered = false;
  }
  if (!engine) co_return;
  // The status shows whether posting the result succeeded; only the engine is checked first, not
  // whether the reads are still active.
  turn->status = answered ? QStringLiteral("正在分析来客数据") : QStringLiteral("来客数据回传失败");
  engine->repaintIfCurrent(turn);
}

QCoro::Task<> TurnEngine::pollLaike(QPointer<TurnEngine> engine, TurnHandle turn, std::shared_ptr<LaikeReads> reads) {
  // Set before the first await, so the timer skips its ticks until this poll, including any read
  // it starts, has ended.
  reads->pollBusy = true;
  std::optional<Json> asked;
  try {
    RequestOptions poll{.cancelToken = turn->cancelToken};
    const QString path = reads->resultPath;
    const Json answer = co_await engine->api_.request(path, std::move(poll));
    // An answer that is not an object means nothing was asked this time.
    if (answer.is_object()) asked = answer;
  } catch (const ApiFailure&) {
    // A failed poll is tried again at the next tick.
  }
  // The ask is acted on only while the delivery is not done and the timer is still running.
  if (asked && engine && !reads->done && reads->poll && reads->poll->isActive()) {
    auto read = handleLaikeRead(engine, turn, reads, *asked);
    co_await std::move(read);
  }
  // Also cleared after a failed poll, so the next tick tries again.
  reads->pollBusy = false;
}

void TurnEngine::startLaikeReads(const TurnHandle& turn, Delivery& delivery) {
  // The service may ask for reports in the stream or, when the stream cannot carry the request,
  // at the result path polled every 4 s until the reply is done.
  auto reads = std::make_shared<LaikeReads>();
  // For turn key "ab12", this gives "<conversation path>/messages/stream/ab12/laike-result", the
  // same path used for polls, claims and results.
  reads->resultPath = conversationPath(turn->conversationId) + QStringLiteral("/messages/stream/") + turn->turnKey +
                      QStringLiteral("/laike-result");
  // These are the values laikeActive compares against on every later check.
  reads->accountId = state_.userId;
  reads->token = api_.token();
  // Kept even for a delivery that is already done, so that readFinalLaikeReport can still use
  // them.
  delivery.laikeReads = reads;
  if (delivery.done) return;
  reads->poll = std::make_unique<QTimer>();
  reads->poll->setInterval(kLaikePollPeriod);
  // The lambda holds only weak pointers, so the timer keeps neither the turn nor the reads alive;
  // the engine as context cuts the connection when the engine is destroyed.
  QObject::connect(reads->poll.get(), &QTimer::timeout, this,
                   [engine = QPointer<TurnEngine>(this), weakTurn = std::weak_ptr<ChatTurn>(turn),
                    weakReads = std::weak_ptr<LaikeReads>(reads)] {
                     const TurnHandle held = weakTurn.lock();
                     const std::shared_ptr<LaikeReads> reads = weakReads.lock();
                     if (!engine || !held || !reads) return;
                     // The timer stops itself once the reads lose their user, token or window, or
                     // the delivery is done.
                     if (!engine->laikeActive(*held, *reads) || reads->done) {
                       reads->poll->stop();
                       return;
                     }
                     // Skips the tick while a previous poll or its read is still running.
                     if (reads->pollBusy) return;
                     // A timer slot cannot await, so the poll runs detached.
                     startDetached(pollLaike(engine, held, reads), QStringLiteral("Laike poll"));
                   });
  reads->poll->start();
}

QCoro::Task<bool> TurnEngine::readFinalLaikeReport(TurnHandle turn, Delivery& delivery) {
  // The report a final message names is read and kept with the message before anything else.
  const std::shared_ptr<LaikeReads> reads = delivery.laikeReads;
  // Returns true when nothing to read was named, so the delivery goes on; returns false once the
  // reads are no longer active.
  if (!delivery.laikeReport || !reads) co_return true;
  if (!laikeActive(*turn, *reads)) co_return false;
  StillCurrent alive(this);
  turn->status = QStringLiteral("正在读取抖音来客经营数据");
  turn->handlingDesktop = true;
  repaintIfCurrent(turn);
  const auto stillWanted = [engine = QPointer<TurnEngine>(this), turn, reads] {
    return engine && engine->laikeActive(*turn, *reads);
  };
  auto read = laike_->readLaikeChatReport(reads->accountId, delivery.laikeReport->periods, stillWanted,
                                         delivery.laikeReport->report, std::nullopt);
  const QString text = co_await std::move(read);
  if (!alive) co_return false;
  const bool wanted = laikeActive(*turn, *reads);
  // The text is kept under the message's id only while still wanted; the flags are cleared and
  // changed is emitted either way.
  if (wanted) state_.storeLaikeReport(delivery.laikeReport->messageId, text);
  turn->handlingDesktop = false;
  turn->status.reset();
  emit changed();
  co_return wanted;
}

}  // namespace halvex
