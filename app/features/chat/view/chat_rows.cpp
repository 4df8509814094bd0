#include "app/features/chat/view/chat_rows.h"

#include "app/workspace/chat_turn.h"

namespace halvex {

namespace {

// Parts of a key are joined by a character that cannot be typed into a message.
const QChar kKeySeparator(0x1f);

QString inputKey(int index, const QString& content) {
  return QStringLiteral("chat-input") + kKeySeparator + QString::number(index) + kKeySeparator + content;
}

QString replyKey(const QString& requestId) { return QStringLiteral("reply") + kKeySeparator + requestId; }

}  // namespace

int chatItemCount(int historyCount, const ChatTurn* pending) {
  if (pending == nullptr) return historyCount;
  return historyCount + static_cast<int>(pending->queued.size()) + 2;
}

ChatRowRef chatRowAt(int index, int historyCount, bool hasPending) {
  if (!hasPending || index < historyCount) return {ChatRowKind::History, index, index};
  if (index == historyCount) return {ChatRowKind::PendingUser, index, 0};
  if (index == historyCount + 1) return {ChatRowKind::PendingReply, index, 0};
  return {ChatRowKind::Queued, index, index - historyCount - 2};
}

std::optional<QString> jsonText(const Json& message, const char* name) {
  if (!message.is_object()) return std::nullopt;
  const auto found = message.find(name);
  if (found == message.end()) return std::nullopt;
  if (found->is_string()) return QString::fromStdString(found->get<std::string>());
  if (found->is_number_integer()) return QString::number(found->get<qint64>());
  if (found->is_number()) return QString::fromStdString(found->dump());
  return std::nullopt;
}

QString chatRowKey(const std::vector<Json>& messages, const ChatTurn* pending, int index) {
  const int count = static_cast<int>(messages.size());
  const ChatRowRef row = chatRowAt(index, count, pending != nullptr);
  switch (row.kind) {
    case ChatRowKind::History: {
      if (index < 0 || index >= count) return QStringLiteral("index") + kKeySeparator + QString::number(index);
      const Json& message = messages[index];
      const auto role = jsonText(message, "role");
      if (role == QStringLiteral("user")) {
        const auto content = message.is_object() && message.contains("content") && message["content"].is_string()
                                 ? QString::fromStdString(message["content"].get<std::string>())
                                 : QString();
        return inputKey(index, content);
      }
      if (message.is_object() && message.contains("request_id") && message["request_id"].is_string()) {
        return replyKey(QString::fromStdString(message["request_id"].get<std::string>()));
      }
      if (const auto id = jsonText(message, "id")) return QStringLiteral("id") + kKeySeparator + *id;
      return QStringLiteral("index") + kKeySeparator + QString::number(index);
    }
    case ChatRowKind::PendingUser:
      return inputKey(index, pending->content);
    case ChatRowKind::PendingReply:
      return replyKey(pending->turnKey);
    case ChatRowKind::Queued: {
      const auto& queued = pending->queued;
      const QString content = row.item < static_cast<int>(queued.size()) && queued[row.item] ? queued[row.item]->content : QString();
      return inputKey(index, content);
    }
  }
  return {};
}

int lastAssistantIndex(const std::vector<Json>& messages) {
  for (int index = static_cast<int>(messages.size()) - 1; index >= 0; --index) {
    if (jsonText(messages[index], "role") == QStringLiteral("assistant")) return index;
  }
  return -1;
}

bool isPendingSkillProposal(const Json& message) {
  if (jsonText(message, "role") != QStringLiteral("assistant")) return false;
  const auto found = message.find("skill_proposal");
  if (found == message.end() || !found->is_object()) return false;
  return jsonText(*found, "state") == QStringLiteral("pending");
}

bool isOpenClarification(const std::vector<Json>& messages, int index, bool streaming) {
  if (streaming || index != static_cast<int>(messages.size()) - 1 || index < 0) return false;
  const Json& message = messages[index];
  if (jsonText(message, "role") != QStringLiteral("assistant")) return false;
  const auto question = message.find("question");
  if (question == message.end() || !question->is_object()) return false;
  const auto text = question->find("question");
  const auto options = question->find("options");
  return text != question->end() && text->is_string() && options != question->end() && options->is_array();
}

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
