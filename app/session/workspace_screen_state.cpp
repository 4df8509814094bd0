/*
 * Carries out the screen state's navigation over the shared WorkspaceNavigation: stepping through
 * the visit history, choosing a section, the touch-layout back action and recording visits, plus
 * scrolling the history list to its newest message. Each navigation entry point first checks
 * isIdle, so nothing navigates while an operation runs or files are read. navigate loads a
 * conversation through the pure virtual members inside perform, which reports a failing load.
 * followChanges funnels the workspace state's and the engine's signals into this object's changed
 * and replyGrew.
 */
#include "app/session/workspace_screen_state.h"

#include <QTimer>

#include "app/core/async/detached.h"
#include "app/core/async/still_current.h"
#include "app/session/turn_engine.h"
#include "app/session/workspace_state.h"

namespace halvex {

void WorkspaceScreenState::followChanges(WorkspaceState& state, TurnEngine* engine) {
  // Unique: a screen that learns of its engine later calls this again without hearing twice.
  connect(&state, &WorkspaceState::changed, this, &WorkspaceScreenState::notifyChanged, Qt::UniqueConnection);
  // With no engine only the workspace state's changes are forwarded; a later call with the engine
  // adds the rest.
  if (!engine) return;
  connect(engine, &TurnEngine::changed, this, &WorkspaceScreenState::notifyChanged, Qt::UniqueConnection);
  connect(engine, &TurnEngine::visibleTurnChanged, this, &WorkspaceScreenState::notifyChanged, Qt::UniqueConnection);
  connect(engine, &TurnEngine::visibleReplyGrew, this, &WorkspaceScreenState::notifyReplyGrew, Qt::UniqueConnection);
}

QCoro::Task<> WorkspaceScreenState::navigate(int delta) {
  if (!isIdle()) co_return;
  // No target when DELTA leaves the history, e.g. −1 at index 0.
  const std::optional<int> target = navigation().visits().target(delta);
  if (!target) co_return;
  // Stops a history load in progress so its answer cannot replace the entry about to be shown.
  cancelHistoryLoad();
  const int index = *target;
  auto move = [this, index]() -> QCoro::Task<> {
    const StillCurrent mounted(this);
    // Read when the move runs; QList::value answers a default visit (chat, new conversation) if
    // the index no longer exists.
    const WorkspaceVisit entry = navigation().visits().visits().value(index);
    // The same conversation needs no load; only its section changes.
    if (entry.conversationId != visibleConversationId()) {
      Json history = Json::array();
      // The new conversation (empty id) has no stored history and keeps the empty array.
      if (!entry.conversationId.isEmpty()) history = co_await historyPage(entry.conversationId);
      if (!mounted) co_return;  // the window closed meanwhile
      switchDraft(entry.conversationId, history);
      installHistory(history);
    }
    navigation().setSection(entry.section);
    navigation().setAnnouncementsOpen(false);
    markVisibleTaskRead();
    wakeVisibleTurn();
    // The position moves only after the load, so a failing historyPage leaves the history position
    // where it was.
    navigation().moveTo(index);
    scrollToLatest(true);
    notifyChanged();
  };
  co_await perform(std::move(move));
}

void WorkspaceScreenState::selectSection(WorkspaceSection next) {
  if (!isIdle()) return;
  if (next != WorkspaceSection::Chat) {
    closeVoiceCall();
    resetConversationSearch();
  }
  navigation().setAnnouncementsOpen(false);
  navigation().setSection(next);
  // These sections hide the right pane; Chat, Image and Skills leave it as it was.
  if (next == WorkspaceSection::Materials || next == WorkspaceSection::Schedules || next == WorkspaceSection::Remote) {
    rightPaneOpen = false;
  }
  wakeVisibleTurn();
  // After setSection, so the recorded visit carries the new section.
  recordVisit();
  notifyChanged();
}

void WorkspaceScreenState::backFromMobileSection() {
  if (closeDrawer && closeDrawer()) return;
  // At the first entry there is nothing to go back to, so the chat section is shown and recorded
  // instead.
  if (navigation().visits().index() < 1) {
    selectSection(WorkspaceSection::Chat);
    return;
  }
  // A failing load is reported by perform; only the unexpected reaches the detached reporter.
  startDetached(navigate(-1), QStringLiteral("back from a section"));
}

void WorkspaceScreenState::recordVisit() {
  cancelHistoryLoad();
  markVisibleTaskRead();
  navigation().recordVisit(visibleConversationId());
}

void WorkspaceScreenState::scrollToLatest(bool force) {
  if (force) {
    followLatest = true;
    latestButtonShown = false;
    jumpHistoryToEnd();
  }
  // After the next frame the list knows its extents; only while it still follows the newest.
  QTimer::singleShot(0, this, [this] {
    if (followLatest) jumpHistoryToEnd();
  });
}

void WorkspaceScreenState::newTaskIfIdle() {
  if (isIdle()) newConversation();
}

}  // namespace halvex
