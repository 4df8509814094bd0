#pragma once

// A client signed in on the scripted service, as after a sign-in: a token in a memory store and
// the account read once, so that account-scoped folders and requests are what they are in use.

#include <QString>
#include <memory>

#include "app/core/api/api_client.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"

namespace halvex::testing {

inline void signInApi(TestService& service, ApiClient& api, const char* account = "acct-1") {
  api.setSecureStore(std::make_shared<MemorySecureStore>());
  service.on("GET", "/api/v1/me").data(Json{{"id", account}});
  runTask(api.saveToken(QStringLiteral("token-1")));
  runTask(api.request(QStringLiteral("/api/v1/me")));
}

}  // namespace halvex::testing
