#pragma once

// The streamable HTTP transport: every message is POSTed to the server's one address, and the
// answer comes back as a JSON body or as a server-sent event stream. The session id the server
// hands out at initialisation goes with every later request.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>

#include "app/core/mcp/http_stream.h"
#include "app/core/mcp/mcp_transport.h"

namespace halvex::mcp {

struct HttpServer {
  QUrl url;
  QList<QPair<QByteArray, QByteArray>> headers;  // sent with every request
};

class HttpTransport : public McpTransport {
  Q_OBJECT

 public:
  // A JSON answer larger than this is refused rather than held in memory.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Within a fuzzer's inputs, so that it reaches the refusal too.
  static constexpr qsizetype kMaximumBodyBytes = 256;
#else
  static constexpr qsizetype kMaximumBodyBytes = qsizetype(32) << 20;
#endif
  // How often one stream that ends early is picked up again by its last event id.
  static constexpr int kMaximumResumptions = 3;

  explicit HttpTransport(HttpServer server, QObject* parent = nullptr);
  ~HttpTransport() override;

  QCoro::Task<> start() override;
  void send(const Json& message) override;
  void cancel(const Json& id) override;
  QCoro::Task<> close() override;
  bool isOpen() const override { return open_; }
  void setProtocolVersion(const QString& version) override { protocolVersion_ = version.toUtf8(); }

  const QByteArray& sessionId() const { return sessionId_; }

 private:
  struct Exchange;

  HttpHeaders headers(const QByteArray& accept) const;
  void follow(const std::shared_ptr<Exchange>& exchange, const QByteArray& method, const QByteArray& body,
              HttpHeaders headers);
  void resume(const std::shared_ptr<Exchange>& exchange);
  void deliver(const std::shared_ptr<Exchange>& exchange, std::string_view text);
  void readStream(const std::shared_ptr<Exchange>& exchange, const char* data, qsizetype size);
  void finish(const std::shared_ptr<Exchange>& exchange, std::optional<QString> failure);
  void refuseTooLarge(const std::shared_ptr<Exchange>& exchange);
  void drop(const std::shared_ptr<Exchange>& exchange);

  HttpServer server_;
  HttpConnections* connections_ = nullptr;
  QList<std::shared_ptr<Exchange>> exchanges_;
  QByteArray sessionId_;
  QByteArray protocolVersion_;
  bool open_ = false;
};

}  // namespace halvex::mcp
