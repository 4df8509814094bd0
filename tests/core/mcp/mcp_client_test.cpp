#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>

#include "app/core/api/json_parse.h"
#include "tests/core/mcp/mcp_test_servers.h"
#include "tests/support/process_ids.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;
using mcp::CallToolResult;
using mcp::McpError;

QStringList allToolNames(mcp::McpClient& client) {
  QStringList names;
  std::optional<Json> cursor;
  do {
    auto page = runTask(client.listTools(cursor, 20s));
    for (const auto& tool : page.tools) names.append(tool.name);
    cursor = page.nextCursor;
  } while (cursor);
  return names;
}

QString firstText(const CallToolResult& result) {
  for (const Json& item : result.content)
    if (item.value("type", "") == "text") return QString::fromStdString(item["text"].get<std::string>());
  return {};
}

// The same round of calls over either transport against server-everything.
void exerciseEverything(mcp::McpClient& client) {
  EXPECT_TRUE(client.isConnected());
  EXPECT_TRUE(mcp::McpClient::supportedProtocolVersions().contains(client.protocolVersion()));
  const QStringList names = allToolNames(client);
  for (const char* expected : {"echo", "get-sum", "get-tiny-image", "trigger-long-running-operation"})
    EXPECT_TRUE(names.contains(QString::fromLatin1(expected))) << expected;

  EXPECT_EQ(firstText(runTask(client.callTool("echo", {{"message", "你好"}}, 10s))), QStringLiteral("Echo: 你好"));
  EXPECT_TRUE(firstText(runTask(client.callTool("get-sum", {{"a", 2}, {"b", 3}}, 10s))).contains(QLatin1Char('5')));
  const auto image = runTask(client.callTool("get-tiny-image", Json::object(), 10s));
  const bool hasImage = std::any_of(image.content.begin(), image.content.end(), [](const Json& item) {
    return item.value("type", "") == "image" && item.value("mimeType", "") == "image/png";
  });
  EXPECT_TRUE(hasImage);
  // Its progress notifications come in between and must not be taken for the answer.
  const auto longRun = runTask(client.callTool("trigger-long-running-operation", {{"duration", 1}, {"steps", 3}}, 10s));
  EXPECT_FALSE(longRun.isError);
  EXPECT_TRUE(firstText(longRun).contains(QStringLiteral("completed"), Qt::CaseInsensitive)) << firstText(longRun).toStdString();
  runTask(client.ping(5s));
  runTask(client.close());
  EXPECT_FALSE(client.isConnected());
}

TEST(McpClientReferenceServer, EverythingOverStdio_ListsAndCallsTools) {
  HALVEX_REQUIRE_MCP_SERVERS();
  auto client = clientOf(std::make_unique<mcp::StdioTransport>(everythingStdioServer()));
  runTask(client->connect(15s));
  exerciseEverything(*client);
}

TEST(McpClientReferenceServer, EverythingOverStreamableHttp_ListsAndCallsToolsInOneSession) {
  HALVEX_REQUIRE_MCP_SERVERS();
  EverythingHttpServer server;
  auto transport = std::make_unique<mcp::HttpTransport>(mcp::HttpServer{server.url(), {}});
  auto* http = transport.get();
  auto client = clientOf(std::move(transport));
  runTask(client->connect(15s));
  EXPECT_FALSE(http->sessionId().isEmpty());
  exerciseEverything(*client);
}

TEST(McpClientReferenceServer, CallAfterServerExit_FailsAndReportsTheExit) {
  auto client = clientOf(std::make_unique<mcp::StdioTransport>(scriptedServer({"exit-mid-call"})));
  runTask(client->connect(5s));
  try {
    runTask(client->callTool("echo", Json::object(), 20s));
    FAIL() << "the call succeeded";
  } catch (const McpError& error) {
    EXPECT_TRUE(error.message().contains(QStringLiteral("exited with code 3"))) << error.message().toStdString();
  }
  EXPECT_FALSE(client->isConnected());
  EXPECT_THROW(runTask(client->callTool("echo", Json::object(), 1s)), McpError);
}

struct MisbehaviourCase {
  const char* mode;
  bool failsAtConnect;
  const char* messagePart;  // expected in the failure, or the answer's text when nothing fails
  // Long enough for the answer to arrive on a loaded machine, except where the time-out is the case.
  std::chrono::milliseconds callTimeout = 10s;
};

