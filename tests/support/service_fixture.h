#pragma once

// A test against the scripted service: support folders of its own (LOCALAPPDATA and
// XDG_DATA_HOME point into a temporary folder for the test's life), the service, a client pointed
// at it and a secure store in memory for the client to use.

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

#include "app/core/api/api_client.h"
#include "tests/service/test_service.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"

namespace halvex::testing {

class ScriptedServiceTest : public ::testing::Test {
 protected:
  QTemporaryDir support;
  ScopedEnvironment localAppData{"LOCALAPPDATA", support.path()};
  ScopedEnvironment xdgData{"XDG_DATA_HOME", support.path()};
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
};

}  // namespace halvex::testing
