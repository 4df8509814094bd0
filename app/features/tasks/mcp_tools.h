#pragma once

// The MCP tools of one project run: it connects the configured servers at the run's start,
// offers their tools to the service under collision-free names, carries out the calls the
// assistant makes and closes every connection at the run's end.
//
// What a run calls: connect (at the start), definitions (the `mcp_tools` of every step request),
// detail (the approval text; none means the name is no MCP tool), execute, close (at the end).

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/mcp/mcp_client.h"

namespace halvex::tasks {

class McpTools : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaximumTools = 64;
  static constexpr int kConnectGroupSize = 4;
  static constexpr qsizetype kMaximumDefinitionChars = 8192;
  static constexpr qsizetype kMaximumResultChars = 15000;

  struct Timeouts {
    std::chrono::milliseconds connect = std::chrono::seconds(15);
    std::chrono::milliseconds listPage = std::chrono::seconds(20);
    std::chrono::milliseconds call = std::chrono::seconds(120);
  };

  explicit McpTools(QObject* parent = nullptr);
  ~McpTools() override;

  // SERVERS is the preference "mcpServers" as stored (any value, or none).
  QCoro::Task<> connect(std::optional<Json> servers, QString projectRoot);
  // Throws LocalFailure when one definition is too large to send.
  Json definitions() const;
  std::optional<QString> detail(const QString& name, const Json& arguments) const;
  QCoro::Task<QString> execute(QString name, Json arguments);
  QCoro::Task<> close();

  static QStringList displayNames(const std::optional<Json>& servers);
  // The name a tool is offered under, or empty when its own name cannot give one.
  static QString exposedName(const QString& serverId, const QString& toolName);
  // What a stdio server gets from OWN, the application's environment: no variable whose name
  // suggests a secret, except the few a desktop program needs; then ENV; then the project root.
  static QProcessEnvironment serverEnvironment(const QProcessEnvironment& own,
                                               const std::vector<QPair<QString, QString>>& env,
                                               const QString& projectRoot);

  QStringList toolNames() const;
  void setTimeouts(Timeouts timeouts) { timeouts_ = timeouts; }

 private:
  struct Tool {
    QString serverId;
    QString serverName;
    mcp::ToolDescriptor tool;
  };

  QCoro::Task<> connectServer(Json entry, QString projectRoot);
  std::unique_ptr<mcp::McpTransport> transportFor(const Json& entry, const QString& projectRoot) const;
  static Json definitionOf(const QString& exposed, const mcp::ToolDescriptor& tool);

  std::map<QString, std::unique_ptr<mcp::McpClient>> connections_;
  std::vector<std::pair<QString, Tool>> tools_;  // in discovery order
  Timeouts timeouts_;
};

}  // namespace halvex::tasks
