/*
 * Keeps the single registered provider in a function-local static; setting one deletes any earlier
 * provider, and the getter only lends it.
 */
#include "app/features/chat/markdown/reply_page_seam.h"

namespace halvex {

namespace {
std::unique_ptr<ReplyPageProvider>& providerSlot() {
  static std::unique_ptr<ReplyPageProvider> provider;
  return provider;
}
}  // namespace

ReplyPageProvider* replyPageProvider() { return providerSlot().get(); }
void setReplyPageProvider(std::unique_ptr<ReplyPageProvider> provider) { providerSlot() = std::move(provider); }

}  // namespace halvex
