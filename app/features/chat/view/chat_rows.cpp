/*
 * Maps each index of the chat history list to a row (history messages first, then the pending
 * turn's user message and reply, then its queued turns) and gives every row a key string. For
 * history rows, keyParts picks one member of the message; ChatHistoryKeySource copies that member
 * so matches can compare a message against it cheaply, and key turns it into the string. A pending
 * row's key uses the same string shapes as history rows, so a committed turn produces the same
 * keys. The rest are small readers of assistant messages: the last assistant index, skill
 * proposals, clarifying questions and the fee line.
 */
#include "app/features/chat/view/chat_rows.h"

#include <cstring>

#include "app/session/chat_turn.h"

namespace halvex {

namespace {

// Parts of a key are joined by a character that cannot be typed into a message.
const QChar kKeySeparator(0x1f);

// The key holds both the list index and the content, so the same text at another index gives
// another key; index 3 with content "hi" gives "chat-input", "3" and "hi" joined by the separator.
QString inputKey(int index, const QString& content) {
  return QStringLiteral("chat-input") + kKeySeparator + QString::number(index) + kKeySeparator + content;
}

// Unlike an input key this holds no index, so a reply keeps its key wherever its row moves, as
// long as its request id stays the same.
QString replyKey(const QString& requestId) { return QStringLiteral("reply") + kKeySeparator + requestId; }

}  // namespace

// With a pending turn there are two extra rows plus one per queued turn: 5 history messages and 2
// queued turns give 5 + 2 + 2 = 9.
int chatItemCount(int historyCount, const ChatTurn* pending) {
  if (pending == nullptr) return historyCount;
  return historyCount + static_cast<int>(pending->queued.size()) + 2;
}

// Without a pending turn every index maps to History with item equal to the index. With 5 history
// rows: index 5 is PendingUser, 6 is PendingReply, and 8 is Queued with item 8 - 5 - 2 = 1.
ChatRowRef chatRowAt(int index, int historyCount, bool hasPending) {
  if (!hasPending || index < historyCount) return {ChatRowKind::History, index, index};
  if (index == historyCount) return {ChatRowKind::PendingUser, index, 0};
  if (index == historyCount + 1) return {ChatRowKind::PendingReply, index, 0};
  return {ChatRowKind::Queued, index, index - historyCount - 2};
}

namespace {

// Holds a pointer into the message rather than a copy; the defaults (Index, null) mean the key is
// made from the list index alone.
struct KeyParts {
  ChatHistoryKeySource::Kind kind = ChatHistoryKeySource::Kind::Index;
  const Json* value = nullptr;
};

// The one place that decides what a history key is made of. One pass over the members, no copy:
// it runs for every history row on every refresh.
KeyParts keyParts(const Json& message) {
  using Kind = ChatHistoryKeySource::Kind;
  // A message that is not an object always gets an index key.
  if (!message.is_object()) return {};
  const Json* role = nullptr;
  const Json* content = nullptr;
  const Json* requestId = nullptr;
  const Json* id = nullptr;
  // Only compares the bytes; it is called only after the switch has matched the name's length, so
  // it amounts to a full equality test.
  auto is = [](const std::string& name, const char* literal, std::size_t size) {
    return std::memcmp(name.data(), literal, size) == 0;
  };
  // Told apart by length first: the names are compared with fixed-size comparisons.
  for (const auto& [name, value] : message.get_ref<const Json::object_t&>()) {
    switch (name.size()) {
      case 2:
        if (is(name, "id", 2)) id = &value;
        break;
      case 4:
        if (is(name, "role", 4)) role = &value;
        break;
      case 7:
        if (is(name, "content", 7)) content = &value;
        break;
      case 10:
        if (is(name, "request_id", 10)) requestId = &value;
        break;
      default:
        break;
    }
  }
  // A user role wins over request_id and id. A user message whose content is missing or not a
  // string still gets an Input key, with a null value, which key turns into empty content.
  if (role != nullptr && role->is_string() && role->get_ref<const std::string&>() == "user") {
    return {Kind::Input, content != nullptr && content->is_string() ? content : nullptr};
  }
  // A request_id that is not a string does not count, and the message falls through to the id
  // test.
  if (requestId != nullptr && requestId->is_string()) return {Kind::Reply, requestId};
  // An id of any other type, such as an object or a bool, leaves the message with an index key.
  if (id != nullptr && (id->is_string() || id->is_number())) return {Kind::Id, id};
  return {};
}

}  // namespace

// Copies the chosen member so the source outlives the message; with no member, value stays null.
ChatHistoryKeySource ChatHistoryKeySource::of(const Json& message) {
  const KeyParts parts = keyParts(message);
  return {parts.kind, parts.value != nullptr ? *parts.value : Json()};
}

// Runs the same selection as of, so a match means the same kind and an equal member, which means
// key gives the same string.
bool ChatHistoryKeySource::matches(const Json& message) const {
  const KeyParts parts = keyParts(message);
  if (parts.kind != kind) return false;
  // A message that carries no member matches only a source that also stored none.
  if (parts.value == nullptr) return value.is_null();
  const Json& current = *parts.value;
  // The JSON types must be equal, so an integer id never matches a float id, even with the same
  // value.
  if (current.type() != value.type()) return false;
  // Numbers that compare equal may still be written differently (1 and 1.0, 0.0 and -0.0).
  if (current.is_number_float()) return current.dump() == value.dump();
  return current == value;
}

// Builds the string for the stored kind and value; only an Input key and an Index key use INDEX.
QString ChatHistoryKeySource::key(int index) const {
  switch (kind) {
    case Kind::Input:
      // A non-string value here comes from a user message without string content and becomes empty
      // content.
      return inputKey(index, value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString());
    case Kind::Reply:
      // keyParts yields Reply only with a string value, so the get here reads a string.
      return replyKey(QString::fromStdString(value.get<std::string>()));
    case Kind::Id: {
      // Written as jsonText writes a member.
      const QString text = value.is_string()           ? QString::fromStdString(value.get<std::string>())
                           : value.is_number_integer() ? QString::number(value.get<qint64>())
                                                       : QString::fromStdString(value.dump());
      // The string id "7" and the integer id 7 both give the text "7", so their keys are the same.
      return QStringLiteral("id") + kKeySeparator + text;
    }
    case Kind::Index:
      break;
  }
  // The Index kind falls out of the switch to this fallback, keyed by position alone.
  return QStringLiteral("index") + kKeySeparator + QString::number(index);
}

QString chatRowKey(const std::vector<Json>& messages, const ChatTurn* pending, int index) {
  const int count = static_cast<int>(messages.size());
  const ChatRowRef row = chatRowAt(index, count, pending != nullptr);
  switch (row.kind) {
    case ChatRowKind::History: {
      // With no pending turn, chatRowAt returns History for every index, so an index outside the
      // messages gets this plain index key.
      if (index < 0 || index >= count) return QStringLiteral("index") + kKeySeparator + QString::number(index);
      return ChatHistoryKeySource::of(messages[index]).key(index);
    }
    case ChatRowKind::PendingUser:
      // The pending user row sits at index historyCount; once the turn is saved, a user message
      // with the same content at that index gives this same string.
      return inputKey(index, pending->content);
    case ChatRowKind::PendingReply:
      // Matches the key a history reply with request_id equal to the turn key gets from
      // ChatHistoryKeySource.
      return replyKey(pending->turnKey);
    case ChatRowKind::Queued: {
      const auto& queued = pending->queued;
      // An index past the queue, or a null entry in it, gives an input key with empty content.
      const QString content = row.item < static_cast<int>(queued.size()) && queued[row.item] ? queued[row.item]->content : QString();
      return inputKey(index, content);
    }
  }
  // Reached only if the kind is outside the enum; gives an empty key.
  return {};
}

// Scans from the end; an empty list or one without an assistant message gives -1.
int lastAssistantIndex(const std::vector<Json>& messages) {
  for (int index = static_cast<int>(messages.size()) - 1; index >= 0; --index) {
    if (jsonScalarText(messages[index], "role") == QStringLiteral("assistant")) return index;
  }
  return -1;
}

// All three must hold: assistant role, a skill_proposal object, and a state of "pending".
bool isPendingSkillProposal(const Json& message) {
  if (jsonScalarText(message, "role") != QStringLiteral("assistant")) return false;
  const auto found = message.find("skill_proposal");
  if (found == message.end() || !found->is_object()) return false;
  return jsonScalarText(*found, "state") == QStringLiteral("pending");
}

bool isOpenClarification(const std::vector<Json>& messages, int index, bool streaming) {
  // The index < 0 test catches an empty list: size - 1 is then -1, so index -1 passes the first
  // comparison and is rejected here.
  if (streaming || index != static_cast<int>(messages.size()) - 1 || index < 0) return false;
  const Json& message = messages[index];
  if (jsonScalarText(message, "role") != QStringLiteral("assistant")) return false;
  const auto question = message.find("question");
  if (question == message.end() || !question->is_object()) return false;
  const auto text = question->find("question");
  const auto options = question->find("options");
  // The nested question member must be a string and options must be an array; the option items
  // themselves are not checked here.
  return text != question->end() && text->is_string() && options != question->end() && options->is_array();
}

// Does not check whether the question is still open; items that are not strings are skipped, so [
// "a", 2, "b" ] gives "a" and "b".
std::vector<QString> clarificationOptions(const Json& message) {
  std::vector<QString> options;
  if (!message.is_object() || !message.contains("question") || !message["question"].is_object()) return options;
  const Json& question = message["question"];
  if (!question.contains("options") || !question["options"].is_array()) return options;
  for (const auto& option : question["options"]) {
    if (option.is_string()) options.push_back(QString::fromStdString(option.get<std::string>()));
  }
  return options;
}

QString skillProposalFeeLine(const Json& proposal) {
  const auto fee = proposal.is_object() ? proposal.find("fee") : proposal.end();
  if (fee != proposal.end() && fee->is_number() && fee->get<double>() == 0) return QStringLiteral("本次技能调用免费");
  QString amount;
  if (fee != proposal.end() && fee->is_number_integer()) {
    amount = QString::number(fee->get<qint64>());
  } else if (fee != proposal.end() && fee->is_string()) {
    amount = QString::fromStdString(fee->get<std::string>());
  } else if (fee != proposal.end()) {
    amount = QString::fromStdString(fee->dump());
  }
  return QStringLiteral("成功后扣 ") + amount + QStringLiteral(" 算力");
}

}  // namespace halvex
