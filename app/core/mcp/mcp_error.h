#pragma once

// A failure of the MCP client: the server could not be reached, broke the protocol, answered
// with a JSON-RPC error or took too long. The text describes it for the connection's error line.

#include <QString>
#include <stdexcept>

namespace halvex::mcp {

class McpError : public std::runtime_error {
 public:
  explicit McpError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

}  // namespace halvex::mcp
