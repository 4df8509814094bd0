#pragma once

// A small HTTP/1.1 client for the MCP transport: one request, its response head and its body
// handed over as it arrives (a JSON body or an event stream), over connections kept alive between
// requests. It runs on the calling thread and reads the socket's buffer in blocks; a general
// client that hops to a network thread and reads a response head byte by byte costs far more
// than the server's answer itself for the many small exchanges of a tool session.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QTcpSocket;

namespace halvex::mcp {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponseHead {
  int status = 0;
  QByteArray reason;
  HttpHeaders headers;
  // The first header of NAME (any letter case), or empty.
  QByteArray header(const QByteArray& name) const;
};

// Idle connections, one list per scheme, host and port.
class HttpConnections : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~HttpConnections() override;

  // Whether a kept-alive connection to URL's origin is waiting to be taken.
  bool hasIdle(const QUrl& url) const;
  // An idle connection to URL's origin, or a new one (TLS for https); REUSED says which.
  QTcpSocket* take(const QUrl& url, bool& reused);
  void giveBack(const QUrl& url, QTcpSocket* socket);
  void closeAll();

 private:
  static QString originOf(const QUrl& url);
  QHash<QString, QList<QPointer<QTcpSocket>>> idle_;
};

class HttpStream : public QObject {
  Q_OBJECT

 public:
  static constexpr qsizetype kMaximumHeadBytes = 64 * 1024;

  struct Callbacks {
    std::function<void(const HttpResponseHead&)> head;
    std::function<void(const char* data, qsizetype size)> body;
    // At the end: none when the response came whole, else why it did not.
    std::function<void(std::optional<QString> failure)> end;
  };

  HttpStream(HttpConnections& connections, QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
             Callbacks callbacks, QObject* parent = nullptr);
  ~HttpStream() override;

  // Stops reading; no callback comes after this. Safe from inside a callback.
  void abort();

 private:
  void begin();
  QByteArray unsentPart(const QByteArray& request);
  void read();
  void parse();
  bool parseHead();
  void finish(std::optional<QString> failure);
  void socketGone();
  void detach();

  enum class Stage { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose, Done };

  HttpConnections& connections_;
  QByteArray method_;
  QUrl url_;
  QByteArray request_;
  Callbacks callbacks_;
  QPointer<QTcpSocket> socket_;
  bool reused_ = false;
  bool retried_ = false;
  bool answered_ = false;  // a response byte arrived
  bool keepAlive_ = true;
  Stage stage_ = Stage::Head;
  QByteArray buffer_;
  qint64 remaining_ = 0;
};

}  // namespace halvex::mcp
