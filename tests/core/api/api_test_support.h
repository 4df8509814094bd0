#pragma once

// A client pointed at a fresh scripted service, and helpers to drive its coroutines.

#include <QTcpServer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_address.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {

struct Outcome {
  Json data;
  std::optional<ApiFailure> failure;
  std::optional<std::string> otherError;  // any non-ApiFailure exception
};

inline QCoro::Task<Outcome> capture(QCoro::Task<Json> task) {
  Outcome outcome;
  try {
    outcome.data = co_await std::move(task);
  } catch (const ApiFailure& failure) {
    outcome.failure = failure;
  } catch (const std::exception& error) {
    outcome.otherError = error.what();
  }
  co_return outcome;
}

struct StreamOutcome {
  std::vector<Json> events;
  std::optional<ApiFailure> failure;
  std::optional<std::string> otherError;
};

// Reads a whole stream; LIMIT stops reading after that many events, as a consumer that has seen
// enough would.
inline QCoro::Task<StreamOutcome> readStream(QCoro::AsyncGenerator<Json> stream, size_t limit = SIZE_MAX) {
  StreamOutcome outcome;
  try {
    QCORO_FOREACH(const Json& event, stream) {
      outcome.events.push_back(event);
      if (outcome.events.size() >= limit) break;
    }
  } catch (const ApiFailure& failure) {
    outcome.failure = failure;
  } catch (const std::exception& error) {
    outcome.otherError = error.what();
  }
  co_return outcome;
}

inline Outcome run(QCoro::Task<Json> task) { return runTask(capture(std::move(task))); }

inline StreamOutcome runStream(QCoro::AsyncGenerator<Json> stream, size_t limit = SIZE_MAX) {
  return runTask(readStream(std::move(stream), limit));
}

// A loopback port with nobody listening.
inline int closedPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  const int port = server.serverPort();
  server.close();
  return port;
}

class ApiTest : public ::testing::Test {
 protected:
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
};

}  // namespace halvex::testing
