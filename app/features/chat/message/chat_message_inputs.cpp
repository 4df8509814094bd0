#include "app/features/chat/message/chat_message_inputs.h"

namespace halvex {

namespace {
std::optional<QString> textOf(const Json& map, const char* name) {
  if (!map.is_object()) return std::nullopt;
  auto found = map.find(name);
  if (found == map.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}
}  // namespace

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
