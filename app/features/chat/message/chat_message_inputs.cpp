/*
 * Gives ChatAttachment its equality and its two ways to be built: from a service map (name, media
 * type, id) or from a draft file (name, bytes).
 */
#include "app/features/chat/message/chat_message_inputs.h"

#include "app/core/api/json_members.h"

namespace halvex {

namespace {
// Both absent is equal and one absent is unequal; a size mismatch ends the check early, and a
// shared data pointer counts as equal without comparing the bytes.
bool sameBytes(const std::optional<QByteArray>& a, const std::optional<QByteArray>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->size() == b->size() && (a->constData() == b->constData() || *a == *b);
}

}  // namespace

bool ChatAttachment::operator==(const ChatAttachment& other) const {
  return name == other.name && mediaType == other.mediaType && id == other.id && sameBytes(bytes, other.bytes);
}

ChatAttachment ChatAttachment::fromJson(const Json& map) {
  ChatAttachment attachment;
  // A missing name becomes an empty string, while the media type and id stay absent.
  attachment.name = jsonText(map, "name").value_or(QString());
  attachment.mediaType = jsonText(map, "media_type");
  attachment.id = jsonText(map, "id");
  return attachment;
}

ChatAttachment ChatAttachment::fromDraftFile(const DraftFile& file) {
  ChatAttachment attachment;
  attachment.name = file.name;
  attachment.bytes = file.bytes;
  return attachment;
}

}  // namespace halvex
