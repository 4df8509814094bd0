/*
 * Holds one chat turn's request settings and running state. Its methods decide whether a queued
 * input may join a running task and rebuild the instructions that such inputs extend.
 */
#include "app/session/chat_turn.h"

namespace halvex {

ChatTurn::ChatTurn(QString conversationId_, QString turnKey_, QString content_, DraftFiles attachments_,
                   QString modelId_, ChatTurnOptions options)
    : conversationId(std::move(conversationId_)),
      turnKey(std::move(turnKey_)),
      modelId(std::move(modelId_)),
      content(std::move(content_)),
      effort(std::move(options.effort)),
      contextPreference(options.contextPreference),
      contextTokens(options.contextTokens),
      targetDeviceId(std::move(options.targetDeviceId)),
      officialSkillId(std::move(options.officialSkillId)),
      officialSkillName(std::move(options.officialSkillName)),
      officialSkillDescription(std::move(options.officialSkillDescription)),
      expert(std::move(options.expert)),
      attachments(attachments_ ? std::move(attachments_) : noDraftFiles()) {
  elapsed.start();
  // A skill turn first waits for the skill; any other turn starts as thinking.
  status = officialSkillId ? QStringLiteral("等待技能响应") : QStringLiteral("正在思考");
}

QString ChatTurn::expertId() const {
  // Empty unless the expert is a JSON object with a string "id".
  if (!expert || !expert->is_object()) return {};
  const auto id = expert->find("id");
  return id != expert->end() && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString();
}

bool ChatTurn::matchesTask(const ChatTurn& other) const {
  // A skill turn never joins another turn's stream.
  if (officialSkillId) return false;
  return modelId == other.modelId && effort == other.effort && contextTokens == other.contextTokens &&
         expertId() == other.expertId() && targetDeviceId == other.targetDeviceId;
}

QString ChatTurn::taskInstructions() const {
  QString text = content;
  // With content "A" and queued inputs "B" (incorporated) and "C" (not), the result is "A\nB";
  // empty inputs are skipped.
  for (const TurnHandle& input : queued) {
    if (input->incorporated && !input->content.isEmpty()) text += QLatin1Char('\n') + input->content;
  }
  return text;
}

}  // namespace halvex
