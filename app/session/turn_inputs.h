#pragma once

// What a turn takes from the workspace state when it is sent, and what the state learns when
// the service creates the conversation of a turn's first message.

#include <QString>
#include <optional>

#include "app/core/api/json.h"
#include "app/session/chat_turn.h"

namespace halvex {

// The values a composer send takes from the workspace.
struct ComposerInput {
  QString text;                         // the composer text as typed
  DraftFiles files;                     // the visible conversation's attachments
  std::optional<Json> referencedSkill;  // {id, name, description, execution, ...}
  MediaChoice mediaChoice;              // the visible conversation's media choice
  std::optional<Json> expert;           // the visible conversation's expert {id, profile}
  QString selectedModel;
  std::optional<QString> effort;        // the remembered effort of the selected model
  qint64 contextPreference = 300000;    // the window chosen for the visible conversation
  qint64 modelContextLimit = 300000;    // the selected model's limit
};

// The conversation the service has just created for a turn's first message.
struct CreatedConversation {
  QString id;
  QString title;
  QString createdAt;           // UTC, ISO 8601
  bool wasVisible = false;     // the turn was the visible conversation's turn
  QString modelId;             // remembered for the new conversation
  std::optional<qint64> contextPreference;
  std::optional<QString> projectRoot;
};

}  // namespace halvex
