/*
 * Runs chat turns from the send to the finished reply. sendMessage builds a ChatTurn from the
 * composer, or repeats a failed one. It then either queues the turn behind the visible running
 * turn, forwarding it as a steering input once that stream accepts inputs, or makes it active and
 * delivers it. deliverMessage runs its steps in order: create the conversation, retitle it, stream
 * the events (asking for a media model and streaming again when one is offered), read a final
 * report, run a desktop action and load the new rows. Each step stops once the turn is cancelled,
 * the window is hidden or the engine is destroyed. endDelivery keeps a failed turn active for a
 * retry and starts the next queued turn after a success.
 */
#include "app/session/turn_engine.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorotimer.h>
#include <algorithm>
#include <map>
#include <set>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/douyin_domain.h"
#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/media_loads.h"
#include "app/core/api/mcp_server_config.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"
#include "app/core/async/still_current.h"
#include "app/core/platform/client_platform.h"
#include "app/core/media/generated_media.h"
#include "app/session/completion_notices.h"
#include "app/session/composer_drafts.h"
#include "app/session/desktop_actions.h"
#include "app/session/media_model_choice_rules.h"
#include "app/session/sidebar_browser_requests.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/session/task_groups.h"
#include "app/session/turn_delivery.h"
#include "app/session/workspace_host.h"
#include "app/session/workspace_screen_state.h"

namespace halvex {
namespace {

// Texts shown to the user: kInterrupted when a stream closes without its final event, kSendFailed
// for any unexpected exception, and the request used when the Laike sidebar skill is sent with no
// text.
const QString kInterrupted = QStringLiteral("回复连接中断，请重试");
const QString kSendFailed = QStringLiteral("发送失败，请重试");
const QString kLaikeDefaultContent = QStringLiteral("分析当前抖音来客商户近7天和近30天的经营表现");

// UTC with milliseconds; used to touch a conversation when its final message arrives.
QString utcNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }
// Local time with no offset suffix, used for the created_at of rows this window builds itself.
QString localIso(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Counts grapheme clusters rather than UTF-16 units, so an emoji or a letter with combining marks
// counts once. toNextBoundary returns -1 past the end, and each boundary after the start closes
// one cluster. Example: "a👍" has three UTF-16 units but two clusters, so the count is 2. An empty
// text counts 0.
qsizetype perceivedCharacters(const QString& content) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, content);
  qsizetype count = 0;
  while (graphemes.toNextBoundary() != -1) ++count;
  return count;
}


// Accepts a bare array or an object whose options member is the array. Strings are kept, integers
// become decimal text, and every other entry is skipped, as is any value that is not an array.
// Example: {"options": ["1:1", 4, true]} gives "1:1" and "4".
std::vector<QString> textList(const Json& value) {
  std::vector<QString> texts;
  const Json* list = &value;
  if (value.is_object() && value.contains("options")) list = &value["options"];
  if (!list->is_array()) return texts;
  for (const Json& entry : *list) {
    if (entry.is_string()) texts.push_back(jsonText(entry));
    if (entry.is_number_integer()) texts.push_back(QString::number(entry.get<qint64>()));
  }
  return texts;
}

// A step still running when its turn failed was never reported finished: it ends unconfirmed,
// as it would read back from a step log.
void endRunningSteps(ChatTurn& turn) {
  // Only tool entries change. Other activity kinds, and steps that already reached a final state,
  // keep what they have.
  for (Json& step : turn.activity) {
    if (jsonText(step, "kind") == QStringLiteral("tool") && jsonText(step, "state") == QStringLiteral("running")) {
      step["state"] = "unconfirmed";
    }
  }
}

// The history row of TURN's own message, shown until the service's rows are loaded.
Json localUserRow(const ChatTurn& turn) {
  // Each file is written as an array of byte values from 0 to 255. The cast through unsigned char
  // stops bytes above 127 from turning into negative numbers.
  Json files = Json::array();
  for (const DraftFile& file : *turn.attachments) {
    Json bytes = Json::array();
    for (const char byte : file.bytes) bytes.push_back(static_cast<unsigned char>(byte));
    files.push_back(Json{{"name", utf8(file.name)}, {"bytes", std::move(bytes)}});
  }
  return Json{{"role", "user"},
              {"content", utf8(turn.content)},
              {"created_at", utf8(localIso(turn.createdAt))},
              {"attachments", std::move(files)}};
}

// Marks the row that stands in for a failed turn's message, which the service stored: the
// service's own copy replaces it when the newer rows are loaded.
constexpr const char* kStandInTurn = "local_turn";

// A non-object row, or one without the marker member, is a service row; the marker's value, the
// failed turn's key, is not read here.
bool isStandIn(const Json& row) { return row.is_object() && row.contains(kStandInTurn); }

// A new conversation's title: the message, or the first file's name when it has no text.
QString titleFromMessage(const ChatTurn& turn) {
  // Only an empty text with at least one file uses the first file's name. Otherwise the text,
  // possibly empty, is the source, and initialTaskTitle applies the skill name and the
  // 60-code-point cap.
  return initialTaskTitle(
      turn.content.isEmpty() && !turn.attachments->empty() ? turn.attachments->front().name : turn.content,
      turn.officialSkillName);
}

}  // namespace

