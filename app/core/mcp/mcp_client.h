#pragma once

// An MCP client over one transport: JSON-RPC 2.0 requests matched to their answers by id, the
// initialisation handshake, the tool list and tool calls. Every request has its own time-out;
// a late answer, or one for an id nobody asked, is dropped.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/mcp/mcp_error.h"
#include "app/core/mcp/mcp_transport.h"

namespace halvex::mcp {

class PendingReply;

struct ClientIdentity {
  QString name;
  QString version;
};

struct ToolDescriptor {
  QString name;
  std::optional<QString> description;
  Json inputSchema = Json::object();
};

struct ToolPage {
  std::vector<ToolDescriptor> tools;
  std::optional<Json> nextCursor;
};

struct CallToolResult {
  Json content = Json::array();  // the content items as the server sent them
  bool isError = false;
};

class McpClient : public QObject {
  Q_OBJECT

 public:
  // The revisions this client speaks, newest first; the first is the one it asks for.
  static const QStringList& supportedProtocolVersions();

  McpClient(ClientIdentity identity, std::unique_ptr<McpTransport> transport, QObject* parent = nullptr);
  ~McpClient() override;

  // Starts the transport and runs the handshake (initialize, then notifications/initialized).
  QCoro::Task<> connect(std::chrono::milliseconds timeout);
  QCoro::Task<ToolPage> listTools(std::optional<Json> cursor, std::chrono::milliseconds timeout);
  QCoro::Task<CallToolResult> callTool(QString name, Json arguments, std::chrono::milliseconds timeout);
  QCoro::Task<> ping(std::chrono::milliseconds timeout);
  QCoro::Task<> close();

  bool isConnected() const { return connected_ && transport_ && transport_->isOpen(); }
  const QString& protocolVersion() const { return protocolVersion_; }
  const Json& serverInfo() const { return serverInfo_; }

  // The result of a JSON-RPC request; throws McpError for an error answer, a closed channel or
  // when TIMEOUT passes (the server is then told the request is cancelled).
  QCoro::Task<Json> request(QString method, Json params, std::chrono::milliseconds timeout);

 private:
  void notify(const QString& method, Json params);
  void receive(const Json& message);
  void answerServerRequest(const Json& message);
  void failAll(const QString& reason);

  ClientIdentity identity_;
  std::unique_ptr<McpTransport> transport_;
  QHash<qint64, std::shared_ptr<PendingReply>> pending_;
  qint64 nextId_ = 0;
  bool connected_ = false;
  QString closedReason_;
  QString protocolVersion_;
  Json serverInfo_ = Json::object();
};

}  // namespace halvex::mcp
