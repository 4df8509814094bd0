#pragma once

// Inside a ChatMessage: the widgets of its sections and what each was last built from. Shared by
// the files that build the parts (header, attachments, body and trace, meta line); no other code
// includes it.

#include <QBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <optional>
#include <tuple>
#include <vector>

#include "app/features/chat/message/chat_message.h"
#include "app/features/chat/message/chat_message_trace.h"

namespace halvex {

class ReplyMarkdownView;
class StyledButton;

namespace message_sections {

QWidget* box(QWidget* parent, QBoxLayout::Direction direction, QMargins margins, int spacing = 0);
inline QBoxLayout* boxLayout(QWidget* widget) { return static_cast<QBoxLayout*>(widget->layout()); }
// Empties LAYOUT: its widgets leave the tree at once and are deleted once their events are done.
void clearLayout(QLayout* layout);

}  // namespace message_sections

// One part of the reply body: a run of reply text or one trace item.
struct BodyPart {
  bool isText = true;
  QString text;
  TracePart trace;
  QWidget* widget = nullptr;
  ReplyTextPart* markdown = nullptr;
};

struct ChatMessage::Sections {
  bool built = false;
  bool isUser = false;
  QVBoxLayout* column = nullptr;
  QWidget* header = nullptr;
  QWidget* skillLine = nullptr;
  ReplyProgressView* leadingProgress = nullptr;
  QWidget* activityPanel = nullptr;
  QLabel* cancelledTop = nullptr;
  QWidget* attachments = nullptr;
  QWidget* userGap = nullptr;
  QWidget* body = nullptr;
  ReplySelection* selection = nullptr;  // a reply's one selection across its body
  ReplyProgressView* trailingProgress = nullptr;
  QWidget* cards = nullptr;
  QLabel* cancelledBottom = nullptr;
  QWidget* meta = nullptr;

  std::vector<BodyPart> bodyParts;
  // The parts sit in blocks of a fixed count, so that a change at the end lays out its own block
  // and the body's short list of blocks, not every part before it.
  std::vector<QWidget*> bodyChunks;
  QWidget* blocks = nullptr;  // the column of the blocks, in the body, made with the first block
  std::vector<QPointer<QWidget>> hiddenChunks;  // made by this step, shown at its end
  bool bodyPending = false;  // parts are still to be built in a later turn of the event loop
  QTimer bodyContinuation;
  bool bodyContinuationSet = false;
  QWidget* bubble = nullptr;  // a user message's bubble
  QLabel* receiving = nullptr;
  QWidget* skillView = nullptr;  // a skill result's profile, diagnosis or text

  QWidget* actionRow = nullptr;
  QWidget* userTime = nullptr;
  StyledButton* copyButton = nullptr;
  StyledButton* menuButton = nullptr;
  std::vector<QWidget*> detailParts;

  // What each section was last built from; an equal key skips its rebuild.
  std::optional<std::tuple<std::optional<QString>, std::optional<QString>, QString>> headerKey;
  std::optional<std::tuple<std::optional<QString>, bool>> skillKey;
  std::optional<std::vector<ActivityStep>> activityKey;
  // The attachments, the upload and the actions.
  std::optional<std::tuple<std::vector<ChatAttachment>, std::optional<int>, ChatMessageActions>> attachmentsKey;
  std::optional<std::tuple<TextStyle, bool, QString>> bodyStyleKey;  // style, receiving, skill content
  std::optional<ChatMessageCards> cardsKey;
  std::optional<std::tuple<QString, std::optional<QString>, std::optional<QString>, std::optional<QString>,
                           std::optional<QString>, std::optional<QDateTime>, bool, bool, bool, TextStyle>>
      metaKey;
};

}  // namespace halvex
