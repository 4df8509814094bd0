#include "app/features/chat/view/chat_pane_color.h"

#include "app/core/theme/color_scheme.h"

namespace halvex {

ChatPaneColors chatPaneColors(const ColorScheme& scheme, bool hasBackdrop, bool emptyNewConversation) {
  if (hasBackdrop) {
    const QColor fill = emptyNewConversation ? QColor(Qt::transparent) : withAlpha(scheme.surface(), 0.63);
    return {fill, std::nullopt};
  }
  // A scheme without a container colour reads it as its surface.
  const QColor solid = compositeOver(withAlpha(scheme.surface(), 0.78), scheme.color(SchemeRole::SurfaceContainer));
  return {solid, solid};
}

}  // namespace halvex
