// A program whose service client, a child of the application, has sent a request when the
// application object goes: it must end, as the real host does when it quits.

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTcpServer>

#include "app/core/api/api_client.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  // A listener that never answers keeps the request open until the end.
  QTcpServer silent;
  if (!silent.listen(QHostAddress::LocalHost)) return 2;
  qputenv("HALVEX_SERVICE_URL", "http://127.0.0.1:" + QByteArray::number(silent.serverPort()));
  auto* client = new halvex::ApiClient();
  client->setParent(&application);
  QObject::connect(&silent, &QTcpServer::newConnection, &application, [] { QCoreApplication::quit(); });
  auto pending = client->request(QStringLiteral("/api/v1/me"));
  return application.exec();
}
