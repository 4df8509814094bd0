/*
 * Runs an MCP session over one transport. Each request gets the next integer id and a PendingReply
 * in pending_, is sent, and then suspends its coroutine until one of four things happens: receive
 * matches an answer by that id, the transport reports a failure for the id, the client or
 * transport closes, or the time-out fires. connect must run first. It starts the transport, sends
 * initialize, checks the server's revision, passes it to the transport and sends
 * notifications/initialized. listTools and callTool check the shape of request's result, and
 * requests the server sends are answered straight from receive.
 */
#include "app/core/mcp/mcp_client.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>
#include <coroutine>
#include <utility>

#include "app/core/api/json_members.h"

namespace halvex::mcp {

// One request waiting for its answer. It is shared by the client's table and the waiting
// coroutine, so it outlives whichever lets go first. The waiter is resumed once, from a queued
// call or the time-out, never inside a transport's callback; a second wake-up finds no waiter
// (QCoro's signal awaiter could resume a finished frame when both come close together).
class PendingReply : public QObject {
 public:
  PendingReply() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, &PendingReply::wake);
  }

  // Only the first call records an outcome; any later call changes nothing.
  void settle(Json value, std::optional<QString> failure) {
    if (done) return;
    done = true;
    result = std::move(value);
    error = std::move(failure);
    QMetaObject::invokeMethod(this, &PendingReply::wake, Qt::QueuedConnection);
  }

  // If the reply is already settled, co_await does not suspend; otherwise the handle is parked for
  // wake.
  struct Wait {
    PendingReply* reply;
    bool await_ready() const noexcept { return reply->done; }
    void await_suspend(std::coroutine_handle<> handle) { reply->waiter_ = handle; }
    void await_resume() const noexcept {}
  };
  // Resumes when settled or when TIMEOUT has passed, whichever comes first.
  Wait wait(std::chrono::milliseconds timeout) {
    timer_.start(timeout);
    return Wait{this};
  }

  bool done = false;
  Json result;
  std::optional<QString> error;

 private:
  // Both the queued settle call and the timer reach this, whichever fires first. Stopping the
  // timer and taking the handle with exchange makes the second arrival a no-op. A reply settled
  // before anyone waited has no handle to resume.
  void wake() {
    timer_.stop();
    if (auto waiter = std::exchange(waiter_, {})) waiter.resume();
  }

  QTimer timer_;
  std::coroutine_handle<> waiter_;
};

namespace {

// Gives up to four significant digits, e.g. 30000 ms gives "30" and 1500 ms gives "1.5".
QString seconds(std::chrono::milliseconds timeout) {
  return QString::number(static_cast<double>(timeout.count()) / 1000.0, 'g', 4);
}

// A missing or non-integer code shows as 0, e.g. {"code":-32602} gives "MCP error -32602: (no
// message)".
QString errorText(const Json& error) {
  if (!error.is_object()) return QStringLiteral("MCP error: malformed error object");
  const auto code = error.contains("code") && error["code"].is_number_integer() ? error["code"].get<qint64>() : 0;
  const QString text = error.contains("message") && error["message"].is_string()
                           ? QString::fromStdString(error["message"].get<std::string>())
                           : QStringLiteral("(no message)");
  return QStringLiteral("MCP error %1: %2").arg(code).arg(text);
}

}  // namespace

const QStringList& McpClient::supportedProtocolVersions() {
  static const QStringList versions{"2025-06-18", "2025-11-25", "2025-03-26", "2024-11-05"};
  return versions;
}

McpClient::McpClient(ClientIdentity identity, std::unique_ptr<McpTransport> transport, QObject* parent)
    : QObject(parent), identity_(std::move(identity)), transport_(std::move(transport)) {
  // Clearing the QObject parent leaves the unique_ptr as the transport's only owner, so no parent
  // deletes it a second time.
  transport_->setParent(nullptr);
  QObject::connect(transport_.get(), &McpTransport::messageReceived, this, &McpClient::receive);
  QObject::connect(transport_.get(), &McpTransport::requestFailed, this,
                   [this](const Json& id, const QString& reason) {
                     if (!id.is_number_integer()) return;  // a notification's delivery: nobody waits
                     const auto found = pending_.find(id.get<qint64>());
                     if (found == pending_.end()) return;
                     // The shared_ptr is copied out before the entry is erased, so the reply
                     // survives its removal and a later answer with this id finds nothing.
                     auto pending = found.value();
                     pending_.erase(found);
                     pending->settle(nullptr, reason);
                   });
  // Later requests throw closedReason_ instead of a generic text, and every waiting request fails
  // with the same reason.
  QObject::connect(transport_.get(), &McpTransport::closed, this, [this](const QString& reason) {
    connected_ = false;
    closedReason_ = reason;
    failAll(reason);
  });
}

