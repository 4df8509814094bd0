/*
 * Shared setup for the sign-in tests: a client on a scripted service with an in-memory store, a
 * LoginFormState and QrLoginState whose timers advance only when the test ticks them, and a QR
 * clock that reads now. Each closed signal appends its result to closings.
 */
#pragma once

// A sign-in form and QR panel on the scripted service, with hand-ticked timers and a clock the
// test moves.

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/api/api_client.h"
#include "app/features/account/login_form.h"
#include "app/features/account/qr_login.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() {
    api.setSecureStore(store);
    QObject::connect(&form, &LoginFormState::closed, [this](bool result) { closings.push_back(result); });
  }

  void TearDown() override { spinUntil([] { return false; }, std::chrono::milliseconds(150)); }

  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
  ManualTimers timers;
  // Built from api and timers, and qr is built from form, so this declaration order must hold.
  LoginFormState form{&api, false, timers.factory()};
  QrLoginState qr{&form, timers.factory(), [this] { return now; }};
  std::vector<bool> closings;
};

}  // namespace halvex::testing
