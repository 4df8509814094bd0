#include "app/core/api/json_text.h"

#include <stdexcept>

namespace halvex {

void JsonArrayText::append(const Json& item) {
  if (!items_.empty()) items_ += ',';
  items_ += item.dump();
}

void JsonArrayText::clear() { items_.clear(); }

std::string JsonArrayText::text() const {
  std::string out;
  writeTo(out);
  return out;
}

void JsonArrayText::writeTo(std::string& out) const {
  out.reserve(out.size() + items_.size() + 2);
  out += '[';
  out += items_;
  out += ']';
}

QByteArray encodeWithMember(const Json& object, std::string_view name, const JsonArrayText& text) {
  if (!object.is_object() || !object.contains(name)) throw std::invalid_argument("the object lacks the member to fill");
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : object.items()) {
    if (!first) out += ',';
    first = false;
    out += Json(key).dump();
    out += ':';
    if (key == name) {
      text.writeTo(out);
    } else {
      out += value.dump();
    }
  }
  out += '}';
  return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

}  // namespace halvex
