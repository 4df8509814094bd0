#pragma once

// The settings screen on real parts: a private keyring for the preferences, the scripted test
// service for the service calls, and a host whose answers each test scripts.

#include <QCoreApplication>
#include <QDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotimer.h>

#include "app/core/api/api_client.h"
#include "app/core/platform/secure_store.h"
#include "app/features/settings/settings_dialog.h"
#include "app/session/workspace_host.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/keyring_fixture.h"

namespace halvex::testing {

// The widget of type T below ROOT that screen readers call ACCESSIBLE_NAME.
template <typename T>
T* named(QWidget* root, const QString& accessibleName) {
  for (T* candidate : root->findChildren<T*>()) {
    if (candidate->accessibleName() == accessibleName) return candidate;
  }
  return nullptr;
}

class ScriptedHost : public WorkspaceHost {
 public:
  std::optional<bool> startupState;  // none: the host lacks the start-at-login methods
  bool failStartupRead = false;
  bool refuse = false;  // awake and startup answer with an error
  bool hold = false;    // awake waits while set
  std::vector<QString> calls;

  QCoro::Task<> awake(bool keepAwake) override {
    calls.push_back(keepAwake ? QStringLiteral("awake on") : QStringLiteral("awake off"));
    while (hold) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (refuse) throw HostCallFailure(QStringLiteral("power"), QStringLiteral("Windows power request failed"));
  }
  void clearTaskbarBadge() override {}
  QCoro::Task<bool> startupEnabled() override {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (failStartupRead) throw HostCallFailure(QStringLiteral("startup"), QStringLiteral("Registry update failed"));
    if (!startupState) throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("startupEnabled"));
    co_return *startupState;
  }
  QCoro::Task<> startup(bool enabled) override {
    calls.push_back(enabled ? QStringLiteral("startup on") : QStringLiteral("startup off"));
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (refuse) throw HostCallFailure(QStringLiteral("startup"), QStringLiteral("Registry update failed"));
    startupState = enabled;
  }
};

class SettingsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = new KeyringSession;
    session->applyToThisProcess();
  }
  static void TearDownTestSuite() {
    delete session;
    session = nullptr;
  }

  SettingsTest() {
    api.setSecureStore(systemSecureStore());
    runTask(api.restore());
    window.resize(1200, 800);
  }

  SettingsContext context(const QString& page = QStringLiteral("通用")) {
    SettingsContext made;
    made.api = &api;
    made.host = &host;
    made.initialPage = page;
    made.version = QStringLiteral("0.1.66");
    made.onChatFontSize = [this](int size) -> QCoro::Task<> {
      fontSizesStored.push_back(size);
      if (failFontSize) throw ApiFailure(QStringLiteral("字号保存失败"));
      co_return;
    };
    made.ensureAuthenticated = [this]() -> QCoro::Task<bool> {
      ++signInPrompts;
      if (signInSucceeds) api.setToken(QStringLiteral("token-after-sign-in"));
      co_return signInSucceeds;
    };
    made.onPersonalizationChanged = [this](const Json& record) { published.push_back(record); };
    return made;
  }

  // A dialog over the test window, WIDTH wide, built and shown.
  std::unique_ptr<SettingsDialog> open(const QString& page = QStringLiteral("通用"), int width = 900) {
    auto dialog = std::make_unique<SettingsDialog>(context(page), &window);
    dialog->resize(width, 640);
    dialog->show();
    dialog->rebuildNow();
    settle();
    return dialog;
  }

  // Lets queued rebuilds, the start-up reads and scripted answers run.
  static void settle(std::chrono::milliseconds time = std::chrono::milliseconds(30)) {
    spinUntil([] { return false; }, time);
  }

  // Waits until DIALOG's change has ended and its page was built again.
  static void idle(SettingsDialog& dialog) {
    settle(std::chrono::milliseconds(10));
    spinUntil([&dialog] { return !dialog.state().busy; }, std::chrono::seconds(10));
    settle();
  }

  // The keyring's own copy of a preference: what a new run would read.
  std::optional<Json> stored(const QString& name) {
    const SecureEntries entries = runTask(systemSecureStore()->readAll());
    const auto found = entries.find(QStringLiteral("halvex_pref_") + name);
    if (found == entries.end()) return std::nullopt;
    return Json::parse(found->second.toStdString(), nullptr, false);
  }

  static KeyringSession* session;
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  ScriptedHost host;
  QWidget window;
  std::vector<int> fontSizesStored;
  bool failFontSize = false;
  int signInPrompts = 0;
  bool signInSucceeds = true;
  std::vector<Json> published;
};

inline KeyringSession* SettingsTest::session = nullptr;

}  // namespace halvex::testing