// Each waiting coroutine still holds its reply, so when resumed it finds it settled with an error
// and throws McpError.
McpClient::~McpClient() {
  failAll(QStringLiteral("MCP connection closed"));
  // The transport goes first while the client's connections to it still stand torn down.
  QObject::disconnect(transport_.get(), nullptr, this, nullptr);
}

QCoro::Task<> McpClient::connect(std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  // self becomes null if the client is destroyed while suspended, so each resume checks it before
  // touching members.
  QPointer<McpClient> self(this);
  co_await transport_->start();
  if (!self) throw McpError(QStringLiteral("MCP connection closed"));
  // Time spent starting the transport comes out of TIMEOUT, with at least 1 ms left, e.g. 5000 ms
  // with a 1200 ms start leaves initialize 3800 ms.
  const auto left = std::max(std::chrono::milliseconds(1), timeout - std::chrono::milliseconds(clock.elapsed()));

  Json params = {{"protocolVersion", supportedProtocolVersions().front().toStdString()},
                 {"capabilities", Json::object()},
                 {"clientInfo", {{"name", identity_.name.toStdString()}, {"version", identity_.version.toStdString()}}}};
  Json result = co_await request(QStringLiteral("initialize"), std::move(params), left);
  if (!self) throw McpError(QStringLiteral("MCP connection closed"));
  const auto version = jsonText(result, "protocolVersion");
  if (!version) throw McpError(QStringLiteral("initialize answer without a protocol version"));
  // A revision we do not speak ends the connection rather than guessing at its messages.
  if (!supportedProtocolVersions().contains(*version))
    throw McpError(QStringLiteral("server speaks unsupported MCP revision %1").arg(*version));
  protocolVersion_ = *version;
  if (result.contains("serverInfo") && result["serverInfo"].is_object()) serverInfo_ = result["serverInfo"];
  // The transport gets the revision before the initialized notification, so it and every later
  // message carry it. connected_ turns true only after the handshake.
  transport_->setProtocolVersion(protocolVersion_);
  notify(QStringLiteral("notifications/initialized"), nullptr);
  connected_ = true;
}

QCoro::Task<ToolPage> McpClient::listTools(std::optional<Json> cursor, std::chrono::milliseconds timeout) {
  Json params = Json::object();
  if (cursor) params["cursor"] = *cursor;
  const Json result = co_await request(QStringLiteral("tools/list"), std::move(params), timeout);
  if (!result.is_object() || !result.contains("tools") || !result["tools"].is_array())
    throw McpError(QStringLiteral("tools/list answer without a tool list"));
  ToolPage page;
  for (const Json& tool : result["tools"]) {
    const auto name = jsonText(tool, "name");
    if (!name) throw McpError(QStringLiteral("tools/list answer with a tool that has no name"));
    // A tool without inputSchema keeps the empty object, not null.
    ToolDescriptor descriptor{*name, jsonText(tool, "description"), Json::object()};
    if (tool.contains("inputSchema")) descriptor.inputSchema = tool["inputSchema"];
    page.tools.push_back(std::move(descriptor));
  }
  // A null nextCursor means no further page, the same as a missing one.
  if (result.contains("nextCursor") && !result["nextCursor"].is_null()) page.nextCursor = result["nextCursor"];
  co_return page;
}

QCoro::Task<CallToolResult> McpClient::callTool(QString name, Json arguments, std::chrono::milliseconds timeout) {
  // Null arguments become an empty object, so the server always gets an arguments member.
  Json params = {{"name", name.toStdString()}, {"arguments", arguments.is_null() ? Json::object() : std::move(arguments)}};
  const Json result = co_await request(QStringLiteral("tools/call"), std::move(params), timeout);
  if (!result.is_object()) throw McpError(QStringLiteral("tools/call answer is not an object"));
  CallToolResult call;
  if (result.contains("content") && result["content"].is_array()) call.content = result["content"];
  // Only a boolean true marks an error; a missing field or another type counts as success.
  call.isError = result.contains("isError") && result["isError"].is_boolean() && result["isError"].get<bool>();
  co_return call;
}

