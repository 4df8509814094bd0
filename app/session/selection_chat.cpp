/*
 * Runs side chats: each SelectionChat holds a quote, the typed question and past exchanges, and
 * its send creates a service conversation on first use, then posts the quoted question under the
 * chosen model. SideChats, a child of the workspace state, maps main conversation ids to chats it
 * owns and forwards their changed signals. Disposal cancels a chat's token, so a send still
 * awaiting drops its answer.
 */
#include "app/session/selection_chat.h"

#include <QTextBoundaryFinder>
#include <stdexcept>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

QString sideChatText(const Json& answer, const char* name) {
  // Empty for a non-object answer or a missing or non-string member.
  const auto found = answer.is_object() ? answer.find(name) : answer.end();
  return answer.is_object() && found != answer.end() && found->is_string()
             ? QString::fromStdString(found->get<std::string>())
             : QString();
}

}  // namespace

SelectionChat::SelectionChat(QObject* parent) : QObject(parent) {}

SelectionChat::~SelectionChat() { cancelToken_.cancel(); }

void SelectionChat::setInput(const QString& text) {
  // Unchanged text emits nothing.
  if (input == text) return;
  input = text;
  emit changed();
}

void SelectionChat::select(const QString& quote) {
  quote_ = quote;
  // The generation lets a send in flight tell whether the quote was replaced meanwhile.
  ++selectionGeneration_;
  emit changed();
}

QString SelectionChat::contentOf(const QString& quote, const QString& question) {
  if (quote.isEmpty()) return question;
  return QStringLiteral("引用原文：\n") + quote + QStringLiteral("\n\n") + question;
}

QString SelectionChat::titleFor(const QString& question) {
  // Counted in graphemes, so an emoji or a combined character is never cut in half.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, question);
  qsizetype end = 0;
  // Example: a 30-grapheme question stops after 24 boundaries; a 5-grapheme one breaks at the
  // sixth call, which finds none, keeping all 5.
  for (qsizetype count = 0; count < kTitleCharacters; ++count) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) break;
    end = next;
  }
  return QStringLiteral("侧边聊天 · ") + question.left(end);
}

QCoro::Task<> SelectionChat::send(ApiClient* api, QString modelId) {
  QPointer<SelectionChat> self(this);
  const QString question = input.trimmed();
  if (sending_ || question.isEmpty() || !api) co_return;
  const QString content = contentOf(quote_, question);
  // The limit counts UTF-16 units of the whole content, quote included.
  if (modelId.isEmpty() || content.size() > kMaxContent) {
    error_ = modelId.isEmpty() ? QStringLiteral("请先选择对话模型")
                               : QStringLiteral("引用和问题合计超过 8000 字，请缩短后发送");
    emit changed();
    co_return;
  }
  // A retry of the same message under the same model keeps its key, so the service answers once.
  if (!(requestKey_ && lastContent_ == content && lastModel_ == modelId)) {
    requestKey_ = ApiClient::newRequestKey();
    lastContent_ = content;
    lastModel_ = modelId;
  }
  // Generation, quote and token are taken now, as the awaits below let them change.
  const int generation = selectionGeneration_;
  const QString quote = quote_;
  const QString token = api->token();
  const CancelToken cancel = cancelToken_;
  QPointer<ApiClient> client(api);
  sending_ = question;
  error_.reset();
  emit changed();
  // A disposed chat is left alone; another account's sign-in drops the answer but ends the send.
  const auto alive = [&] { return self && !cancel.isCancelled(); };
  const auto current = [&] { return alive() && client && client->token() == token; };
  try {
    // Created once; if the message then fails, the id stays, so a retry posts to the same
    // conversation.
    if (!conversationId_) {
      RequestOptions create;
      create.method = QStringLiteral("POST");
      create.data = Json{{"title", titleFor(question).toStdString()}};
      create.cancelToken = cancel;
      auto made = client->request(QStringLiteral("/api/v1/conversations"), std::move(create));
      const Json answer = co_await std::move(made);
      // The empty runtime_error only leaves the try; current() is false there, so no error is set.
      if (!current()) throw std::runtime_error("");
      const QString id = sideChatText(answer, "id");
      if (id.isEmpty()) throw ApiFailure(QStringLiteral("服务返回的数据格式异常，请稍后重试"));
      conversationId_ = id;
    }
    RequestOptions ask;
    ask.method = QStringLiteral("POST");
    ask.data = Json{{"model_id", modelId.toStdString()}, {"content", content.toStdString()}};
    ask.cancelToken = cancel;
    ask.idempotencyKey = *requestKey_;
    auto asked = client->request(QStringLiteral("/api/v1/conversations/") + *conversationId_ + QStringLiteral("/messages"),
                                 std::move(ask));
    const Json answer = co_await std::move(asked);
    if (!current()) throw std::runtime_error("");
    exchanges_.push_back(Exchange{question, quote, sideChatText(answer, "content")});
    // A new key for the next message, since this one was answered.
    requestKey_.reset();
    // The quote is cleared only if no other passage was selected during the send.
    if (selectionGeneration_ == generation) quote_.clear();
    input.clear();
  } catch (const ApiFailure& failure) {
    if (current()) error_ = failure.message();
  } catch (const std::exception& failure) {
    if (current()) error_ = QString::fromUtf8(failure.what());
  }
  // A disposed chat is not touched; otherwise sending ends whether the send succeeded, failed or
  // was dropped.
  if (!alive()) co_return;
  sending_.reset();
  emit changed();
}

void SelectionChat::dispose() {
  cancelToken_.cancel();
  sending_.reset();
}

SideChats& SideChats::of(WorkspaceState& state) {
  // Only a direct child counts; the new one is parented to state, which owns it and yields it on
  // later calls.
  if (auto* found = state.findChild<SideChats*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
  return *new SideChats(&state);
}

SelectionChat& SideChats::chatFor(const QString& conversationId) {
  // An entry whose chat was deleted elsewhere gets a new chat.
  QPointer<SelectionChat>& chat = chats_[conversationId];
  if (!chat) {
    chat = new SelectionChat(this);
    connect(chat, &SelectionChat::changed, this, &SideChats::changed);
  }
  return *chat;
}

SelectionChat* SideChats::find(const QString& conversationId) const {
  const auto found = chats_.find(conversationId);
  return found == chats_.end() ? nullptr : found->second.data();
}

void SideChats::remove(const QString& conversationId) {
  const auto found = chats_.find(conversationId);
  if (found == chats_.end()) return;
  // Disposed before deleteLater so a send in flight stops at once rather than when the object
  // goes.
  if (SelectionChat* chat = found->second) {
    chat->dispose();
    chat->deleteLater();
  }
  chats_.erase(found);
  emit changed();
}

// Unlike remove, emits no changed signal.
void SideChats::clearSideChats() {
  for (auto& [id, chat] : chats_) {
    if (chat) {
      chat->dispose();
      chat->deleteLater();
    }
  }
  chats_.clear();
}

}  // namespace halvex
