#pragma once

namespace halvex {

// Lets the reply markdown show its charts and its leading prose in the reply page. Once per
// process, before the first reply is built; programs that never call it (tests of the native
// view, previews) show every reply natively.
void registerReplyViews();
bool replyPagesEnabled();
void setReplyPagesEnabled(bool enabled);

}  // namespace halvex
