#pragma once

// The chat pane's colour. Over a picture backdrop the pane lets the picture through (entirely on
// the empty new conversation, else behind a veil of the surface colour); without one it is a
// solid colour, which the message rows also get, so that what they paint matches the pane.

#include <QColor>
#include <optional>

namespace halvex {

class ColorScheme;

struct ChatPaneColors {
  QColor fill;                  // painted over the whole pane; a transparent fill paints nothing
  std::optional<QColor> solid;  // the pane's solid background; none over a picture backdrop
  bool operator==(const ChatPaneColors&) const = default;
};

// EMPTY_NEW_CONVERSATION: the new conversation is shown with no messages and no pending turn.
ChatPaneColors chatPaneColors(const ColorScheme& scheme, bool hasBackdrop, bool emptyNewConversation);

}  // namespace halvex
