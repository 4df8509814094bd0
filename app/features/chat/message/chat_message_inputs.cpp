#include "app/features/chat/message/chat_message_inputs.h"

namespace halvex {

namespace {
std::optional<QString> textOf(const Json& map, const char* name) {
  if (!map.is_object()) return std::nullopt;
  auto found = map.find(name);
  if (found == map.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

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
  attachment.name = textOf(map, "name").value_or(QString());
  attachment.mediaType = textOf(map, "media_type");
  attachment.id = textOf(map, "id");
  return attachment;
}

ChatAttachment ChatAttachment::fromDraftFile(const DraftFile& file) {
  ChatAttachment attachment;
  attachment.name = file.name;
  attachment.bytes = file.bytes;
  return attachment;
}

}  // namespace halvex
