#pragma once

// Starting the MCP servers the tests talk to: the reference servers installed under
// tests/mcp/servers (npm ci from scripts/install-deps) and our scripted server for bad behaviour.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "app/core/mcp/mcp_client.h"
#include "app/core/mcp/mcp_http_transport.h"
#include "app/core/mcp/mcp_stdio_transport.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {

inline QString mcpServersFolder() { return QStringLiteral(HALVEX_MCP_SERVERS_DIR "/node_modules/@modelcontextprotocol"); }
inline QString everythingServerScript() { return mcpServersFolder() + QStringLiteral("/server-everything/dist/index.js"); }
inline QString filesystemServerScript() { return mcpServersFolder() + QStringLiteral("/server-filesystem/dist/index.js"); }
inline QString scriptedServerScript() { return QStringLiteral(HALVEX_SCRIPTED_MCP_SERVER); }

inline mcp::StdioServer scriptedServer(QStringList modeArguments) {
  return {QStringLiteral(HALVEX_TEST_PYTHON), QStringList{scriptedServerScript()} + modeArguments,
          QProcessEnvironment::systemEnvironment(), std::nullopt};
}

// The reference servers come from scripts/install-deps (npm ci); without them every test that
// needs one says so instead of failing on a process that never starts.
inline bool referenceServersInstalled() {
  return QFile::exists(everythingServerScript()) && QFile::exists(filesystemServerScript());
}
#define HALVEX_REQUIRE_MCP_SERVERS() \
  ASSERT_TRUE(::halvex::testing::referenceServersInstalled()) << "the MCP reference servers are missing: run scripts/install-deps"

inline mcp::StdioServer everythingStdioServer() {
  return {QStringLiteral("node"), {everythingServerScript(), QStringLiteral("stdio")},
          QProcessEnvironment::systemEnvironment(), std::nullopt};
}

inline std::unique_ptr<mcp::McpClient> clientOf(std::unique_ptr<mcp::McpTransport> transport) {
  return std::make_unique<mcp::McpClient>(mcp::ClientIdentity{QStringLiteral("quendaris-client"), QStringLiteral("1.0.0")},
                                          std::move(transport));
}

inline quint16 freeLoopbackPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// server-everything's streamable HTTP server on a free loopback port, for as long as it lives.
class EverythingHttpServer {
 public:
  EverythingHttpServer() {
    port_ = freeLoopbackPort();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PORT"), QString::number(port_));
    process_.setProcessEnvironment(environment);
    // Its log of every request would otherwise wake this process once per call.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("node"), {everythingServerScript(), QStringLiteral("streamableHttp")});
    spinUntil([&] {
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, port_);
      return probe.waitForConnected(100) || process_.state() == QProcess::NotRunning;
    }, std::chrono::seconds(20));
  }
  ~EverythingHttpServer() {
    process_.kill();
    process_.waitForFinished(2000);
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port_)); }

 private:
  QProcess process_;
  quint16 port_ = 0;
};

}  // namespace halvex::testing