QCoro::Task<> McpClient::ping(std::chrono::milliseconds timeout) {
  co_await request(QStringLiteral("ping"), nullptr, timeout);
}

QCoro::Task<> McpClient::close() {
  connected_ = false;
  failAll(QStringLiteral("MCP connection closed"));
  if (transport_) co_await transport_->close();
}

QCoro::Task<Json> McpClient::request(QString method, Json params, std::chrono::milliseconds timeout) {
  // A closed transport fails the request before an id is used.
  if (!transport_->isOpen())
    throw McpError(closedReason_.isEmpty() ? QStringLiteral("MCP connection is not open") : closedReason_);
  // Ids start at 1 and only grow, so a late answer to a timed-out request never matches a newer
  // one.
  const qint64 id = ++nextId_;
  auto pending = std::make_shared<PendingReply>();
  // The reply is in the table before send, so an answer or failure reported while send runs still
  // finds it. In that case the wait below is skipped.
  pending_.insert(id, pending);
  Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method.toStdString()}};
  if (!params.is_null()) message["params"] = std::move(params);
  transport_->send(message);

  QPointer<McpClient> self(this);
  if (!pending->done) co_await pending->wait(timeout);
  // Still unsettled after waking means the timer fired. If the client still exists, the id leaves
  // the table so a late answer is dropped, the server is told of the cancellation, and the
  // transport stops work on the id. The McpError is thrown either way.
  if (!pending->done) {
    if (self) {
      pending_.remove(id);
      notify(QStringLiteral("notifications/cancelled"),
             {{"requestId", id}, {"reason", "timed out"}});
      transport_->cancel(Json(id));
    }
    throw McpError(QStringLiteral("%1 got no answer within %2 s").arg(method, seconds(timeout)));
  }
  if (pending->error) throw McpError(*pending->error);
  co_return std::move(pending->result);
}

void McpClient::notify(const QString& method, Json params) {
  if (!transport_->isOpen()) return;
  Json message = {{"jsonrpc", "2.0"}, {"method", method.toStdString()}};
  if (!params.is_null()) message["params"] = std::move(params);
  transport_->send(message);
}

void McpClient::receive(const Json& message) {
  if (message.is_array()) {  // a batch
    for (const Json& part : message) receive(part);
    return;
  }
  if (!message.is_object()) return;
  if (message.contains("method")) {
    if (message.contains("id")) answerServerRequest(message);
    return;  // notifications (progress, log lines, list changes) need nothing from us
  }
  const auto idField = message.find("id");
  // Only integer ids can be ours, since request issues integers.
  if (idField == message.end() || !idField->is_number_integer()) return;
  const auto found = pending_.find(idField->get<qint64>());
  if (found == pending_.end()) return;  // late, or never ours
  auto pending = found.value();
  pending_.erase(found);
  // An error member wins even when a result is present too.
  if (message.contains("error")) {
    pending->settle(nullptr, errorText(message["error"]));
  } else if (message.contains("result")) {
    pending->settle(message["result"], std::nullopt);
  } else {
    pending->settle(nullptr, QStringLiteral("JSON-RPC answer with neither result nor error"));
  }
}

void McpClient::answerServerRequest(const Json& message) {
  Json answer = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
  // ping is the only server request answered with success; every other method gets -32601, echoing
  // the server's id as sent.
  if (message["method"] == "ping") {
    answer["result"] = Json::object();
  } else {
    // We offer no client capabilities, so sampling, roots and elicitation are unknown here.
    answer["error"] = {{"code", -32601}, {"message", "Method not found"}};
  }
  if (transport_->isOpen()) transport_->send(answer);
}

void McpClient::failAll(const QString& reason) {
  // The table is empty before the loop runs, so any answer still arriving afterwards is dropped as
  // late.
  const auto waiting = std::exchange(pending_, {});
  for (const auto& pending : waiting) pending->settle(nullptr, reason);
}

}  // namespace halvex::mcp