TEST(McpClientScriptedServer, Misbehaviour_FailsCleanlyWithinTheTimeOut) {
  const MisbehaviourCase cases[] = {
      {"slow-initialize", true, "initialize got no answer within"},
      {"broken-line", true, "not JSON"},
      {"old-protocol", true, "unsupported MCP revision 1999-01-01"},
      {"never-answer-call", false, "tools/call got no answer within 0.8 s", 800ms},
      {"flood", false, "longer than 16 MiB"},
      {"error-call", false, "MCP error -32000: scripted failure"},
      {"unknown-id", false, "{\"x\": 1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto client = clientOf(std::make_unique<mcp::StdioTransport>(scriptedServer({c.mode})));
    QString outcome;
    QElapsedTimer clock;
    clock.start();
    try {
      // The connect's time-out covers starting python, which takes seconds on a loaded machine;
      // the slow server sleeps far longer.
      runTask(client->connect(10s));
      // The broken line may come after the handshake's answer; then the listing meets it.
      allToolNames(*client);
      ASSERT_FALSE(c.failsAtConnect) << "connected";
      outcome = firstText(runTask(client->callTool("echo", {{"x", 1}}, c.callTimeout)));
    } catch (const McpError& error) {
      outcome = error.message();
    }
    EXPECT_TRUE(outcome.contains(QString::fromUtf8(c.messagePart))) << outcome.toStdString();
    EXPECT_LT(clock.elapsed(), 20000);
    runTask(client->close());
  }
}

TEST(McpClientScriptedServer, WhatTheServerStartedEndsWhenItIsClosedOrDropped) {
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed" : "dropped");
    QTemporaryDir folder;
    const QString pids = folder.filePath(QStringLiteral("pids"));
    // The server first leaves a setsid daemon and a child, both deaf to SIGTERM.
    const QString start = QStringLiteral(
        "setsid bash -c 'trap \"\" TERM; echo $$ >> \"$PIDS\"; while :; do sleep 1; done' & "
        "(trap '' TERM; echo $BASHPID >> \"$PIDS\"; exec sleep 60) & "
        "exec \"$0\" \"$1\" normal");
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PIDS"), pids);
    auto client = clientOf(std::make_unique<mcp::StdioTransport>(mcp::StdioServer{
        QStringLiteral("bash"), {QStringLiteral("-c"), start, QStringLiteral(HALVEX_TEST_PYTHON), scriptedServerScript()},
        environment, std::nullopt}));
    runTask(client->connect(10s));
    ASSERT_TRUE(spinUntil([&] { return idsInFile(pids).size() == 2; }, 10s));
    if (closed) {
      runTask(client->close());
    } else {
      client.reset();
    }
    for (const qint64 id : idsInFile(pids)) EXPECT_TRUE(processGone(id)) << "process " << id << " still runs";
  }
}

// A loopback HTTP peer that answers each request with what RESPOND gives for its text.
class ScriptedHttpPeer {
 public:
  using Respond = std::function<QByteArray(const QByteArray& request)>;
  explicit ScriptedHttpPeer(Respond respond) : respond_(std::move(respond)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          buffer->append(socket->readAll());
          const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
          if (headerEnd < 0) return;
          qsizetype length = 0;
          for (const QByteArray& line : buffer->left(headerEnd).split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
          if (buffer->size() < headerEnd + 4 + length) return;
          const QByteArray request = buffer->left(headerEnd + 4 + length);
          buffer->remove(0, request.size());
          requests.append(request);
          const QByteArray response = respond_(request);
          socket->write(response);
          if (response.contains("Connection: close")) socket->disconnectFromHost();
        });
      }
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(server_.serverPort())); }
  QList<QByteArray> requests;

 private:
  QTcpServer server_;
  Respond respond_;
};

QByteArray idOf(const QByteArray& request) {
  const auto body = parseJson(request.mid(request.indexOf("\r\n\r\n") + 4).toStdString());
  return body && body->contains("id") ? QByteArray::fromStdString((*body)["id"].dump()) : QByteArray("null");
}

