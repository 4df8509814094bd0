#pragma once

// The rows of the chat view's history list, without widgets: which list index shows what (the
// history's messages, then the pending turn's user message and reply, then its queued turns) and
// the key of each row, which decides which row keeps its widget when the rows are rebuilt. The
// keys let a pending user message live on as its history row (same index and content) and a
// pending reply as the history reply that carries its turn key as `request_id`.

#include <QString>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/core/api/json_members.h"

namespace halvex {

struct ChatTurn;

enum class ChatRowKind { History, PendingUser, PendingReply, Queued };

struct ChatRowRef {
  ChatRowKind kind = ChatRowKind::History;
  int index = 0;  // the list index
  int item = 0;   // the history index, or the queued turn's place in the queue
};

// The number of list items: the history, plus the pending turn's two rows and its queue.
int chatItemCount(int historyCount, const ChatTurn* pending);
ChatRowRef chatRowAt(int index, int historyCount, bool hasPending);

// The row key of list index INDEX.
QString chatRowKey(const std::vector<Json>& messages, const ChatTurn* pending, int index);

// What the key of a history row is made of: the kind of key and a copy of the one member it
// carries. Comparing it with a message is much cheaper than making the key, so the chat view can
// tell whether the history's keys changed without making them all again.
struct ChatHistoryKeySource {
  enum class Kind { Input, Reply, Id, Index };
  Kind kind = Kind::Index;
  Json value;  // the user's content, the request id or the id; null when the key carries none

  static ChatHistoryKeySource of(const Json& message);
  // MESSAGE makes the same key at the same index.
  bool matches(const Json& message) const;
  QString key(int index) const;
};

// The index of the last message whose role is "assistant", or -1.
int lastAssistantIndex(const std::vector<Json>& messages);

// The message is a skill-use request still waiting for the user's answer.
bool isPendingSkillProposal(const Json& message);
// The message is a clarifying question the user can answer now: the last message, nothing
// streams, an assistant message with a text question and a list of options.
bool isOpenClarification(const std::vector<Json>& messages, int index, bool streaming);
// The options of a clarifying question that can be offered: the texts among them, in order.
std::vector<QString> clarificationOptions(const Json& message);
// The fee line of a skill-use request.
QString skillProposalFeeLine(const Json& proposal);

}  // namespace halvex
