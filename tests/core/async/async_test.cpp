// Detached tasks, shared loads, cancel handles and the still-current guard.

#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

#include <qcoro/qcorotimer.h>

#include "app/core/async/cancel_token.h"
#include "app/core/async/detached.h"
#include "app/core/async/shared_task.h"
#include "app/core/async/still_current.h"
#include "tests/support/coro_test.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::spinUntil;

QCoro::Task<> sleepFor(std::chrono::milliseconds duration) {
  QTimer timer;
  timer.start(duration);
  co_await timer;
}

QCoro::Task<> failLater(std::chrono::milliseconds after) {
  co_await sleepFor(after);
  throw std::runtime_error("disk full");
}

QCoro::Task<> failAtOnce() {
  throw std::logic_error("broken before the first wait");
  co_return;
}

TEST(StartDetachedTest, EscapingExceptionsAreReportedNotFatal) {
  std::vector<std::pair<QString, QString>> reports;
  const auto previous = setDetachedFailureReporter(
      [&](const QString& what, const QString& error) { reports.emplace_back(what, error); });
  startDetached(failLater(20ms), QStringLiteral("save draft"));
  startDetached(failAtOnce(), QStringLiteral("start up"));
  ASSERT_TRUE(spinUntil([&] { return reports.size() == 2; }));
  EXPECT_EQ(reports[0], std::make_pair(QStringLiteral("start up"), QStringLiteral("broken before the first wait")));
  EXPECT_EQ(reports[1], std::make_pair(QStringLiteral("save draft"), QStringLiteral("disk full")));
  setDetachedFailureReporter(previous);
}

TEST(SharedTaskTest, ManyAwaitersOneRun) {
  int runs = 0;
  auto load = [&]() -> QCoro::Task<int> {
    ++runs;
    co_await sleepFor(30ms);
    co_return 42;
  };
  SharedTask<int> shared(load());
  std::vector<int> results;
  auto await = [&]() -> QCoro::Task<> { results.push_back(co_await shared.result()); };
  startDetached(await());
  startDetached(await());
  startDetached(await());
  ASSERT_TRUE(spinUntil([&] { return results.size() == 3; }));
  EXPECT_EQ(results, (std::vector<int>{42, 42, 42}));
  EXPECT_EQ(runs, 1);
  // Awaiting after the end answers at once with the same value.
  EXPECT_EQ(runTask(shared.result()), 42);
}

TEST(SharedTaskTest, FailureReachesEveryAwaiter) {
  SharedTask<void> shared(failLater(10ms));
  int failures = 0;
  auto await = [&]() -> QCoro::Task<> {
    try {
      co_await shared.result();
    } catch (const std::runtime_error&) {
      ++failures;
    }
  };
  startDetached(await());
  startDetached(await());
  ASSERT_TRUE(spinUntil([&] { return failures == 2; }));
}

TEST(SharedLoadsTest, OneLoadPerKeyWhileItRuns) {
  SharedLoads<QString, QString> loads;
  std::map<QString, int> runs;
  auto start = [&](QString key) {
    return [&, key]() -> QCoro::Task<QString> {
      ++runs[key];
      co_await sleepFor(30ms);
      co_return key + QStringLiteral("!");
    };
  };
  std::vector<QString> results;
  auto fetch = [&](QString key) -> QCoro::Task<> { results.push_back(co_await loads.run(key, start(key))); };
  startDetached(fetch(QStringLiteral("a")));
  startDetached(fetch(QStringLiteral("a")));
  startDetached(fetch(QStringLiteral("b")));
  EXPECT_TRUE(loads.isRunning(QStringLiteral("a")));
  ASSERT_TRUE(spinUntil([&] { return results.size() == 3; }));
  EXPECT_EQ(runs[QStringLiteral("a")], 1);
  EXPECT_EQ(runs[QStringLiteral("b")], 1);
  EXPECT_FALSE(loads.isRunning(QStringLiteral("a")));

  // Finished loads leave the map: the next call loads afresh.
  EXPECT_EQ(runTask(loads.run(QStringLiteral("a"), start(QStringLiteral("a")))), QStringLiteral("a!"));
  EXPECT_EQ(runs[QStringLiteral("a")], 2);
}

TEST(CancelTokenTest, CopiesShareOneStateAndActionsRunOnce) {
  CancelToken token;
  const CancelToken copy = token;
  QObject context;
  int calls = 0;
  copy.onCancel(&context, [&] { ++calls; });
  token.cancel();
  token.cancel();
  EXPECT_TRUE(copy.isCancelled());
  EXPECT_EQ(calls, 1);
  // Registered after the fact: runs at once.
  copy.onCancel(&context, [&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(CancelTokenTest, ActionEndsWithItsContext) {
  CancelToken token;
  int calls = 0;
  {
    QObject context;
    token.onCancel(&context, [&] { ++calls; });
  }
  token.cancel();
  EXPECT_EQ(calls, 0);
}

class Owner : public QObject {
 public:
  Generation token;
  Generation conversation;
};

TEST(StillCurrentTest, FailsWhenTheOwnerGoesOrADependencyIsReplaced) {
  auto* owner = new Owner;
  const StillCurrent tokenOnly(owner, {&owner->token});
  const StillCurrent both(owner, {&owner->token, &owner->conversation});
  EXPECT_TRUE(tokenOnly);
  owner->conversation.advance();
  EXPECT_TRUE(tokenOnly);
  EXPECT_FALSE(both);
  owner->token.advance();
  EXPECT_FALSE(tokenOnly);
  const StillCurrent fresh(owner, {&owner->token});
  EXPECT_TRUE(fresh);
  delete owner;
  EXPECT_FALSE(fresh);
}

}  // namespace
}  // namespace halvex
