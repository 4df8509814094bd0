#pragma once

// One way of carrying JSON-RPC messages to an MCP server and back. A transport only moves
// messages; ids, time-outs and the protocol's meaning belong to McpClient.

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

namespace halvex::mcp {

class McpTransport : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~McpTransport() override = default;

  // Opens the channel; throws McpError when it cannot.
  virtual QCoro::Task<> start() = 0;
  // Queues one message. Failures come back as requestFailed (for a request) or closed.
  virtual void send(const Json& message) = 0;
  // Ends the channel and whatever runs behind it; safe to call more than once.
  virtual QCoro::Task<> close() = 0;
  virtual bool isOpen() const = 0;

  // After initialisation: the revision both sides agreed on, which later HTTP requests name.
  // The request with ID is no longer awaited; an exchange still open for it can end.
  virtual void cancel(const Json& id) { Q_UNUSED(id); }

  virtual void setProtocolVersion(const QString& version) { Q_UNUSED(version); }

 Q_SIGNALS:
  void messageReceived(const halvex::Json& message);
  // The request with ID will get no answer over this transport (its exchange failed).
  void requestFailed(const halvex::Json& id, const QString& reason);
  // The channel is gone for good (the process exited, the output broke the protocol).
  void closed(const QString& reason);
};

}  // namespace halvex::mcp
