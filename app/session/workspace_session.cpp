// The session half of WorkspaceState: perform, the signed-in loads, the profile and
// announcement refreshes, sign-in on demand and the two ways of signing out.

#include <QDebug>
#include <exception>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"
#include "app/session/selection_chat.h"
#include "app/session/conversation_list.h"
#include "app/session/workspace_host.h"
#include "app/session/skill_installations.h"
#include "app/session/task_groups.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// Shown for failures that carry no message of the service; their details go only to the log.
const QString kGeneralFailure = QStringLiteral("操作失败，请检查网络与本机安全存储后重试");

// Strings give their text without quotes; any other JSON value gives its serialized form, e.g. the
// number 12.5 gives "12.5".
QString asText(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

}  // namespace

// Absorbs every failure of ACTION: an ApiFailure shows its message, a rejected token signs out,
// anything else shows the general failure line. Only a failure of the sign-out itself reaches the
// caller; while the window is no longer shown, failures are dropped silently.
QCoro::Task<> WorkspaceState::perform(std::function<QCoro::Task<>()> action) {
  // A guard tested after the awaits; while it fails, no state of the window is touched.
  auto shown = stillShown();
  // Operations may overlap (a group change while a folder is read); the flag stays up until the
  // last one ends.
  ++runningOperations_;
  // A new operation clears the previous error line so only its own failure is shown.
  if (shown) {
    performing = true;
    errorLine_.clear();
    emit changed();
  }
  // The sign-out waits until after the handlers, since co_await may not appear inside a catch
  // block.
  std::optional<ApiFailure> unauthorized;
  try {
    co_await action();
  } catch (const ApiFailure& failure) {
    if (failure.unauthorized()) {
      unauthorized = failure;
    } else if (shown) {
      errorLine_ = failure.message();
    }
  } catch (const std::exception& failure) {
    qWarning() << "workspace operation failed:" << failure.what();
    if (shown) errorLine_ = kGeneralFailure;
  } catch (...) {
    if (shown) errorLine_ = kGeneralFailure;
  }
  std::exception_ptr expireFailure;
  // Only a window still shown signs out.
  if (unauthorized && shown) {
    try {
      co_await expireSession(*unauthorized);
    } catch (...) {
      expireFailure = std::current_exception();
    }
  }
  // With two overlapping operations, the first to end leaves runningOperations_ at 1, so
  // performing stays true until the second ends.
  if (shown) {
    --runningOperations_;
    performing = runningOperations_ > 0;
    emit changed();
  }
  // Rethrown only after the counter is lowered, so the failure does not leave the operation flag
  // up.
  if (expireFailure) std::rethrow_exception(expireFailure);
}

