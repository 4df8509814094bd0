// The MCP client's HTTP reader and streamable-HTTP transport together, on arbitrary server
// answers cut at arbitrary places, over a real loopback connection:
// - every exchange ends in at most one failure of its request, whatever the bytes;
// - the transport can be cancelled, closed or dropped in any state, its streams still reading;
// - and none of it touches freed memory (AddressSanitizer).
// The first byte chooses the cuts and what the test does meanwhile; the rest is what the server
// sends back to every request, after which it closes the connection. Built with the fuzzing
// mode's small answer limit, which the inputs can pass.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/core/mcp/mcp_http_transport.h"

using namespace halvex;

namespace {

QTcpServer* server = nullptr;
QByteArray answer;
uint32_t cutState = 0;
int openConnections = 0;
int connectionsMade = 0;

void require(bool condition) {
  if (!condition) std::abort();
}

size_t nextCut(size_t left) {
  cutState = cutState * 1103515245u + 12345u;
  return std::min<size_t>(left, 1 + (cutState >> 16) % 97);
}

// Reads one request, then writes the answer a piece per event-loop pass and closes.
void serve(QTcpSocket* socket) {
  ++openConnections;
  ++connectionsMade;
  auto request = std::make_shared<QByteArray>();
  auto answering = std::make_shared<bool>(false);
  QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket] {
    --openConnections;
    socket->deleteLater();
  });
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request, answering] {
    request->append(socket->readAll());
    const qsizetype headEnd = request->indexOf("\r\n\r\n");
    if (*answering || headEnd < 0) return;
    qsizetype length = 0;
    for (const QByteArray& line : request->left(headEnd).split('\n'))
      if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    if (request->size() < headEnd + 4 + length) return;
    *answering = true;
    // One piece per pass of the event loop, so that the client reads them apart.
    auto* pacer = new QTimer(socket);
    pacer->setInterval(0);
    auto written = std::make_shared<qsizetype>(0);
    QObject::connect(pacer, &QTimer::timeout, socket, [socket, pacer, written] {
      if (*written >= answer.size() || socket->state() != QAbstractSocket::ConnectedState) {
        pacer->stop();
        socket->disconnectFromHost();
        return;
      }
      const qsizetype piece = qsizetype(nextCut(size_t(answer.size() - *written)));
      socket->write(answer.constData() + *written, piece);
      socket->flush();
      *written += piece;
    });
    pacer->start();
  });
}

void spinUntil(const std::function<bool()>& done, int limitMilliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMilliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void dropDeleted() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static int count = 1;
  static char name[] = "http_transport_fuzz";
  static char* names[] = {name, nullptr};
  new QCoreApplication(count, names);
  server = new QTcpServer;
  require(server->listen(QHostAddress::LocalHost, 0));
  QObject::connect(server, &QTcpServer::newConnection, [] {
    while (QTcpSocket* socket = server->nextPendingConnection()) serve(socket);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  cutState = seed * 2654435761u + 1;
  answer = QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

  const QUrl url(QStringLiteral("http://127.0.0.1:%1/mcp").arg(server->serverPort()));
  auto transport = std::make_unique<mcp::HttpTransport>(mcp::HttpServer{url, {{"X-Test", "1"}}});
  auto started = transport->start();
  require(started.isReady());
  int failures = 0;
  mcp::HttpTransport* heard = transport.get();
  QObject::connect(heard, &mcp::McpTransport::requestFailed, [&failures, heard, seed](const Json& id, const QString&) {
    require(id == 1);
    ++failures;
    // The caller gives up at once, from inside the transport's report.
    if (seed & 4) heard->cancel(id);
  });
  QObject::connect(heard, &mcp::McpTransport::messageReceived, [heard, seed](const Json&) {
    if (seed & 8) heard->cancel(Json(1));
  });
  transport->send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", Json::object()}});

  const int connectionsBefore = connectionsMade;
  bool served = false;
  QElapsedTimer idle;
  spinUntil(
      [&] {
        if (failures > 0) return true;
        if ((seed & 2) && openConnections > 0) {
          // Given up on while its answer is still arriving.
          transport->cancel(Json(1));
        }
        if (!served && connectionsMade > connectionsBefore && openConnections == 0) {
          served = true;
          idle.start();
        }
        // A stream left open, or one to be resumed later, is not waited for.
        return served && idle.elapsed() > 20;
      },
      2000);
  require(failures <= 1);

  if (seed & 1) {
    auto closing = transport->close();
    spinUntil([&] { return closing.isReady(); }, 3000);
  }
  transport.reset();
  dropDeleted();
  spinUntil([] { return openConnections == 0; }, 1000);
  dropDeleted();
  return 0;
}
