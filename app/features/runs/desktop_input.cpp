// The system mouse and keyboard during a run: every pointer or keyboard input of a run's desktop
// step passes this guard, which asks once per conversation before the real mouse and keyboard are
// used, holds the desktop for the turn, names the driven application on the control bar and never
// sends an input once the user has taken control.

#include <QPointer>

#include "app/core/api/local_failure.h"
#include "app/features/runs/desktop_runs.h"

namespace halvex::runs {

bool DesktopRuns::systemInputAllowed(const ChatTurn& turn) const {
  return systemInputFor(turn.conversationId) || hasFullAccess(turn);
}

QCoro::Task<> DesktopRuns::withMouseControls(TurnHandle turn, QString application, std::function<QCoro::Task<>()> action) {
  auto* run = dynamic_cast<ProjectRun*>(turn->run.get());
  if (!run) throw LocalFailure(QStringLiteral("电脑操作已中断"));
  const std::shared_ptr<TurnRun> held = turn->run;
  QPointer<DesktopRuns> self(this);
  const QString account = api_.accountId();
  const int snapshot = run->takeovers;
  const auto current = [self, turn, run, account, snapshot] {
    return self && self->workspace_.isShown() && self->api_.accountId() == account && self->workspace_.isActive(turn) &&
           !turn->cancelToken.isCancelled() && !run->stopped && !run->isPaused() && run->takeovers == snapshot;
  };
  if (!current()) throw LocalFailure(QStringLiteral("电脑操作已中断"));
  if (!systemInputAllowed(*turn)) {
    auto asked = confirmTurnDesktop(turn, QStringLiteral("切换到系统键鼠接管？"),
                                    QStringLiteral("这一步需要使用系统鼠标或键盘操作 ") + application + QStringLiteral("。"),
                                    QStringLiteral("切换并继续"));
    const bool agreed = co_await std::move(asked);
    // A question that stopped being current answers no: the takeover wins over the refusal.
    if (!current()) throw LocalFailure(QStringLiteral("电脑操作已中断"));
    if (!agreed) {
      run->stopped = true;
      throw LocalFailure(QStringLiteral("已保留标准操作，本次键鼠操作已取消"));
    }
    auto stored = api_.setPreference(inputModeKey(account, turn->conversationId), Json(true));
    co_await std::move(stored);
  }
  if (!current()) throw LocalFailure(QStringLiteral("电脑操作已中断"));
  claimDesktop(turn);
  run->appLabel = application;
  renderDesktopControls();

  // While the user holds a paused run, the bar keeps naming the application they took over.
  const auto clearLabel = [self, run] {
    if (!self || run->isPaused()) return;
    run->appLabel.clear();
    self->renderDesktopControls();
  };
  std::exception_ptr failure;
  try {
    if (!current() || !systemInputAllowed(*turn)) throw LocalFailure(QStringLiteral("系统键鼠操作已中断"));
    auto acting = action();
    co_await std::move(acting);
  } catch (...) {
    failure = std::current_exception();
  }
  clearLabel();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace halvex::runs
