/*
 * Gives each test suite one Xvfb server and each test a fresh TestDesktop. A derived suite can
 * start the server with extra arguments through startServer. If the start fails, the reason is
 * kept in startFailure_ and server_ stays null, so each test in the suite fails in SetUp with that
 * reason.
 */
#pragma once

// A test on its own X server: Xvfb for the test suite, and the test's own windows on it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "tests/desktop_tools/x11_test_desktop.h"
#include "tests/support/xvfb_fixture.h"

namespace halvex::desktop_tools::testing {

class X11DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startServer({}); }
  static void startServer(std::vector<std::string> extra) {
    server_ = new halvex::testing::XvfbServer("1920x1080x24", std::move(extra));
    if (!server_->start(&startFailure_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "no X server: " << startFailure_;
    desktop_ = std::make_unique<TestDesktop>();
  }
  void TearDown() override { desktop_.reset(); }

  static QString id(unsigned long window) { return QString::number(window); }
  // This test process's pid, passed to the tool as the process owning the test's windows.
  static QString ownProcess() { return QString::number(getpid()); }

  TestDesktop& desktop() { return *desktop_; }

 private:
  static inline halvex::testing::XvfbServer* server_ = nullptr;
  static inline std::string startFailure_;
  std::unique_ptr<TestDesktop> desktop_;
};

}  // namespace halvex::desktop_tools::testing
