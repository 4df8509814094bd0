/*
 * A process-wide switch for reply pages, off until registerReplyViews sets it after registering
 * the charts; setReplyPagesEnabled can change it either way.
 */
#include "app/features/chat/reply/reply_views.h"

#include "app/features/chat/reply/interactive_chart.h"

namespace halvex {

namespace {
bool& pagesEnabled() {
  static bool enabled = false;
  return enabled;
}
}  // namespace

void registerReplyViews() {
  registerReplyCharts();
  setReplyPagesEnabled(true);
}

bool replyPagesEnabled() { return pagesEnabled(); }
void setReplyPagesEnabled(bool enabled) { pagesEnabled() = enabled; }

}  // namespace halvex
