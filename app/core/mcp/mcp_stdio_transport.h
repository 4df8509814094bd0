#pragma once

// The standard-input/output transport: the server is a child process started directly (no
// shell) and every message is one line of JSON on its standard input or output.

#include <QByteArray>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/core/mcp/mcp_transport.h"

namespace halvex::mcp {

struct StdioServer {
  QString program;
  QStringList arguments;
  QProcessEnvironment environment;  // exactly what the process gets; nothing is inherited
  std::optional<QString> workingDirectory;
};

class StdioTransport : public McpTransport {
  Q_OBJECT

 public:
  // A line longer than this is no message but a server flooding its output.
  static constexpr qsizetype kMaximumLineBytes = qsizetype(16) << 20;

  explicit StdioTransport(StdioServer server, QObject* parent = nullptr);
  ~StdioTransport() override;

  QCoro::Task<> start() override;
  void send(const Json& message) override;
  QCoro::Task<> close() override;
  bool isOpen() const override { return open_; }

  qint64 processId() const { return process_ ? process_->processId() : 0; }

 private:
  void readOutput();
  void fail(const QString& reason);
  QString exitText() const;

  StdioServer server_;
  QPointer<QProcess> process_;
  QByteArray output_;
  qsizetype scanned_ = 0;  // bytes of output_ known to hold no line feed
  QByteArray errorTail_;   // the end of the server's standard error, for the failure text
  bool open_ = false;
};

}  // namespace halvex::mcp