// Loads the profile, model catalog and conversation list, then the visible conversation's history,
// and applies them only while the same account is signed in. Any failed load or malformed answer
// throws before anything is applied, so a failing refresh leaves the previous state whole.
QCoro::Task<> WorkspaceState::refresh(bool revealLatest) {
  auto sameAccount = stillSameAccount();
  // Started together; each is awaited so none is left running unobserved.
  auto profileLoad = api_->request(QStringLiteral("/api/v1/me"));
  auto catalogLoad = api_->request(QStringLiteral("/api/v1/catalog/models"));
  auto conversationsLoad = api_->request(QStringLiteral("/api/v1/conversations"));
  // The first failure is kept and the rest still awaited; e.g. profile and catalog both failing
  // rethrows the profile's.
  std::exception_ptr failure;
  Json profile, catalog, conversations;
  try {
    profile = co_await std::move(profileLoad);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    catalog = co_await std::move(catalogLoad);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    conversations = co_await std::move(conversationsLoad);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  // A profile without a destination counts as malformed; ensureAuthenticated treats an empty
  // destination as not signed in.
  if (!profile.is_object() || !jsonText(profile, "destination")) {
    throw ResponseFormatError("the profile names no destination");
  }
  // rows throws on anything but an array of objects, so a malformed list also stops the refresh
  // here.
  auto catalogRows = rows(catalog);
  auto conversationRows = rows(conversations);

  std::vector<Json> history;
  // The new conversation (empty id) has no history to load.
  if (sameAccount && !visibleConversation.isEmpty()) {
    auto page = co_await historyPage(visibleConversation);
    history = std::move(page);
  }
  // A sign-out or account change during the loads discards every answer.
  if (!sameAccount) co_return;

  // Read before applyProfile sets userId: empty means no profile was applied since the last
  // sign-out.
  const bool firstLoad = userId.isEmpty();
  applyProfile(profile);
  const auto fontSize = profile.find("chat_font_size");
  // A missing or non-integer size falls back to the default.
  setChatFontSize(fontSize != profile.end() && fontSize->is_number_integer() ? fontSize->get<int>()
                                                                             : kDefaultChatFontSize);
  const auto personal = profile.find("personalization");
  personalization = personal != profile.end() && personal->is_object() ? *personal : Json::object();
  conversations_->replaceTasks(std::move(conversationRows));
  // After replaceTasks and applyProfile, so removals apply to the fresh list and userId names the
  // account just loaded.
  dropAbandonedConversations();
  startMaterialSync();
  if (turns_ && !userId.isEmpty()) turns_->restoreMediaWatches();
  // The account's first load brings back the visible conversation's draft (after a restart or a
  // sign-in); a new task the user already typed into keeps its text.
  if (firstLoad && !(visibleConversation.isEmpty() && !composer_->text().isEmpty())) {
    composer_->loadConversation(visibleConversation, history);
  }
  models_->installCatalog(std::move(catalogRows), !visibleConversation.isEmpty() || firstLoad, visibleConversation,
                          history);
  installHistory(std::move(history));
  emit changed();
  // Started only after the new state has been announced by changed.
  startDetached(refreshAnnouncementBadge(), QStringLiteral("announcement badge"));
  startProfileRefresh();
  emit scrollToLatestRequested(revealLatest);
}

// Only a boolean true enables voice calls; a missing field or any other type disables them.
void WorkspaceState::applyVoiceAvailability(const Json& profile) {
  const auto voice = profile.find("voice_call_enabled");
  voiceAllowed = voice != profile.end() && voice->is_boolean() && voice->get<bool>();
}

// Overwrites every account field, with the signed-out defaults where the profile lacks one, so a
// field the service omits cannot keep the previous account's value.
void WorkspaceState::applyProfile(const Json& profile) {
  applyVoiceAvailability(profile);
  userId = jsonText(profile, "id").value_or(QString());
  destination = jsonText(profile, "destination").value_or(QString());
  nickname = jsonText(profile, "nickname").value_or(QString()).trimmed();
  avatarVersion = jsonText(profile, "avatar_version");
  channel = jsonText(profile, "channel").value_or(QStringLiteral("sms"));
  planName = jsonText(profile, "plan_name").value_or(QStringLiteral("未开通"));
  const auto balance = profile.find("credit_balance");
  // The balance may be a number or a string; without one a dash is shown.
  creditBalance = balance != profile.end() ? asText(*balance) : QStringLiteral("—");
}

void WorkspaceState::startProfileRefresh() {
  // Nothing starts without a token; while the profile timer is held, a second call returns here at
  // once.
  if (api_->token().isEmpty() || profileTimer_) return;
  // Each profile tick refreshes the profile and then the announcement badge, one after the other.
  profileTimer_ = timers_(kProfilePeriod, [this] {
    auto tick = [](QPointer<WorkspaceState> self) -> QCoro::Task<> {
      co_await self->refreshProfile();
      // QPointer is null once the state is destroyed; a disposed state skips the badge as well.
      if (!self || !self->mounted_) co_return;
      co_await self->refreshAnnouncementBadge();
    };
    startDetached(tick(this), QStringLiteral("profile refresh"));
  });
  if (!permissionsTimer_) {
    permissionsTimer_ = timers_(kPermissionsPeriod, [this] {
      startDetached(syncDesktopPermissions(), QStringLiteral("desktop permission sync"));
    });
  }
  startDetached(syncDesktopPermissions(), QStringLiteral("desktop permission sync"));
  if (!heartbeatTimer_) {
    heartbeatTimer_ = timers_(kHeartbeatPeriod, [this] {
      startDetached(sendDesktopHeartbeat(), QStringLiteral("device heartbeat"));
    });
  }
  startDetached(sendDesktopHeartbeat(), QStringLiteral("device heartbeat"));
  if (!remotePollTimer_) {
    remotePollTimer_ = timers_(kRemotePollPeriod, [this] {
      startDetached(pollDesktopAction(), QStringLiteral("remote action poll"));
    });
  }
  // Each first run happens also when its timer was already held (the poll keeps ticking through
  // a sign-out), so a new sign-in asks at once.
  startDetached(pollDesktopAction(), QStringLiteral("remote action poll"));
}

// Removes the signed-in account's abandoned conversations from the list at once and from the
// service in the background; entries of another account stay until that account loads.
void WorkspaceState::dropAbandonedConversations() {
  // Takes the client and id as parameters by value, so the detached task does not depend on the
  // loop's entry.
  auto removal = [](ApiClient* api, QString conversationId) -> QCoro::Task<> {
    RequestOptions options;
    options.method = QStringLiteral("DELETE");
    try {
      auto removed = api->request(conversationPath(conversationId), std::move(options));
      co_await std::move(removed);
    } catch (const std::exception& failure) {
      // It stays an empty conversation on the service; the user can delete it.
      qWarning() << "an abandoned conversation could not be removed:" << failure.what();
    }
  };
  for (auto entry = abandonedConversations_.begin(); entry != abandonedConversations_.end();) {
    if (entry->first != userId) {
      ++entry;
      continue;
    }
    conversations_->removeConversation(entry->second);
    startDetached(removal(api_, entry->second), QStringLiteral("abandoned conversation"));
    // erase answers the next entry, so the loop advances without skipping; each entry is dropped
    // once, even when the deletion on the service fails.
    entry = abandonedConversations_.erase(entry);
  }
}

// Syncs once now and then every kMaterialPeriod; clearSession does not release this timer, and its
// ticks skip while signed out or disposed.
void WorkspaceState::startMaterialSync() {
  const auto syncOnce = [this] {
    if (drainMaterials) startDetached(drainMaterials(), QStringLiteral("project materials upload"));
    startDetached(groups_->syncMaterialGroups(), QStringLiteral("project material groups"));
  };
  if (!materialTimer_) {
    materialTimer_ = timers_(kMaterialPeriod, [this, syncOnce] {
      if (!mounted_ || api_->token().isEmpty()) return;
      syncOnce();
    });
  }
  syncOnce();
}

// Reapplies the profile; any failure but a rejected token is logged and dropped. profileRefreshing
// keeps a second call from overlapping the first.
QCoro::Task<> WorkspaceState::refreshProfile() {
  if (api_->token().isEmpty() || profileRefreshing) co_return;
  profileRefreshing = true;
  QPointer<WorkspaceState> self(this);
  auto sameAccount = stillSameAccount();
  std::optional<ApiFailure> unauthorized;
  try {
    auto load = api_->request(QStringLiteral("/api/v1/me"));
    auto profile = co_await std::move(load);
    // A non-object answer is ignored without a message.
    if (sameAccount && profile.is_object()) {
      applyProfile(profile);
      emit changed();
    }
  } catch (const ApiFailure& failure) {
    if (failure.unauthorized()) unauthorized = failure;
  } catch (const std::exception& failure) {
    // A refresh that fails changes nothing; the next tick asks again.
    qWarning() << "profile refresh failed:" << failure.what();
  }
  // A rejected token signs out only while the account is still the one that was asked for.
  if (unauthorized && sameAccount) {
    try {
      co_await expireSession(*unauthorized);
    } catch (const std::exception& failure) {
      qWarning() << "signing out after a rejected token failed:" << failure.what();
    }
  }
  // Cleared through the QPointer, since the state may be destroyed while the request runs.
  if (self) self->profileRefreshing = false;
}

QCoro::Task<> WorkspaceState::refreshAnnouncementBadge() {
  if (api_->token().isEmpty()) co_return;
  auto sameAccount = stillSameAccount();
  // Each call takes a new number and applies its answer only if no later check started, e.g. check
  // 3 finishing after check 4 is dropped; clearSession also advances it, dropping answers from
  // before a sign-out.
  const int check = ++announcementChecks;
  bool unread = false;
  try {
    auto load = api_->request(QStringLiteral("/api/v1/announcements/unread"));
    auto answer = co_await std::move(load);
    unread = answer.is_boolean() && answer.get<bool>();
  } catch (const std::exception&) {
    // The badge keeps its value; even a rejected token does not sign out from here.
    co_return;
  }
  if (!sameAccount || check != announcementChecks || unread == unreadAnnouncements) co_return;
  unreadAnnouncements = unread;
  emit changed();
}

// Answers true at once with a token; otherwise opens sign-in unless it is already open, the
// workspace is busy or no sign-in screen exists, and after a sign-in refreshes inside perform.
// True only when the refresh left a token and a destination.
QCoro::Task<bool> WorkspaceState::ensureAuthenticated() {
  if (!api_->token().isEmpty()) co_return true;
  if (loginOpen || busy() || !screens_.showLogin) co_return false;
  auto shown = stillShown();
  loginOpen = true;
  emit changed();
  bool signedIn = false;
  try {
    signedIn = co_await screens_.showLogin();
  } catch (const std::exception& failure) {
    qWarning() << "the sign-in failed to open:" << failure.what();
  }
  // A window closed during sign-in answers false and changes nothing more.
  if (!shown) co_return false;
  loginOpen = false;
  emit changed();
  if (!signedIn) co_return false;
  // perform swallows refresh failures, so success is judged from the resulting state instead.
  co_await perform([this] { return refresh(true); });
  co_return shown && !api_->token().isEmpty() && !destination.isEmpty();
}

// The service's sign-out comes first; if it fails with anything but a rejected token, perform
// reports it and the local session stays.
QCoro::Task<> WorkspaceState::logout() {
  co_await perform([this]() -> QCoro::Task<> {
    RequestOptions options;
    options.method = QStringLiteral("POST");
    auto load = api_->request(QStringLiteral("/api/v1/auth/logout"), options);
    co_await std::move(load);
    co_await clearSession();
  });
}

// Reports a failure caught outside perform: a rejected token signs out, another ApiFailure shows
// its message, OTHERFAILURE shows FALLBACK; with neither, nothing is shown.
QCoro::Task<> WorkspaceState::surfaceFailure(std::optional<ApiFailure> apiFailure, bool otherFailure,
                                             QString fallback) {
  if (apiFailure && apiFailure->unauthorized()) {
    try {
      co_await expireSession(*apiFailure);
    } catch (const std::exception& failure) {
      qWarning() << "signing out after a rejected token failed:" << failure.what();
    }
  } else if (apiFailure) {
    showNotice(apiFailure->message());
  } else if (otherFailure) {
    showNotice(fallback);
  }
}

QCoro::Task<> WorkspaceState::expireSession(const ApiFailure& failure) {
  // Taken before clearSession so the notice can follow the sign-out.
  const QString message = failure.message();
  auto shown = stillShown();
  co_await clearSession();
  if (!shown) co_return;
  errorLine_.clear();
  emit changed();
  showNotice(message);
}

// Returns the workspace to the signed-out state: badges, side chats, conversations, turns, access
// grants, groups, skills, account fields, drafts and navigation. The token is cleared last, after
// every account-bound value.
QCoro::Task<> WorkspaceState::clearSession() {
  if (host_) host_->clearTaskbarBadge();
  SideChats::of(*this).clearSideChats();
  conversations_->clear();
  if (turns_) {
    turns_->stopMediaWaits();
    turns_->cancelTurns();
  }
  newTaskFullAccess = false;
  fullAccessConversations.clear();
  remoteDesktopAccess.clear();
  projectFolders.clear();
  draftGroupChoice.reset();
  groups_->forget();
  skills_->forget();
  imageSending_ = false;
  destination.clear();
  userId.clear();
  voiceAllowed = false;
  personalization = Json::object();
  nickname.clear();
  avatarVersion.reset();
  channel = QStringLiteral("sms");
  planName = QStringLiteral("未开通");
  creditBalance = QStringLiteral("—");
  unreadAnnouncements = false;
  // Released so the next startProfileRefresh creates them again; the remote poll and material
  // timers stay held.
  profileTimer_.reset();
  permissionsTimer_.reset();
  heartbeatTimer_.reset();
  // Invalidates any announcement check still in flight.
  ++announcementChecks;
  setChatFontSize(storedFontSize());
  visibleConversation.clear();
  models_->selectDefault();
  recentSyncing = false;
  installHistory({});
  composer_->forgetAll(mounted_);
  agentOptions.clear();
  // reset keeps the section-change hook, so turns still wake on the next section change.
  navigation_.reset();
  co_await api_->clearToken();
}

}  // namespace halvex
