// A second process for the secure store tests: it reads and writes the store through its own
// ApiClient, as a later run of the application would.
//   secure_store_probe restore                    prints {"token": ..., "preferences": {...}}
//   secure_store_probe save-token TOKEN
//   secure_store_probe set-preference NAME JSON
//   secure_store_probe device-id ACCOUNT          prints the id
// Exit status 0 on success, 3 when the secure store failed, 4 for anything else.

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include <qcoro/qcorotask.h>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_address.h"
#include "app/core/platform/secure_store.h"

namespace {

using halvex::ApiClient;
using halvex::Json;

QCoro::Task<int> run(ApiClient& api, QStringList arguments) {
  QTextStream out(stdout);
  const QString command = arguments.value(1);
  if (command == QLatin1String("restore")) {
    co_await api.restore();
    Json preferences = Json::object();
    for (const auto& [name, value] : *api.preferences()) preferences[name.toStdString()] = value;
    const Json answer = {{"token", api.token().toStdString()}, {"preferences", preferences}};
    out << QString::fromStdString(answer.dump()) << Qt::endl;
  } else if (command == QLatin1String("save-token") && arguments.size() == 3) {
    co_await api.saveToken(arguments[2]);
  } else if (command == QLatin1String("set-preference") && arguments.size() == 4) {
    Json value = Json::parse(arguments[3].toStdString());
    co_await api.setPreference(arguments[2], std::move(value));
  } else if (command == QLatin1String("device-id") && arguments.size() == 3) {
    const QString id = co_await api.desktopDeviceId(arguments[2]);
    out << id << Qt::endl;
  } else {
    std::fprintf(stderr, "unknown command\n");
    co_return 4;
  }
  co_return 0;
}

QCoro::Task<int> guarded(ApiClient& api, QStringList arguments) {
  try {
    co_return co_await run(api, std::move(arguments));
  } catch (const halvex::SecureStoreFailure& failure) {
    std::fprintf(stderr, "failure: %s\n", failure.what());
    co_return 3;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    co_return 4;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:1")));
  return QCoro::waitFor(guarded(api, application.arguments()));
}
