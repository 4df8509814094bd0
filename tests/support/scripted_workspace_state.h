/*
 * Stands in for the workspace screen state. Each getter returns a public field that a test sets,
 * and every command except perform appends a line such as "switchDraft c1" to log, so a test can
 * check which calls came and in what order. perform copies the workspace's busy cycle: it raises
 * running, clears the error line, notifies, awaits the action, then records any failure and lowers
 * running with a second notification. historyPage serves rows from histories, after an optional
 * timer delay. installHistory and switchDraft feed visibleMessageCount and visibleConversationId,
 * so what the window loads changes what it reads next.
 */
#pragma once

// A workspace state for tests and the preview: every value the window reads is a plain field,
// every operation is logged, and perform reports failures on the error line as the workspace
// does. History pages come from a map (a missing id fails as the service would).

#include <QStringList>
#include <map>
#include <stdexcept>

#include <qcoro/qcorotimer.h>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/session/draft_editing.h"
#include "app/session/workspace_screen_state.h"

namespace halvex::testing {

class ScriptedWorkspaceState : public WorkspaceScreenState {
 public:
  // CLIENT may stay null; api() hands it back as given, null included.
  explicit ScriptedWorkspaceState(ApiClient* client = nullptr) : client(client) {}

  ApiClient* client = nullptr;
  bool running = false;
  bool reading = false;
  bool restoringNow = false;
  bool isStreaming = false;
  QString error;
  QString visibleId;
  QString user;
  int messages = 0;
  bool heading = false;
  bool voiceCall = false;
  bool topPage = true;
  std::optional<QString> version;
  ComposerDraft* draft = nullptr;
  QString query;
  int hit = 0;
  int hits = 0;
  // Read by historyPage; an id with no entry makes that call throw.
  std::map<QString, Json> histories;  // conversation id → rows
  // Above zero, historyPage waits this many milliseconds on a single-shot timer before it answers,
  // so another load can start while one is still pending.
  int historyDelayMs = 0;
  // One line per command, in call order, with its arguments formatted into the text.
  QStringList log;
  // The answer jumpHistoryToEnd gives after it logs its call.
  bool historyEndKnown = true;

  ApiClient* api() const override { return client; }
  bool operationRunning() const override { return running; }
  bool readingFiles() const override { return reading; }
  bool restoring() const override { return restoringNow; }
  bool streaming() const override { return isStreaming; }
  QString errorLine() const override { return error; }
  QString visibleConversationId() const override { return visibleId; }
  QString userId() const override { return user; }
  int visibleMessageCount() const override { return messages; }
  bool showsConversationHeading() const override { return heading; }
  bool hasVoiceCall() const override { return voiceCall; }
  bool isTopPage() const override { return topPage; }
  std::optional<QString> installedVersion() const override { return version; }
  ComposerDraft* composerDraft() const override { return draft; }
  QString searchQuery() const override { return query; }
  int searchHit() const override { return hit; }
  int searchHitCount() const override { return hits; }

  // The error line is cleared before the action, so an old message does not stay through a new
  // attempt. An ApiFailure shows its own message and any other exception shows one fixed message.
  // Every exception is caught, so running drops back to false and the second notification is sent
  // whether the action fails or not.
  QCoro::Task<> perform(std::function<QCoro::Task<>()> action) override {
    running = true;
    error.clear();
    notifyChanged();
    try {
      co_await action();
    } catch (const ApiFailure& failure) {
      error = failure.message();
    } catch (...) {
      error = QStringLiteral("操作失败，请检查网络与本机安全存储后重试");
    }
    running = false;
    notifyChanged();
  }

  // The request is logged before the delay, so the log shows the order in which loads started, not
  // the order in which they finished.
  QCoro::Task<Json> historyPage(QString conversationId) override {
    log << QStringLiteral("historyPage ") + conversationId;
    if (historyDelayMs > 0) {
      // The QTimer lives in the coroutine frame, so it stays alive across the co_await below.
      QTimer timer;
      timer.setSingleShot(true);
      timer.start(historyDelayMs);
      co_await timer;
    }
    const auto found = histories.find(conversationId);
    // This is a plain std::runtime_error, not an ApiFailure, so under perform it shows as the
    // fixed fallback message.
    if (found == histories.end()) throw std::runtime_error("no such conversation");
    co_return found->second;
  }
  void switchDraft(const QString& conversationId, const Json&) override {
    log << QStringLiteral("switchDraft ") + conversationId;
    visibleId = conversationId;
  }
  // Only the row count is kept; for example three rows make visibleMessageCount answer 3.
  void installHistory(const Json& rows) override {
    log << QStringLiteral("installHistory %1").arg(rows.size());
    messages = static_cast<int>(rows.size());
  }
  void cancelHistoryLoad() override { log << QStringLiteral("cancelHistoryLoad"); }
  void markVisibleTaskRead() override { log << QStringLiteral("markVisibleTaskRead"); }
  void wakeVisibleTurn() override { log << QStringLiteral("wakeVisibleTurn"); }
  // Clears callScreenShown as well as the call flag, so both read as closed afterwards.
  void closeVoiceCall() override {
    log << QStringLiteral("closeVoiceCall");
    voiceCall = false;
    callScreenShown = false;
  }
  // A missing NEWQUERY is logged as "-" and leaves query as it is; hit and hits are never touched
  // here.
  void moveSearch(int step, std::optional<QString> newQuery) override {
    log << QStringLiteral("moveSearch %1 %2").arg(step).arg(newQuery.value_or(QStringLiteral("-")));
    if (newQuery) query = *newQuery;
  }
  // Closes search and empties query and hit, but leaves hits as it was and sends no notification.
  void resetConversationSearch() override {
    log << QStringLiteral("resetConversationSearch");
    searchOpen = false;
    query.clear();
    hit = 0;
  }
  // Unlike resetConversationSearch, this notifies, so listeners hear that searchOpen flipped.
  void toggleHistorySearch() override {
    log << QStringLiteral("toggleHistorySearch");
    searchOpen = !searchOpen;
    notifyChanged();
  }
  void newConversation() override { log << QStringLiteral("newConversation"); }
  QCoro::Task<> showSettings(QString page, std::optional<QString> purchaseKind = std::nullopt) override {
    log << QStringLiteral("showSettings ") + page + (purchaseKind ? QStringLiteral(" ") + *purchaseKind : QString());
    co_return;
  }
  QCoro::Task<> openChatWindow(std::optional<QString> conversationId) override {
    log << QStringLiteral("openChatWindow ") + conversationId.value_or(QStringLiteral("-"));
    co_return;
  }
  QCoro::Task<> openBrowserWindow(QString address) override {
    log << QStringLiteral("openBrowserWindow ") + address;
    co_return;
  }
  bool jumpHistoryToEnd() override {
    log << QStringLiteral("jumpHistoryToEnd");
    return historyEndKnown;
  }
};

}  // namespace halvex::testing