// Builds a title from the trimmed text. When the text holds exactly one web address with a
// parsable host, that address becomes a short label, or the whole title becomes the skill name or
// a fixed label. Two or more addresses, or an address whose host comes out empty, leave the text
// as typed. The result is then cut to 60 code points.
QString initialTaskTitle(const QString& source, const std::optional<QString>& skillName) {
  const QString text = source.trimmed();
  QString title = text;
  // A web address runs until white space, CJK punctuation or ideographs, a full-width mark or
  // an angle bracket.
  static const QRegularExpression addressForm(
      QStringLiteral("https?://[^\\s\\x{3000}-\\x{9fff}，。！？；、<>]+"), QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  std::vector<QRegularExpressionMatch> addresses;
  // At most two matches are collected, which is enough to tell exactly one address from several.
  for (auto matches = addressForm.globalMatch(text); matches.hasNext() && addresses.size() < 2;) {
    addresses.push_back(matches.next());
  }
  // Only a lone address yields a host. An unparsable match also gives an empty host, and the text
  // stays as it is.
  const QString host =
      addresses.size() == 1 ? QUrl(addresses.front().captured(0)).host().toLower() : QString();
  if (!host.isEmpty()) {
    const QRegularExpressionMatch& address = addresses.front();
    const bool shortVideo = isDouyinHost(host);
    const QString label = shortVideo ? QStringLiteral("抖音视频链接")
                                     : (host.startsWith(QLatin1String("www.")) ? host.mid(4) : host) +
                                           QStringLiteral(" 链接");
    // rest is the text with the address cut out and trimmed. It decides whether anything besides
    // the address was written.
    const QString rest = (text.left(address.capturedStart()) + text.mid(address.capturedEnd())).trimmed();
    static const QRegularExpression scriptRequest(
        QStringLiteral("^(请|帮我|请帮我)?提取(这个|该)?(视频)?文案[，。！：:\\s]*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    // The order of the choices matters. A non-blank skill name wins over everything. Next, an
    // address alone, or a short-video share text holding the tested share phrase, becomes the bare
    // label. Next, a short-video request that matches scriptRequest gets a fixed extraction title.
    // Otherwise the label is spliced in where the address stood.
    if (skillName && !skillName->trimmed().isEmpty()) {
      title = skillName->trimmed();
    } else if (rest.isEmpty() || (shortVideo && rest.contains(QStringLiteral("复制打开抖音")))) {
      title = label;
    } else if (shortVideo && scriptRequest.match(rest).hasMatch()) {
      title = QStringLiteral("提取抖音视频文案");
    } else {
      title = text.left(address.capturedStart()) + label + text.mid(address.capturedEnd());
    }
  }
  // The cap counts code points through toUcs4, so a surrogate pair is never split. A title of 60
  // code points or fewer is returned unchanged.
  const auto codePoints = title.toUcs4();
  if (codePoints.size() <= 60) return title;
  return QString::fromUcs4(codePoints.constData(), 60);
}

// Preselects the settings the media model dialog opens with. Music takes mode and gender from the
// service defaults, falling back to song and auto. Images get only a ratio. Any other label gets a
// ratio, a duration and a resolution read from the message.
MediaChoice initialMediaSettings(const QString& mediaLabel, const QString& message,
                                 const std::vector<QString>& ratios, const Json& defaults) {
  if (mediaLabel == QStringLiteral("音乐")) {
    return {{QStringLiteral("mode"), jsonText(defaults, "mode").value_or(QStringLiteral("song"))},
            {QStringLiteral("gender"), jsonText(defaults, "gender").value_or(QStringLiteral("auto"))}};
  }
  // Video always offers its three fixed ratios; the other labels offer the ratios the service
  // sent.
  const std::vector<QString> offered = mediaLabel == QStringLiteral("视频")
                                           ? std::vector<QString>{QStringLiteral("9:16"), QStringLiteral("16:9"),
                                                                  QStringLiteral("1:1")}
                                           : ratios;
  QString ratio = QStringLiteral("auto");
  // Matches two numbers of one or two digits, not inside longer numbers, joined by a colon, a
  // full-width colon or the ratio character. Each offered match overwrites the one before, so the
  // last wins. Example: for video, "16:9 or 9:16" gives 9:16; "4:3" is not offered and leaves
  // auto.
  static const QRegularExpression ratioForm(QStringLiteral("(?<!\\d)(\\d{1,2})\\s*[:：比]\\s*(\\d{1,2})(?!\\d)"));
  for (auto matches = ratioForm.globalMatch(message); matches.hasNext();) {
    const auto match = matches.next();
    const QString found = match.captured(1) + QLatin1Char(':') + match.captured(2);
    if (std::find(offered.begin(), offered.end(), found) != offered.end()) ratio = found;
  }
  if (mediaLabel == QStringLiteral("图片")) return {{QStringLiteral("ratio"), ratio}};
  QString duration = QStringLiteral("15");
  // Only 5 to 15 seconds count; "20秒" or "5 sheep" name no duration.
  static const QRegularExpression durationForm(QStringLiteral("(?<!\\d)([5-9]|1[0-5])\\s*(?:秒|seconds?|s\\b)"),
                                               QRegularExpression::CaseInsensitiveOption);
  // The first duration match wins, unlike the ratio loop, which keeps the last. With no match the
  // duration stays 15.
  if (const auto match = durationForm.match(message); match.hasMatch()) duration = match.captured(1);
  // The resolution is the first of 480p, 720p, 1080p, 2k or 4k, matched case-insensitively and not
  // followed by a letter or digit. P forms come out lowercase and k forms uppercase: "1080P" gives
  // "1080p", and "4k" or "4K" gives "4K". With no match it stays 720p.
  QString resolution = QStringLiteral("720p");
  static const QRegularExpression resolutionForm(QStringLiteral("(?<!\\d)(?:480p|720p|1080p|[24]k)(?![a-z0-9])"),
                                                 QRegularExpression::CaseInsensitiveOption);
  if (const auto match = resolutionForm.match(message); match.hasMatch()) {
    resolution = match.captured(0).toLower();
    if (resolution.endsWith(QLatin1Char('k'))) resolution = resolution.toUpper();
  }
  return {{QStringLiteral("duration"), duration}, {QStringLiteral("resolution"), resolution},
          {QStringLiteral("ratio"), ratio}};
}


// Registers itself as the workspace's turn engine. media_ reports its changes through changed, and
// delay_ waits with a QCoro timer sleep.
TurnEngine::TurnEngine(WorkspaceState& state, const WorkspaceScreenState& screen, QObject* parent)
    : QObject(parent),
      api_(*state.api()),
      state_(state),
      screen_(screen),
      media_(state, [this] { emit changed(); }),
      delay_([](std::chrono::milliseconds period) { return QCoro::sleepFor(period); }) {
  state_.setTurns(this);
}

// Unregisters only while it is still the registered engine. It then clears every queue and cancels
// every active turn, so their pending requests and waits see the cancellation.
TurnEngine::~TurnEngine() {
  if (state_.turns() == this) state_.setTurns(nullptr);
  for (const TurnHandle& turn : activeTurns_) {
    turn->queued.clear();
    turn->cancelToken.cancel();
  }
}

// The visible conversation's turn is the first active turn with that id, so when there are
// several, the one pushed earliest wins. A turn of the new conversation matches while both ids are
// still empty.
TurnHandle TurnEngine::pending() const {
  const QString& visible = state_.visibleConversation;
  for (const TurnHandle& turn : activeTurns_) {
    if (turn->conversationId == visible) return turn;
  }
  return nullptr;
}

// A failed turn stays pending so it can be retried, but it does not count as streaming.
bool TurnEngine::streaming() const {
  const TurnHandle turn = pending();
  return turn && !turn->failure;
}

bool TurnEngine::canStop() const {
  const TurnHandle turn = pending();
  // A reply's project run still runs after its text has ended, and it stops as the reply did,
  // until the run is stopping already.
  return turn && (turn->generating || (turn->handlingDesktop && turn->run && !turn->run->isStopped()));
}

// Resolves true once the turn is the visible one in the Chat section, or once its run has stopped.
// Resolves false once the window hides, the turn leaves the active list, the turn is cancelled or
// the engine is destroyed. Between checks it parks on a one-shot signal that wakeVisibleTurn,
// cancelTurns, stopReply or the cancel token completes, then checks again.
QCoro::Task<bool> TurnEngine::waitForChat(TurnHandle turn) {
  StillCurrent alive(this);
  // A task this computer runs for another device is watched there, not here.
  if (turn->remote) co_return isShown() && isActive(turn);
  for (;;) {
    if (!alive || !isShown() || !isActive(turn) || turn->cancelToken.isCancelled()) co_return false;
    if (turn->run && turn->run->isStopped()) co_return true;
    if (pending() == turn && state_.navigation().section() == WorkspaceSection::Chat) co_return true;
    // Each round uses a fresh signal stored on the turn so others can complete it. The signal is
    // cleared afterwards only if no later wait has replaced it.
    auto wait = std::make_shared<OneShotSignal>();
    turn->visibleWait = wait;
    const auto cancelled = turn->cancelToken.onCancel(this, [wait] { wait->complete(); });
    co_await wait->wait();
    if (!alive) co_return false;
    // Disconnecting each round keeps the cancel callbacks from piling up on the token while the
    // turn stays hidden.
    disconnect(cancelled);
    if (turn->visibleWait == wait) turn->visibleWait.reset();
  }
}

// Only the visible turn is woken. A turn waiting in another conversation is woken once it becomes
// the visible one.
void TurnEngine::wakeVisibleTurn() {
  const TurnHandle turn = pending();
  if (turn && turn->visibleWait) turn->visibleWait->complete();
}

// A failed turn does not keep its conversation running; a live media watch does, even with no turn
// at all.
bool TurnEngine::taskRunning(const QString& conversationId) const {
  // An open video or music job keeps its conversation running.
  if (media_.isWatching(conversationId)) return true;
  return std::any_of(activeTurns_.begin(), activeTurns_.end(), [&](const TurnHandle& turn) {
    return turn->conversationId == conversationId && !turn->failure;
  });
}

bool TurnEngine::isActive(const TurnHandle& turn) const {
  return std::find(activeTurns_.begin(), activeTurns_.end(), turn) != activeTurns_.end();
}

// The current turn is visible, active and the one pending; only its changes repaint the visible
// reply directly.
bool TurnEngine::isCurrent(const TurnHandle& turn) const {
  return isShown() && isActive(turn) && pending() == turn;
}

// Erases every occurrence; a turn that is not in the list leaves it unchanged.
void TurnEngine::removeActive(const TurnHandle& turn) {
  activeTurns_.erase(std::remove(activeTurns_.begin(), activeTurns_.end(), turn), activeTurns_.end());
}

// ---- what the window does not have yet ----

// Seam: the installed skills come with the skills settings. Until then no official skill counts
// as enabled and nothing local is offered; the log says so once per window.
bool TurnEngine::skillsMissing() const {
  // Logs only on the first call, through a flag changed inside a const method. Always answers
  // false, so with no registry every official skill reads as not enabled.
  if (!skillsMissingSaid_) {
    skillsMissingSaid_ = true;
    qInfo() << "installed skills are not available in this window: no local skills are offered";
  }
  return false;
}

// Each job gets its own detached watch, which outlives the delivery that found it.
void TurnEngine::watchMediaJobs(const QString& conversationId, const std::vector<QString>& jobIds, bool video) {
  for (const QString& jobId : jobIds) {
    startDetached(media_.watchMediaTask(conversationId, jobId, false, video), QStringLiteral("media job watch"));
  }
}

void TurnEngine::turnCompleted(const QString& conversationId, const QString& text) {
  // Unread unless the user is looking at it; then the notice and the profile (credit balance).
  state_.conversations().markTaskCompleted(conversationId);
  state_.notifyCompleted({text, conversationId, std::nullopt});
  startDetached(state_.refreshProfile(), QStringLiteral("profile refresh after a reply"));
}

// The composer may take focus only for the visible conversation in a shown window, and while
// state_.performing is set only if the visible turn is streaming.
bool TurnEngine::composerMayTakeFocus(const QString& conversationId) const {
  return isShown() && state_.visibleConversation == conversationId && (!state_.performing || streaming());
}

void TurnEngine::expireSession(const QString& message) {
  // The sign-out runs its synchronous part (which ends every turn) before this returns.
  startDetached(state_.expireSession(ApiFailure(message, {.unauthorized = true})),
                QStringLiteral("sign-out after a rejected token"));
}

// ---- sending ----

QCoro::Task<> TurnEngine::sendMessage(SendOptions options) {
  // Read before anything changes: this turn decides between queueing, replacing a failed turn or
  // starting fresh.
  const TurnHandle pendingTurn = pending();
  // Clarification answers and spoken text bypass the composer: they carry no composer media
  // choice, files or draft.
  const bool composerSend = !options.clarification && !options.spoken;
  // A retry repeats a failed turn; without one there is nothing to repeat.
  if (options.retry && (!pendingTurn || !pendingTurn->failure)) co_return;
  const QString conversationId = state_.visibleConversation;
  const ComposerInput input = state_.composerInput();

  // A retry keeps the failed turn's media choice; the composer's choice applies only to a composer
  // send.
  MediaChoice mediaChoice = options.retry ? pendingTurn->mediaChoice : composerSend ? input.mediaChoice : MediaChoice{};
  // A clarification answer never carries the referenced skill.
  const std::optional<Json> skill = options.clarification ? std::nullopt : input.referencedSkill;
  const bool laikeSkill = skill && jsonText(*skill, "execution") == QStringLiteral("laikeSidebar");
  QString content;
  DraftFiles attachments;
  ChatTurnOptions values;
  QString modelId;
  // A retry copies the failed turn's text, its shared file list, its model and its options, so it
  // compares equal to that turn below.
  if (options.retry) {
    content = pendingTurn->content;
    attachments = pendingTurn->attachments;
    modelId = pendingTurn->modelId;
    values = {.contextPreference = pendingTurn->contextPreference,
              .contextTokens = pendingTurn->contextTokens,
              .effort = pendingTurn->effort,
              .expert = pendingTurn->expert,
              .officialSkillDescription = pendingTurn->officialSkillDescription,
              .officialSkillId = pendingTurn->officialSkillId,
              .officialSkillName = pendingTurn->officialSkillName,
              .targetDeviceId = pendingTurn->targetDeviceId};
  } else {
    // Spoken text wins over a clarification answer, which wins over the trimmed composer text.
    content = options.spoken ? *options.spoken : options.clarification ? *options.clarification : input.text.trimmed();
    // The Laike sidebar skill sent with no text gets the default request in its place.
    if (laikeSkill && content.isEmpty()) content = kLaikeDefaultContent;
    // A composer send carries a list of its own, so that it never counts as the same list as a
    // failed turn's (spoken and clarification texts share the one empty list).
    attachments = composerSend ? std::make_shared<const std::vector<DraftFile>>(
                                     input.files ? *input.files : std::vector<DraftFile>{})
                               : noDraftFiles();
    modelId = input.selectedModel;
    values.effort = input.effort;
    values.contextPreference = input.contextPreference;
    // The context sent is the preference capped at the model's limit. Example: a preference of
    // 200000 on a model limited to 128000 sends 128000.
    values.contextTokens = std::min(input.contextPreference, input.modelContextLimit);
    if (skill) {
      values.officialSkillId = jsonText(*skill, "id");
      values.officialSkillName = jsonText(*skill, "name");
      values.officialSkillDescription = jsonText(*skill, "description");
    }
    values.expert = input.expert;
    // The target device is chosen on touch platforms only; a desktop client carries tasks out itself.
  }

  // With no skills registry, skillsMissing logs once and answers false, so any official skill is
  // refused with the notice and nothing is sent.
  if (values.officialSkillId && !(skills_ ? skills_->isSkillEnabled(*values.officialSkillId) : skillsMissing())) {
    state_.showNotice(QStringLiteral("请先安装并启用此技能"));
    co_return;
  }

  auto expertIdOf = [](const std::optional<Json>& expert) {
    return expert ? jsonText(*expert, "id").value_or(QString()) : QString();
  };
  // sameTurn holds when the pending turn failed and this send matches it field by field. Files
  // compare by list identity rather than content, and experts compare by id only.
  const bool sameTurn = pendingTurn && pendingTurn->failure && content == pendingTurn->content &&
                        mediaChoice == pendingTurn->mediaChoice && attachments == pendingTurn->attachments &&
                        modelId == pendingTurn->modelId && values.contextTokens == pendingTurn->contextTokens &&
                        values.effort == pendingTurn->effort && values.officialSkillId == pendingTurn->officialSkillId &&
                        expertIdOf(values.expert) == pendingTurn->expertId() &&
                        values.targetDeviceId == pendingTurn->targetDeviceId;
  // Resumable only when the failed turn already received its final message; the new turn then
  // picks up after the stream.
  const bool resumable = sameTurn && pendingTurn->finalMessage.has_value();
  // A repeat keeps the failed turn's key, unless that failure asked for a new key and there is no
  // final message to resume. Any other send takes a fresh key from turnKeySource_.
  const QString turnKey = sameTurn && !(pendingTurn->retryWithNewKey && !resumable) ? pendingTurn->turnKey : turnKeySource_();

  auto turn = std::make_shared<ChatTurn>(conversationId, turnKey, content, attachments, modelId, std::move(values));
  turn->mediaChoice = mediaChoice;
  // A repeat keeps the project root, the browser choice and the reply shown so far. deliverMessage
  // holds that reply as heldReply, so the replayed deltas do not shorten it.
  if (sameTurn) {
    turn->projectRoot = pendingTurn->projectRoot;
    turn->sidebarBrowser = pendingTurn->sidebarBrowser;
    turn->reply = pendingTurn->reply;
  } else {
    turn->projectRoot = state_.projectRootFor(conversationId);
    // No task sandbox is ever started here, so the sandbox never rules the browser out.
    turn->sidebarBrowser = laikeSkill || requestsSidebarBrowser(content, screen_.rightPaneOpen);
  }
  // Agent options are taken from the state, which consumes them, only for a new send that is not a
  // repeat. A retry or a repeat always has a pending turn, and carries that turn's options.
  turn->agentOptions = !options.retry && !sameTurn ? state_.takeAgentOptions(conversationId)
                       : pendingTurn                ? pendingTurn->agentOptions
                                                    : std::nullopt;
  // A resumable repeat also inherits the final message, work log and activity, so delivery skips
  // straight past the stream.
  if (resumable) {
    turn->finalMessage = pendingTurn->finalMessage;
    turn->workLog = pendingTurn->workLog;
    turn->activity = pendingTurn->activity;
  }

  // One state change before any wait, so that a second send at once queues behind this turn.
  const bool queueing = pendingTurn && !pendingTurn->failure;
  // A running visible turn takes the new one into its queue; the new turn becomes active only when
  // deliverNext delivers it.
  if (queueing) {
    pendingTurn->queued.push_back(turn);
  } else {
    // A failed pending turn is replaced: its queue moves to the new turn and it leaves the active
    // list.
    if (pendingTurn) {
      turn->queued = std::move(pendingTurn->queued);
      pendingTurn->queued.clear();
      removeActive(pendingTurn);
      // Another message after a failed one: the failed message reached the service and stays
      // in view where it was, not only until the service's rows are next loaded.
      if (pendingTurn->failure && !sameTurn) {
        std::vector<Json> rows = state_.history().messages();
        Json row = localUserRow(*pendingTurn);
        row[kStandInTurn] = utf8(pendingTurn->turnKey);
        rows.push_back(std::move(row));
        state_.history().replaceMessages(std::move(rows));
      }
    }
    activeTurns_.push_back(turn);
  }
  state_.turnSent(conversationId);
  ComposerDrafts& drafts = state_.composer().drafts();
  // A retry moves the draft's request marker from the old key to the new one, but only while the
  // stored draft still belongs to the failed turn. settleDraft later clears the draft by matching
  // this marker.
  if (options.retry) {
    const DraftValue draft = drafts.readDraft(conversationId);
    if (draft && jsonText(*draft, "request") == pendingTurn->turnKey) {
      Json moved = *draft;
      moved["request"] = utf8(turnKey);
      turn->draft = std::make_shared<const Json>(std::move(moved));
      drafts.storeDraft(conversationId, turn->draft);
    }
  } else if (composerSend) {
    Json draft = state_.composer().snapshot().value_or(Json{{"text", ""}});
    draft["request"] = utf8(turnKey);
    turn->draft = std::make_shared<const Json>(std::move(draft));
    drafts.storeDraft(conversationId, turn->draft);
    state_.clearComposerAfterSend(conversationId);
  }
  emit changed();
  emit state_.scrollToLatestRequested(true);
  // The composer takes the focus back after the next frame, so the user can type on; not after a
  // retry or an answered clarification, not once a model choice is asked on the turn, and only
  // while the chat is what the user looks at: its section, no voice call, no page above it.
  if (!options.retry && !options.clarification) {
    // The turn is held weakly, so a turn that ended before the next event-loop pass is not kept
    // alive, and the callback does nothing.
    QTimer::singleShot(0, this, [this, weak = std::weak_ptr<ChatTurn>(turn)] {
      const TurnHandle held = weak.lock();
      if (!held || held->modelChoice || !isShown()) return;
      if (state_.navigation().section() != WorkspaceSection::Chat || screen_.hasVoiceCall() || !screen_.isTopPage()) return;
      if (composerMayTakeFocus(held->conversationId)) emit state_.composerFocusRequested(true);
    });
  }

  // Only a send that was not queued awaits its delivery. A queued turn is forwarded at once when
  // the running stream already accepts inputs. Otherwise it waits for steering_ready or for
  // deliverNext.
  if (!queueing) {
    co_await deliverMessage(turn);
  } else if (pendingTurn->acceptsStreamInputs) {
    forwardStreamInput(pendingTurn, turn);
  }
}

// Runs after a turn ends without failure or is stopped. The queued turns the service did not
// already fold into that turn become a new chain: the first is delivered and the rest are queued
// on it. Nothing happens while the window is hidden or there is no token.
void TurnEngine::deliverNext(const TurnHandle& finished) {
  if (!isShown() || api_.token().isEmpty() || finished->queued.empty()) return;
  std::vector<TurnHandle> rest;
  for (TurnHandle& queuedTurn : finished->queued) {
    // The service answered incorporated inputs inside the finished turn.
    if (!queuedTurn->incorporated) rest.push_back(std::move(queuedTurn));
  }
  finished->queued.clear();
  if (rest.empty()) return;
  TurnHandle next = rest.front();
  // The queued turn moves into the finished turn's conversation, which matters when the finished
  // turn created that conversation during its own delivery.
  next->conversationId = finished->conversationId;
  // The project root is the turn's own, else the finished turn's, else the root stored for the
  // conversation.
  if (!next->projectRoot) {
    next->projectRoot = finished->projectRoot ? finished->projectRoot : state_.projectRootFor(next->conversationId);
  }
  next->queued.assign(std::make_move_iterator(rest.begin() + 1), std::make_move_iterator(rest.end()));
  // Its elapsed time counts from this delivery, not from when it was queued.
  next->elapsed.restart();
  activeTurns_.push_back(next);
  emit changed();
  startDetached(deliverMessage(next), QStringLiteral("queued turn"));
}

// ---- steering ----

void TurnEngine::forwardStreamInput(const TurnHandle& running, const TurnHandle& input) {
  if (!input->mediaChoice.empty()) return;  // it waits for a delivery of its own
  // Steer requests run one after another on the running turn's chain. The running turn is held
  // weakly, so a step whose turn is gone by the time it runs does nothing.
  running->steeringChain->append(
      [engine = QPointer<TurnEngine>(this), running = std::weak_ptr<ChatTurn>(running), input]() -> QCoro::Task<> {
        TurnHandle held = running.lock();
        if (!held) return []() -> QCoro::Task<> { co_return; }();
        return steer(engine, held, input);
      });
}

// Posts a queued input to the running stream's steer endpoint, but only while the stream accepts
// inputs and the running turn is active and not cancelled.
QCoro::Task<> TurnEngine::steer(QPointer<TurnEngine> engine, TurnHandle running, TurnHandle input) {
  if (!engine || !running->acceptsStreamInputs || running->cancelToken.isCancelled() || !engine->isActive(running)) {
    co_return;
  }
  // The input is sent only if it lies in the unbroken run of queued turns at the front that match
  // the running turn's task. The first turn that does not match ends the search. Example: with the
  // queue [A matching, B not, C matching], A is steered and C waits for a delivery of its own.
  bool inMatchingRun = false;
  for (const TurnHandle& queuedTurn : running->queued) {
    if (!queuedTurn->matchesTask(*running)) break;
    if (queuedTurn == input) {
      inMatchingRun = true;
      break;
    }
  }
  if (!inMatchingRun) co_return;
  Json body{{"input_key", utf8(input->turnKey)}, {"content", utf8(input->content)}};
  if (input->attachments && !input->attachments->empty()) {
    Json files = Json::array();
    for (const DraftFile& file : *input->attachments) files.push_back(file.toJson());
    body["attachments"] = std::move(files);
  }
  const QString path = conversationPath(running->conversationId) +
                       QStringLiteral("/messages/stream/") + running->turnKey + QStringLiteral("/steer");
  // The request shares the running turn's cancel token, so stopping the turn cancels a steer in
  // flight.
  RequestOptions request{.method = QStringLiteral("POST"), .data = std::move(body), .cancelToken = running->cancelToken};
  try {
    co_await engine->api_.request(path, std::move(request));
  } catch (const ApiFailure&) {
    // The input stays queued; unless the final message lists it, it is delivered on its own.
  }
}

// ---- the stream ----

void TurnEngine::repaintIfCurrent(const TurnHandle& turn, bool coalesce) {
  // One notification per change: the visible turn's repaint tells the window, or `changed` does.
  if (isCurrent(turn)) {
    refreshVisibleTurn(turn, coalesce);
  } else {
    emit changed();
  }
}

// Gathers the switches the stream body depends on. MCP follows its preference, the Laike connector
// follows the turn, and the configured MCP server names and the skills registry's lists go along.
StreamBodyContext TurnEngine::bodyContext(const ChatTurn& turn) const {
  StreamBodyContext context;
  context.mcpEnabled = isMcpEnabled(api_.preference(kMcpEnabledPreference));
  const std::optional<Json> localSkills = api_.preference(QStringLiteral("skill-使用本地技能"));
  // Local skills are off only for an explicit boolean false; a missing or non-boolean preference
  // counts as on.
  context.localSkillsEnabled = !(localSkills && localSkills->is_boolean() && !localSkills->get<bool>());
  // Without a connector the support is not claimed: the service would wait for results.
  context.laikeEnabled = laikeEnabled(turn);
  // The configured servers' names, read from the one configuration every reader shares.
  const QStringList connectors = mcpServerDisplayNames(api_.preference(kMcpServersPreference));
  context.localConnectors.assign(connectors.begin(), connectors.end());
  // Without a skills registry, both skill lists stay empty and the once-only log line is written.
  if (skills_) {
    context.localSkills = skills_->localSkills();
    context.disabledOfficialSkills = skills_->disabledOfficialSkills();
  } else {
    skillsMissing();
  }
  return context;
}

// Builds the JSON body of a stream request. Local connectors and local skills are sent only by a
// desktop client acting by itself (no target device) with their switches on.
Json TurnEngine::streamBody(const ChatTurn& turn, const StreamBodyContext& context) {
  Json body = Json::object();
  const bool hasTarget = turn.targetDeviceId.has_value();
  body["model_id"] = utf8(turn.modelId);
  if (context.laikeEnabled) {
    body["supports_laike_connector"] = true;
    body["supports_laike_results"] = true;
  }
  if (kIsDesktopClient && !hasTarget && context.mcpEnabled) {
    Json names = Json::array();
    for (const QString& name : context.localConnectors) names.push_back(utf8(name));
    body["local_connectors"] = std::move(names);
  }
  // Agent options travel only without an official skill, and only from a desktop client or toward
  // a target device.
  if (turn.agentOptions && !turn.officialSkillId && (kIsDesktopClient || hasTarget)) {
    body["agent_options"] = *turn.agentOptions;
  }
  if (kIsDesktopClient && !hasTarget && context.localSkillsEnabled) body["local_skills"] = context.localSkills;
  if (const QString expertId = turn.expertId(); !expertId.isEmpty()) body["expert_id"] = utf8(expertId);
  // Without an official skill, the platform name and the list of disabled official skills go
  // along; the list may be empty.
  if (!turn.officialSkillId) {
    body["skill_platform"] = utf8(clientPlatformName());
    Json disabled = Json::array();
    for (const QString& id : context.disabledOfficialSkills) disabled.push_back(utf8(id));
    body["disabled_official_skills"] = std::move(disabled);
  }
  if (turn.contextTokens) body["context_tokens"] = *turn.contextTokens;
  if (turn.effort) body["reasoning_effort"] = utf8(*turn.effort);
  body["content"] = utf8(turn.content);
  if (turn.officialSkillId) body["official_skill_id"] = utf8(*turn.officialSkillId);
  if (hasTarget) {
    body["target_device_id"] = utf8(*turn.targetDeviceId);
    body["desktop_tools"] = true;
    body["skills"] = true;
    body["named_apps"] = true;
  }
  // desktop_tools, named_apps and skills are set for a target device and also by a desktop client;
  // when both apply they are written twice with the same value.
  if (kIsDesktopClient) body["desktop_tools"] = true;
  if (turn.sidebarBrowser) body["sidebar_browser"] = true;
  if (kIsDesktopClient) {
    body["list_directory"] = true;
    body["named_apps"] = true;
    body["skills"] = true;
    // A desktop client always sends exactly one of project_root or auto_project.
    if (turn.projectRoot) {
      body["project_root"] = utf8(*turn.projectRoot);
    } else {
      body["auto_project"] = true;
    }
  }
  if (turn.attachments && !turn.attachments->empty()) {
    Json files = Json::array();
    for (const DraftFile& file : *turn.attachments) files.push_back(file.toJson());
    body["attachments"] = std::move(files);
  }
  return body;
}

// Builds the interactive stream path, which always claims music and video support. The media
// intent comes from the composer's kind: video, audio, or image for anything else. After a model
// choice, the model and every media setting are appended as escaped query pairs.
QString TurnEngine::streamPath(const ChatTurn& turn, const std::optional<QString>& chosenModel) {
  QString path = conversationPath(turn.conversationId) +
                 QStringLiteral("/messages/stream/interactive?supportsMusic=true&supportsVideo=true");
  const auto kind = turn.mediaChoice.find(QStringLiteral("kind"));
  if (kind != turn.mediaChoice.end()) {
    const QString intent = kind->second == QStringLiteral("视频")   ? QStringLiteral("video")
                           : kind->second == QStringLiteral("音频") ? QStringLiteral("audio")
                                                                    : QStringLiteral("image");
    path += QStringLiteral("&mediaIntent=") + intent;
  }
  if (chosenModel) {
    // The image label sends imageModel and every other media label sends mediaModel. Example: a
    // video choice of model m adds &mediaModel=m followed by each setting as name=value, such as
    // &duration=10.
    path += (turn.mediaLabel == QStringLiteral("图片") ? QStringLiteral("&imageModel=") : QStringLiteral("&mediaModel=")) +
            pathSegment(*chosenModel);
    for (const auto& [name, value] : turn.mediaSettings) path += QLatin1Char('&') + pathSegment(name) + QLatin1Char('=') + pathSegment(value);
  }
  return path;
}

// Applies one stream event to the turn and the delivery, and returns true when there is something
// to repaint. Events without a type, and unknown types, return false. laike_read events are
// handled by streamReply before this is called.
bool TurnEngine::handleEvent(const TurnHandle& turn, const Json& event, Delivery& delivery) {
  const std::optional<QString> type = jsonText(event, "type");
  if (!type) return false;
  if (*type == QStringLiteral("steering_ready")) {
    // A repeated steering_ready changes nothing but still asks for a repaint.
    if (turn->acceptsStreamInputs) return true;
    turn->acceptsStreamInputs = true;
    // Every input queued so far is forwarded in queue order; inputs sent later are forwarded from
    // sendMessage.
    const std::vector<TurnHandle> inputs = turn->queued;
    for (const TurnHandle& input : inputs) forwardStreamInput(turn, input);
  } else if (*type == QStringLiteral("choose_image_model") || *type == QStringLiteral("choose_music_model") ||
             *type == QStringLiteral("choose_video_model")) {
    // The event type fixes the media label, which in turn decides the model query parameter, the
    // default settings and the status texts.
    turn->mediaLabel = *type == QStringLiteral("choose_image_model")   ? QStringLiteral("图片")
                       : *type == QStringLiteral("choose_music_model") ? QStringLiteral("音乐")
                                                                       : QStringLiteral("视频");
    turn->imageOptions.clear();
    if (const auto models = event.find("models"); models != event.end() && models->is_array()) {
      for (const Json& model : *models) {
        if (model.is_object()) turn->imageOptions.push_back(model);
      }
    }
    const auto ratios = event.find("ratio_field");
    turn->imageRatios = ratios != event.end() ? textList(*ratios) : std::vector<QString>{};
    // An empty or missing ratio list falls back to defaultMediaRatios, and an empty count list to
    // just "1".
    if (turn->imageRatios.empty()) turn->imageRatios = defaultMediaRatios();
    const auto counts = event.find("count_field");
    turn->mediaCounts = counts != event.end() ? textList(*counts) : std::vector<QString>{};
    if (turn->mediaCounts.empty()) turn->mediaCounts = {QStringLiteral("1")};
    const auto defaults = event.find("defaults");
    // Settings start from the hints in the message. The count is then the service's
    // count_field.default_value (1 without one). applyMediaRequest finally folds in the composer's
    // media choice within the offered counts and ratios.
    MediaChoice settings = initialMediaSettings(turn->mediaLabel, turn->content, turn->imageRatios,
                                                defaults != event.end() ? *defaults : Json::object());
    std::optional<QString> count;
    if (counts != event.end() && counts->is_object()) {
      if (const auto value = counts->find("default_value"); value != counts->end()) count = mediaPriceText(*value);
    }
    settings[QStringLiteral("count")] = count.value_or(QStringLiteral("1"));
    turn->mediaSettings = applyMediaRequest(turn->mediaLabel, std::move(settings), turn->mediaChoice,
                                            turn->mediaCounts, turn->imageRatios);
    // choiceSeen makes streamReply ask for a model once this stream ends and then stream again.
    delivery.choiceSeen = true;
  } else if (*type == QStringLiteral("status")) {
    static const std::map<QString, QString> phases = {
        {QStringLiteral("reasoning"), QStringLiteral("正在思考")},
        {QStringLiteral("music_generation"), QStringLiteral("正在生成音乐…")},
        {QStringLiteral("video_generation"), QStringLiteral("正在生成视频…")},
        {QStringLiteral("image_generation"), QStringLiteral("正在生成图片…")},
        {QStringLiteral("skill"), QStringLiteral("正在调用技能…")},
        {QStringLiteral("skill_processing"), QStringLiteral("技能处理中，正在查询结果…")},
    };
    // An unknown or missing phase leaves the previous status in place.
    const auto phase = phases.find(jsonText(event, "phase").value_or(QString()));
    if (phase != phases.end()) turn->status = phase->second;
  } else if (*type == QStringLiteral("activity")) {
    const auto activity = event.find("event");
    if (activity != event.end() && activity->is_object()) turn->activity.push_back(*activity);
  } else if (*type == QStringLiteral("delta")) {
    const QString content = jsonText(event, "content").value_or(QString());
    // A retry that replays the reply it already shows must not shorten it while it catches up.
    if (delivery.diverged) {
      turn->reply += content;
    } else {
      delivery.buffer += content;
      if (!delivery.heldReply.startsWith(delivery.buffer)) {
        turn->reply = std::exchange(delivery.buffer, QString());
        delivery.diverged = true;
      }
    }
    // The count covers the graphemes of every delta, replayed ones included.
    delivery.characters += perceivedCharacters(content);
    turn->status = QStringLiteral("正在回复 · 已输出 ") + QString::number(delivery.characters) + QStringLiteral(" 字");
  } else if (*type == QStringLiteral("done")) {
    const auto message = event.find("message");
    // A done event without a message still ends the delivery.
    handleFinalMessage(turn, message != event.end() ? *message : Json(), delivery);
  } else {
    return false;
  }
  return true;
}

// Ends the stream for the turn: marks the delivery done, stops generating and steering, then reads
// the optional parts of the final message. A message that is not an object stops after the first
// part.
void TurnEngine::handleFinalMessage(const TurnHandle& turn, const Json& message, Delivery& delivery) {
  state_.conversations().touchConversation(turn->conversationId, utcNow());
  delivery.done = true;
  turn->generating = false;
  turn->status.reset();
  turn->acceptsStreamInputs = false;
  if (!message.is_object()) return;
  // Queued inputs whose keys the service lists were answered inside this turn: deliverNext skips
  // them, and settleDraft treats their draft as answered.
  if (const auto keys = message.find("steering_keys"); keys != message.end() && keys->is_array()) {
    for (const TurnHandle& input : turn->queued) {
      for (const Json& key : *keys) {
        if (key.is_string() && jsonText(key) == input->turnKey) input->incorporated = true;
      }
    }
  }
  // The same ids and video rule as the message's media cards.
  const std::vector<QString> mediaIds = generatedMediaIds(message);
  if (!mediaIds.empty()) {
    watchMediaJobs(turn->conversationId, mediaIds, generatedMediaIsVideo(message));
    delivery.namedMedia = true;
  }
  // When present, the final activity list replaces whatever the stream built.
  if (const auto events = message.find("activity_events"); events != message.end() && events->is_array()) {
    turn->activity.clear();
    for (const Json& entry : *events) {
      if (entry.is_object()) turn->activity.push_back(entry);
    }
  }
  const auto action = message.find("desktop_action");
  delivery.hasDesktopAction = action != message.end() && action->is_object();
  if (delivery.hasDesktopAction) delivery.desktopMessage = message;
  // The target device carries the action out; this window only watches for its result.
  delivery.remoteTask = delivery.hasDesktopAction && turn->targetDeviceId.has_value();
  if (const auto content = jsonText(message, "content")) {
    delivery.finalContent = *content;
    // The final content replaces the streamed reply only when there is no desktop action and the
    // content is non-empty.
    if (!delivery.hasDesktopAction && !content->isEmpty()) turn->reply = *content;
  }
  const std::optional<QString> messageId = jsonText(message, "id");
  const auto connector = message.find("laike_connector");
  // A report is recorded only with Laike on, a message id, and a connector object holding a
  // periods array. Non-string periods are dropped, and a missing report stays null.
  if (delivery.laikeEnabled && messageId && connector != message.end() && connector->is_object()) {
    const auto periods = connector->find("periods");
    if (periods != connector->end() && periods->is_array()) {
      Delivery::LaikeReport request{.messageId = *messageId};
      for (const Json& period : *periods) {
        if (period.is_string()) request.periods.push_back(jsonText(period));
      }
      const auto report = connector->find("report");
      if (report != connector->end()) request.report = *report;
      delivery.laikeReport = std::move(request);
    }
  }
  // A project action keeps the final message on the turn, which makes a repeat after a failure
  // resumable. The reply is cleared when it merely repeats the final content.
  if (delivery.hasDesktopAction && jsonText(*action, "kind") == QStringLiteral("project")) {
    turn->finalMessage = message;
    if (turn->reply == delivery.finalContent) turn->reply.clear();
  }
}

// ---- delivery ----

bool TurnEngine::stopped(const ChatTurn& turn) const {
  // True when the window is hidden or the turn is cancelled; the engine's own destruction is
  // checked separately through StillCurrent.
  return !isShown() || turn.cancelToken.isCancelled();
}

QCoro::Task<> TurnEngine::deliverMessage(TurnHandle turn) {
  StillCurrent alive(this);
  Delivery delivery;
  // A resumed turn that already holds its final message starts done. The stream loop is then
  // skipped, and the report read and the desktop action run again.
  delivery.done = turn->finalMessage.has_value();
  // heldReply is what delta replays are compared against; it is empty for a fresh turn.
  delivery.heldReply = turn->reply;
  delivery.laikeEnabled = laikeEnabled(*turn);
  // Zero shows the upload starting before the first progress callback arrives.
  if (!turn->attachments->empty()) {
    turn->uploadPercent = 0;
    emit changed();
  }

  // Each step answers whether the delivery goes on; a cancelled turn or a closed window ends it
  // quietly, and a destroyed engine ends it at once.
  try {
    // creating holds when the turn had no real conversation yet: an empty id, or a creating-
    // placeholder from detachNewConversationTurn. A real id after createConversation is remembered
    // for abandonUnanswered.
    const bool creating = turn->conversationId.isEmpty() || turn->conversationId.startsWith(QLatin1String("creating-"));
    bool goesOn = co_await createConversation(turn);
    if (alive && creating && !turn->conversationId.isEmpty() && !turn->conversationId.startsWith(QLatin1String("creating-"))) {
      delivery.createdConversation = turn->conversationId;
    }
    if (goesOn && alive) goesOn = co_await retitleFromMessage(turn);
    if (goesOn && alive) {
      if (delivery.laikeEnabled) startLaikeReads(turn, delivery);
      goesOn = co_await streamReply(turn, delivery);
    }
    // The reads poll is told to stop as soon as streaming is over, whatever the outcome.
    if (alive && delivery.laikeReads) delivery.laikeReads->done = true;
    // Each later step needs the final message and a turn that was not stopped; a step answering
    // false skips the rest.
    if (goesOn && alive && delivery.done && !stopped(*turn)) goesOn = co_await readFinalLaikeReport(turn, delivery);
    if (goesOn && alive && delivery.done && !stopped(*turn)) goesOn = co_await runDesktopAction(turn, delivery);
    if (goesOn && alive && delivery.done && !stopped(*turn)) co_await finishReply(turn, delivery);
  } catch (const ApiFailure& failure) {
    if (alive && !stopped(*turn)) {
      // A rejected sign-in first hands back a new conversation the service never answered, then
      // recordFailure signs out.
      if (failure.unauthorized()) abandonUnanswered(delivery);
      recordFailure(turn, failure);
    }
  } catch (const LocalFailure& failure) {
    // A LocalFailure shows its own message; any other exception shows the generic send failure.
    if (alive && !stopped(*turn)) turn->failure = failure.message();
  } catch (const std::exception&) {
    if (alive && !stopped(*turn)) turn->failure = kSendFailed;
  }
  // A destroyed engine skips endDelivery; otherwise it runs on every path, whether success,
  // failure or stop.
  if (!alive) co_return;
  endDelivery(turn, delivery);
}

// Gives a turn that has only an empty or placeholder id its conversation, then applies the new
// task's choices to it: full access, the project folder preference and the group. Returns false as
// soon as the turn stops during any request.
QCoro::Task<bool> TurnEngine::createConversation(TurnHandle turn) {
  if (!turn->conversationId.isEmpty() && !turn->conversationId.startsWith(QLatin1String("creating-"))) co_return true;
  StillCurrent alive(this);
  // The group chosen for the new task, taken before the created conversation clears the choice.
  const std::optional<QString> group = state_.groups().draftGroup();
  // The destination is captured before the first wait, so the group join goes to the account the
  // task was started on.
  const QString destination = state_.destination;
  const QString title = titleFromMessage(*turn);
  RequestOptions create{.method = QStringLiteral("POST"), .data = Json{{"title", utf8(title)}},
                        .cancelToken = turn->cancelToken};
  const Json record = co_await api_.request(QStringLiteral("/api/v1/conversations"), std::move(create));
  if (!alive || stopped(*turn)) co_return false;
  const std::optional<QString> id = jsonText(record, "id");
  if (!id || id->isEmpty()) throw ResponseFormatError("a created conversation needs an id");
  // visible is read before the id changes, while pending() still matches the turn under its old
  // id.
  const bool visible = isCurrent(turn);
  // Full access chosen for the new task belongs to the conversation it becomes.
  const bool grantFullAccess = visible && state_.newTaskFullAccess;
  turn->conversationId = *id;
  // The draft moves from the new-task slot to the created conversation. A visible turn takes what
  // the slot holds now, including any typing since the send; a hidden turn takes its own draft.
  // The slot is emptied when the turn was visible or when the slot still holds exactly this turn's
  // draft.
  if (turn->draft) {
    ComposerDrafts& drafts = state_.composer().drafts();
    const DraftValue newConversationDraft = drafts.readDraft(QString());
    drafts.storeDraft(*id, visible ? newConversationDraft : turn->draft);
    if (visible || newConversationDraft == turn->draft) drafts.storeDraft(QString(), DraftValue());
  }
  state_.conversationCreated({.id = *id,
                              .title = jsonText(record, "title").value_or(title),
                              .createdAt = turn->createdAt.toUTC().toString(Qt::ISODateWithMs),
                              .wasVisible = visible,
                              .modelId = turn->modelId,
                              .contextPreference = turn->contextPreference,
                              .projectRoot = turn->projectRoot});
  emit changed();
  // Each follow-up request rechecks the engine and the turn, because a stop can arrive in between
  // even though the conversation already exists.
  if (grantFullAccess) {
    co_await api_.setChatAccess(state_.userId, *id, true);
    if (!alive || stopped(*turn)) co_return false;
    emit changed();
  }
  if (turn->projectRoot) {
    co_await api_.setPreference(QStringLiteral("projectDir-") + *id, Json(utf8(*turn->projectRoot)));
    if (!alive || stopped(*turn)) co_return false;
  }
  if (group) {
    co_await state_.groups().joinCreatedConversation(*id, *group, destination);
    if (!alive || stopped(*turn)) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> TurnEngine::retitleFromMessage(TurnHandle turn) {
  // Only a conversation still titled automatically takes its title from this message.
  if (!state_.conversations().hasProvisionalTitle(turn->conversationId)) co_return true;
  StillCurrent alive(this);
  const QString id = turn->conversationId;
  const QString title = titleFromMessage(*turn);
  RequestOptions rename{.method = QStringLiteral("PATCH"), .data = Json{{"title", utf8(title)}},
                        .cancelToken = turn->cancelToken};
  const QString path = conversationPath(id) + QStringLiteral("/title");
  const Json renamed = co_await api_.request(path, std::move(rename));
  Q_UNUSED(renamed);
  // The provisional flag is dropped even for a turn stopped during the rename, since the request
  // itself succeeded. Only the local title change waits for a live turn.
  if (alive) state_.conversations().forgetProvisionalTitle(id);
  if (!alive || stopped(*turn)) co_return false;
  state_.conversations().retitle(id, title);
  emit changed();
  co_return true;
}

// Streams events until the final message arrives. When a stream offers a media model choice, the
// user is asked after that stream ends, and the same body is streamed again with the chosen model.
// Dismissing the choice ends the turn without failure. Returns false when stopped or dismissed,
// and throws kInterrupted when a stream closes with neither a final message nor a choice.
QCoro::Task<bool> TurnEngine::streamReply(TurnHandle turn, Delivery& delivery) {
  StillCurrent alive(this);
  const auto gone = [&] { return !alive || stopped(*turn); };
  const Json body = streamBody(*turn, bodyContext(*turn));
  std::optional<QString> chosenModel;
  bool endedEarly = false;
  while (!delivery.done && !endedEarly) {
    delivery.choiceSeen = false;
    // Every stream request of the turn reuses the turn key as its request key.
    StreamOptions stream{.cancelToken = turn->cancelToken, .data = body, .requestKey = turn->turnKey};
    if (!turn->attachments->empty()) {
      stream.onSendProgress = [engine = QPointer<TurnEngine>(this), weak = std::weak_ptr<ChatTurn>(turn)](
                                  qint64 sent, qint64 total) {
        const TurnHandle held = weak.lock();
        if (!engine || !held || total <= 0 || !engine->isShown() || held->cancelToken.isCancelled()) {
          return;
        }
        // While bytes remain, the percent is capped at 99, so 100 never shows before the upload
        // ends; once every byte is sent the percent is cleared. Example: 512 of 1024 bytes gives
        // 50, and 1023 of 1024 gives 99.
        const std::optional<int> percent =
            sent < total ? std::optional<int>(static_cast<int>(std::clamp<qint64>(sent * 100 / total, 0, 99)))
                         : std::nullopt;
        // An unchanged percent causes no repaint.
        if (percent == held->uploadPercent) return;
        held->uploadPercent = percent;
        if (engine->isCurrent(held)) engine->refreshVisibleTurn(held);
      };
    }
    auto events = api_.requestStream(streamPath(*turn, chosenModel), std::move(stream));
    QCORO_FOREACH(const Json& event, events) {
      if (gone()) {
        endedEarly = true;
        break;
      }
      // The first event of any kind ends the upload display and marks a newly created conversation
      // as answered.
      turn->uploadPercent.reset();
      delivery.answered = true;
      // A read request is answered in full before the next event is read.
      if (delivery.laikeReads && jsonText(event, "type") == QStringLiteral("laike_read")) {
        auto read = handleLaikeRead(this, turn, delivery.laikeReads, event);
        // The awaited read can outlast the engine, so the engine is checked again before the next
        // event.
        co_await std::move(read);
        if (!alive) co_return false;
        continue;
      }
      if (handleEvent(turn, event, delivery)) {
        // A delta asks for a coalesced repaint through visibleReplyGrew; every other event
        // repaints the whole turn.
        repaintIfCurrent(turn, jsonText(event, "type") == QStringLiteral("delta"));
      }
    }
    // Without a choice this stream was the last one; the loop ends whether or not a final message
    // came.
    if (endedEarly || !delivery.choiceSeen) break;
    if (gone()) {
      endedEarly = true;
      break;
    }
    chosenModel = co_await askMediaModel(turn);
    if (gone()) co_return false;
    if (!chosenModel) {
      // Dismissed: the text and files go back to the user and the turn ends without failure.
      state_.returnToComposer(turn->conversationId, turn->content, turn->attachments, isCurrent(turn));
      endedEarly = true;
    }
  }
  // kInterrupted is thrown only when the stream closed by itself, before done and without a
  // choice, for a turn still running.
  if (!endedEarly && !delivery.done && !gone()) throw ApiFailure(kInterrupted);
  co_return !endedEarly;
}

QCoro::Task<std::optional<QString>> TurnEngine::askMediaModel(TurnHandle turn) {
  // The media model choice is asked once the stream has ended.
  StillCurrent alive(this);
  // The turn holds the wait so that chooseMediaModel and stopReply can answer it; cancelling the
  // turn answers it with none.
  auto choice = std::make_shared<ModelChoiceWait>();
  turn->modelChoice = choice;
  turn->selectedModelId = preselectedMediaModel(turn->imageOptions);
  // The streamed text is cleared while the dialog is open, and only the visible turn takes focus
  // away from the composer.
  turn->reply.clear();
  turn->status = QStringLiteral("等待选择") + turn->mediaLabel + QStringLiteral("模型");
  const auto cancelled = turn->cancelToken.onCancel(this, [choice] { choice->complete(std::nullopt); });
  if (isCurrent(turn)) emit state_.composerFocusRequested(false);
  repaintIfCurrent(turn);
  const std::optional<QString> chosen = co_await choice->wait();
  // When the engine or the turn is gone, the wait and its status stay on the turn, and the
  // caller's gone check ends the delivery.
  if (!alive || stopped(*turn)) co_return chosen;
  disconnect(cancelled);
  turn->modelChoice.reset();
  // A chosen model shows a generating status; a dismissal clears the status.
  turn->status = chosen ? std::optional<QString>(QStringLiteral("正在生成") + turn->mediaLabel + QStringLiteral("…"))
                        : std::nullopt;
  emit changed();
  co_return chosen;
}

// Carries out the final message's desktop action in this window, unless there is none, the target
// device does it, or no handler is set. Returns whether the delivery goes on.
QCoro::Task<bool> TurnEngine::runDesktopAction(TurnHandle turn, const Delivery& delivery) {
  if (!delivery.hasDesktopAction || delivery.remoteTask || !desktopActions_) co_return true;
  // A service that answers a browser turn with another kind of work predates the browser steps.
  if (turn->sidebarBrowser) {
    const Json& action = delivery.desktopMessage.value("desktop_action", Json());
    if (!isSidebarBrowserTarget(jsonTextOrEmpty(action, "target"))) {
      throw ApiFailure(QStringLiteral("当前服务尚未启用侧栏浏览器后台操作，请更新服务后重试"));
    }
  }
  StillCurrent alive(this);
  // The action's questions and steps belong in front of its conversation: it waits to be shown
  // (a sidebar-browser turn works in the browser beside whatever is shown).
  if (!turn->sidebarBrowser) {
    auto shown = waitForChat(turn);
    const bool mayAct = co_await std::move(shown);
    if (!alive) co_return false;
    if (!mayAct || stopped(*turn)) co_return false;
  }
  // handlingDesktop is what canStop and stopReply check when they route a stop to the run's own
  // control.
  turn->handlingDesktop = true;
  emit changed();
  // A failure is held and rethrown only after the flag is cleared, so a failed action never leaves
  // the turn marked as handling. A destroyed engine drops the failure.
  std::exception_ptr failure;
  try {
    auto action = desktopActions_->handleDesktopAction(delivery.desktopMessage, turn);
    co_await std::move(action);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return false;
  turn->handlingDesktop = false;
  if (failure) std::rethrow_exception(failure);
  turn->status.reset();
  // A stop during the action ends the delivery before finishReply.
  co_return !stopped(*turn);
}

// Finishes a completed delivery. The visible turn loads the newer rows and keeps its sent files'
// bytes, a remote task is watched in the background, and a reply that completed normally is
// announced.
QCoro::Task<> TurnEngine::finishReply(TurnHandle turn, const Delivery& delivery) {
  StillCurrent alive(this);
  if (isCurrent(turn)) {
    // Only the visible turn loads rows; a turn that finished out of view leaves the history
    // untouched.
    std::vector<Json> rows = co_await newMessages(turn->conversationId);
    if (alive && isCurrent(turn)) {
      rememberSentFiles(*turn, rows);
      // The newer rows join what is shown: the earlier pages stay reachable.
      state_.history().replaceMessages(std::move(rows));
      emit changed();
    }
  }
  if (alive && delivery.remoteTask) {
    if (const std::optional<QString> messageId = jsonText(delivery.desktopMessage, "id")) {
      startDetached(watchRemoteDesktopTask(turn->conversationId, *messageId), QStringLiteral("remote task watch"));
    }
  }
  // A stopped run did not complete; a reply that started media is announced when they are made.
  const bool stoppedRun = turn->run && turn->run->isStopped();
  if (alive && isShown() && isActive(turn) && !turn->cancelToken.isCancelled() && !stoppedRun &&
      !delivery.remoteTask) {
    if (delivery.namedMedia) {
      startDetached(state_.refreshProfile(), QStringLiteral("profile refresh after a reply"));
    } else {
      // The notice text is the final content when there was no desktop action and that content is
      // not blank; otherwise it is the reply as shown.
      const bool useFinal = !delivery.hasDesktopAction && !delivery.finalContent.trimmed().isEmpty();
      turnCompleted(turn->conversationId, useFinal ? delivery.finalContent : turn->reply);
    }
  }
}

// Keeps the bytes of the turn's files in MediaLoads under the ids the service gave them. The reply
// row is found by the turn key, and the row just before it must be this turn's user message.
void TurnEngine::rememberSentFiles(const ChatTurn& turn, const std::vector<Json>& rows) {
  const std::vector<DraftFile>& files = *turn.attachments;
  if (files.empty()) return;
  const auto reply = std::find_if(rows.begin(), rows.end(), [&turn](const Json& row) {
    return jsonText(row, "request_id") == turn.turnKey;
  });
  // Nothing matches when there is no reply row, or when the reply is the first row and has nothing
  // before it.
  if (reply == rows.end() || reply == rows.begin()) return;
  // The user's row just before the reply is the one this turn sent only when it says so in every
  // respect: its files are then the bytes in hand, position by position.
  const Json& sent = *std::prev(reply);
  if (jsonText(sent, "role") != QLatin1String("user") || jsonText(sent, "content") != turn.content) return;
  const auto attachments = sent.find("attachments");
  if (attachments == sent.end() || !attachments->is_array() || attachments->size() != files.size()) return;
  MediaLoads& loads = MediaLoads::of(api_);
  for (std::size_t index = 0; index < files.size(); ++index) {
    const Json& attachment = (*attachments)[index];
    const DraftFile& file = files[index];
    const std::optional<QString> id = jsonText(attachment, "id");
    // Each position is checked on its own: a file whose id, name or size disagrees is skipped, and
    // the others still count.
    if (!id || jsonText(attachment, "name") != file.name || jsonInteger(attachment, "size") != file.bytes.size()) continue;
    loads.rememberAttachment(*id, file.bytes);
    // Files that chatVideoType recognises are also kept as sent videos with their type.
    if (const std::optional<QString> video = chatVideoType(file.name, jsonText(attachment, "media_type"))) {
      loads.rememberSentVideo(*id, *video, file.bytes);
    }
  }
}

void TurnEngine::abandonUnanswered(const Delivery& delivery) {
  // Runs only for a conversation this delivery created that the service never answered with an
  // event.
  if (!delivery.createdConversation || delivery.answered) return;
  // The sign-in was refused before the service answered the new conversation: its text goes
  // back to the new task (with the turn's marker, so it returns after the next sign-in), and the
  // empty conversation is removed once this account signs in again.
  const QString created = *delivery.createdConversation;
  ComposerDrafts& drafts = state_.composer().drafts();
  if (const DraftValue draft = drafts.readDraft(created)) {
    drafts.storeDraft(QString(), draft);
    drafts.storeDraft(created, DraftValue());
  }
  state_.abandonConversation(created);
}

// A rejected sign-in signs out instead of marking the turn. Any other failure keeps its message,
// code and whether a retry needs a new key, which sendMessage reads on the next send.
void TurnEngine::recordFailure(const TurnHandle& turn, const ApiFailure& failure) {
  if (failure.unauthorized()) {
    expireSession(failure.message());
    return;
  }
  turn->failure = failure.message();
  turn->failureCode = failure.code();
  turn->retryWithNewKey = failure.retryWithNewKey();
}

// Closes a delivery on every path. A failed turn stays active with its partial reply so it can be
// retried; a successful turn leaves the list and hands its queue to deliverNext.
void TurnEngine::endDelivery(const TurnHandle& turn, Delivery& delivery) {
  if (turn->failure) {
    // A run that failed part-way says what it already did on this computer and where it stopped.
    if (turn->run) {
      // The run may rewrite the reply to say where it stopped; without a rewrite the partial reply
      // stays.
      if (std::optional<QString> rewritten = turn->run->interruptionReply(turn->reply)) turn->reply = *rewritten;
    }
    turn->generating = false;
    turn->status.reset();
    turn->uploadPercent.reset();
    endRunningSteps(*turn);
  }
  // The Laike reads are marked done and their poll timer is destroyed.
  if (delivery.laikeReads) {
    delivery.laikeReads->done = true;
    delivery.laikeReads->poll.reset();
  }
  // The draft settles only after a final message, and only while the turn is still active in a
  // shown window.
  if (isShown() && delivery.done && isActive(turn)) settleDraft(turn);
  // Both flags are read before removal, which changes them.
  const bool wasActive = isActive(turn);
  const bool wasCurrent = isCurrent(turn);
  if (!turn->failure) removeActive(turn);
  emit changed();
  if (!turn->failure && wasActive) deliverNext(turn);
  if (wasCurrent) emit state_.scrollToLatestRequested(false);
}

// Clears the conversation's draft once the reply has answered it. The draft's request marker must
// be this turn's key, or the key of a queued input the service incorporated; a draft without a
// marker, or with another turn's marker, is left alone.
void TurnEngine::settleDraft(const TurnHandle& turn) {
  ComposerDrafts& drafts = state_.composer().drafts();
  const DraftValue draft = drafts.readDraft(turn->conversationId);
  if (!draft) return;
  const std::optional<QString> marker = jsonText(*draft, "request");
  if (!marker) return;
  bool answered = *marker == turn->turnKey;
  for (const TurnHandle& input : turn->queued) {
    if (input->incorporated && input->turnKey == *marker) answered = true;
  }
  if (!answered) return;
  // For the visible conversation, the composer saves itself as it stands instead of the draft
  // being cleared.
  if (isCurrent(turn)) {
    state_.composer().save();
    return;
  }
  // A hidden conversation keeps only its chosen expert with empty text; without an expert, its
  // draft is removed.
  const auto expert = draft->find("expert");
  if (expert != draft->end()) {
    drafts.storeDraft(turn->conversationId, Json{{"text", ""}, {"expert", *expert}});
  } else {
    drafts.storeDraft(turn->conversationId, DraftValue());
  }
}

// ---- the visible reply ----

void TurnEngine::refreshVisibleTurn(const TurnHandle& turn, bool coalesce) {
  // Only the visible turn in a shown window repaints: coalesce sends visibleReplyGrew for text
  // growth, otherwise visibleTurnChanged.
  if (!isShown() || pending() != turn) return;
  if (coalesce) {
    emit visibleReplyGrew();
  } else {
    emit visibleTurnChanged();
  }
}

void TurnEngine::chooseMediaModel(const TurnHandle& turn, std::optional<QString> modelId) {
  // Does nothing unless the turn is waiting for a choice; none counts as a dismissal.
  if (turn && turn->modelChoice) turn->modelChoice->complete(std::move(modelId));
}

// Stops the visible turn. A pending model choice is dismissed; a desktop run is stopped through
// controlTask when that accepts the stop. Otherwise a generating turn is cancelled, removed from
// the active list and written into the history as its user row plus a cancelled assistant row.
void TurnEngine::stopReply() {
  const TurnHandle turn = pending();
  if (!turn) return;
  if (turn->modelChoice) {
    turn->modelChoice->complete(std::nullopt);
    return;
  }
  // A project run is stopped through its own stop: it still tells the service and closes.
  if (turn->handlingDesktop && desktopActions_ && desktopActions_->controlTask(turn, QStringLiteral("stop"))) return;
  // A turn that is no longer generating is left as it is.
  if (!turn->generating) return;
  turn->cancelToken.cancel();
  if (turn->visibleWait) turn->visibleWait->complete();
  removeActive(turn);
  std::vector<Json> rows = state_.history().messages();
  rows.push_back(localUserRow(*turn));
  Json assistant{{"role", "assistant"}, {"content", utf8(turn->reply)},
                 {"cancelled_seconds", turn->elapsed.elapsed() / 1000}};
  if (turn->expert && turn->expert->is_object()) {
    const Json profile = turn->expert->value("profile", Json::object());
    assistant["expert"] = Json{{"name", profile.value("name", "")}, {"avatar", profile.value("avatar", "")}};
  }
  assistant["created_at"] = utf8(localIso(QDateTime::currentDateTime()));
  rows.push_back(std::move(assistant));
  state_.installHistory(std::move(rows));
  // The stopped turn left the active ones: the new rows and the turn list change together.
  emit changed();
  // The queued turns carry on after the stopped one.
  deliverNext(turn);
}

// Gives every active turn of the new conversation a creating- placeholder built from its key, so
// it no longer matches the empty visible id. createConversation and deliverMessage still treat the
// placeholder as uncreated.
void TurnEngine::detachNewConversationTurn() {
  for (const TurnHandle& turn : activeTurns_) {
    if (turn->conversationId.isEmpty()) turn->conversationId = QStringLiteral("creating-") + turn->turnKey;
  }
  emit changed();
}

// Cancels every turn, clears their queues, wakes their waits and empties the active list in one
// change.
void TurnEngine::cancelTurns() {
  for (const TurnHandle& turn : activeTurns_) {
    turn->queued.clear();
    turn->cancelToken.cancel();
    if (turn->visibleWait) turn->visibleWait->complete();
  }
  activeTurns_.clear();
  emit changed();
}

QCoro::Task<std::vector<Json>> TurnEngine::newMessages(QString conversationId) {
  StillCurrent alive(this);
  std::optional<QString> anchor;
  // A failed message's stand-in has no id of its own: the rows after the one before it are new.
  const std::vector<Json>& shown = state_.history().messages();
  const auto last = std::find_if(shown.rbegin(), shown.rend(), [](const Json& row) { return !isStandIn(row); });
  // With no service row shown, the anchor stays none and only one page is read.
  if (last != shown.rend()) anchor = jsonText(*last, "id");
  std::vector<Json> collected;
  for (;;) {
    auto load = state_.history().historyPage(conversationId, std::nullopt, anchor);
    std::vector<Json> page = co_await std::move(load);
    if (!alive) co_return {};
    if (page.empty()) break;
    const std::optional<QString> last = jsonText(page.back(), "id");
    const std::size_t size = page.size();
    collected.insert(collected.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    // Paging stops when there is no anchor, when a page ends on the anchor, on a short page, when
    // the window hides, or when another conversation becomes visible. A full page moves the anchor
    // to its last id and reads on.
    if (!anchor || last == anchor || size != ConversationHistory::kPageSize || !isShown() ||
        state_.visibleConversation != conversationId) {
      break;
    }
    anchor = last;
  }
  std::map<QString, Json> newest;
  std::vector<QString> order;
  // For a repeated id the later row wins but keeps the position first seen. Rows without an id
  // share the empty key, so only the last of them survives.
  for (const Json& row : collected) {
    const QString id = jsonText(row, "id").value_or(QString());
    if (!newest.count(id)) order.push_back(id);
    newest[id] = row;
  }
  // Read from the history as it stands now: the page loads may have taken a while.
  const std::vector<Json>& history = state_.history().messages();
  std::vector<Json> merged;
  merged.reserve(history.size() + order.size());
  for (const Json& row : history) {
    // The service's rows now hold the stood-in message (or show that it was not stored).
    if (isStandIn(row)) continue;
    const QString id = jsonText(row, "id").value_or(QString());
    const auto replacement = newest.find(id);
    // Shown rows without an id are never replaced, only kept.
    if (replacement != newest.end() && !id.isEmpty()) {
      merged.push_back(replacement->second);
      newest.erase(replacement);
    } else {
      merged.push_back(row);
    }
  }
  // Rows that were not already shown are appended after the history.
  for (const QString& id : order) {
    const auto left = newest.find(id);
    if (left != newest.end()) merged.push_back(left->second);
  }
  co_return merged;
}

}  // namespace halvex