QByteArray jsonAnswer(const QByteArray& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nMcp-Session-Id: s-1\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Answers initialize and the initialized notification; CALL answers everything else.
ScriptedHttpPeer::Respond handshakeThen(std::function<QByteArray(const QByteArray&)> call) {
  return [call](const QByteArray& request) -> QByteArray {
    if (request.contains("\"initialize\""))
      return jsonAnswer("{\"jsonrpc\":\"2.0\",\"id\":" + idOf(request) +
                        ",\"result\":{\"protocolVersion\":\"2025-06-18\",\"capabilities\":{}}}");
    if (request.contains("notifications/")) return "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n";
    return call(request);
  };
}

// The failure of one tool call that the peer answers with ANSWER; the client stays connected.
QString failureOfCall(std::function<QByteArray(const QByteArray&)> answer, std::chrono::milliseconds timeout) {
  ScriptedHttpPeer peer(handshakeThen(std::move(answer)));
  auto client = clientOf(std::make_unique<mcp::HttpTransport>(mcp::HttpServer{peer.url(), {}}));
  runTask(client->connect(5s));
  QString failure = QStringLiteral("(the call succeeded)");
  try {
    runTask(client->callTool("echo", Json::object(), timeout));
  } catch (const McpError& error) {
    failure = error.message();
  }
  EXPECT_TRUE(client->isConnected());
  return failure;
}

TEST(McpClientHttp, Requests_CarryTheProtocolHeadersAndTheConfiguredOnes) {
  ScriptedHttpPeer peer(handshakeThen([](const QByteArray& request) {
    return jsonAnswer("{\"jsonrpc\":\"2.0\",\"id\":" + idOf(request) + ",\"result\":{}}");
  }));
  auto client = clientOf(std::make_unique<mcp::HttpTransport>(
      mcp::HttpServer{peer.url(), {{"Authorization", "Bearer abc"}}}));
  runTask(client->connect(5s));
  runTask(client->ping(5s));
  ASSERT_EQ(peer.requests.size(), 3);
  const QByteArray first = peer.requests[0].toLower();
  EXPECT_TRUE(first.contains("accept: application/json, text/event-stream"));
  EXPECT_TRUE(first.contains("authorization: bearer abc"));
  EXPECT_FALSE(first.contains("mcp-session-id"));
  const QByteArray ping = peer.requests[2].toLower();
  EXPECT_TRUE(ping.contains("mcp-session-id: s-1"));
  EXPECT_TRUE(ping.contains("mcp-protocol-version: 2025-06-18"));
  EXPECT_TRUE(ping.contains("authorization: bearer abc"));
}

TEST(McpClientHttp, BadAnswers_FailTheCallNotTheClient) {
  struct Case {
    const char* name;
    std::function<QByteArray(const QByteArray&)> answer;
    const char* messagePart;
  };
  const Case cases[] = {
      {"stream that stops", [](const QByteArray&) {
         return QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
                           "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{}}\n\n");
       }, "got no answer within 1 s"},
      {"invalid JSON", [](const QByteArray&) { return jsonAnswer("{\"jsonrpc\":"); }, "invalid JSON"},
      {"server error", [](const QByteArray&) {
         return QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
       }, "HTTP 500"},
      {"stream that ends early", [](const QByteArray&) {
         return QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n: hi\n\n");
       }, "event stream ended before the answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString failure = failureOfCall(c.answer, 1s);
    EXPECT_TRUE(failure.contains(QString::fromUtf8(c.messagePart))) << failure.toStdString();
  }
}

TEST(McpClientHttp, AnswerPastTheSizeLimit_FailsThatCallAndKeepsTheClient) {
  // About 38 MB: past the 32 MiB the transport holds, announced, unannounced and as one event.
  const QByteArray text = "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"" +
                          QByteArray(38'000'000, 'x') + "\"}]}}";
  QByteArray chunked = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (qsizetype at = 0; at < text.size(); at += 1 << 20) {
    const QByteArray piece = text.mid(at, 1 << 20);
    chunked += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const struct {
    const char* name;
    QByteArray answer;
    const char* messagePart;
  } cases[] = {
      {"with its length", jsonAnswer(text), "larger than 32 MiB"},
      {"in chunks", chunked, "larger than 32 MiB"},
      {"as one event", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: " + text + "\n\n",
       "event stream line is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString failure = failureOfCall([&c](const QByteArray&) { return c.answer; }, 60s);
    EXPECT_TRUE(failure.contains(QString::fromUtf8(c.messagePart))) << failure.toStdString();
  }
}

TEST(McpClientHttp, StreamAnswer_IsReadFromItsEvents) {
  ScriptedHttpPeer peer(handshakeThen([](const QByteArray& request) {
    const QByteArray answer = "{\"jsonrpc\":\"2.0\",\"id\":" + idOf(request) +
                              ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"streamed\"}]}}";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
           "event: message\r\nid: 7\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\r\n\r\n"
           "data: " + answer + "\n\n";
  }));
  auto client = clientOf(std::make_unique<mcp::HttpTransport>(mcp::HttpServer{peer.url(), {}}));
  runTask(client->connect(5s));
  EXPECT_EQ(firstText(runTask(client->callTool("echo", Json::object(), 5s))), QStringLiteral("streamed"));
}

}  // namespace
}  // namespace halvex::testing
