#include "app/core/api/json_text.h"

#include <algorithm>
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

char* JsonArrayText::copyTo(char* out) const {
  *out++ = '[';
  out = std::copy(items_.begin(), items_.end(), out);
  *out++ = ']';
  return out;
}

QByteArray encodeWithMember(const Json& object, std::string_view name, const JsonArrayText& text) {
  if (!object.is_object() || !object.contains(name)) throw std::invalid_argument("the object lacks the member to fill");
  // The other members are short: they are encoded first and the body is then filled in one
  // buffer of its final size, so the long text is copied once (a growing buffer copies it again
  // at every reallocation, and a long run sends it twice a step).
  std::string before = "{";
  std::string after;
  bool filled = false;
  bool first = true;
  for (const auto& [key, value] : object.items()) {
    std::string& out = filled ? after : before;
    if (!first) out += ',';
    first = false;
    out += Json(key).dump();
    out += ':';
    if (key == name) {
      filled = true;
    } else {
      out += value.dump();
    }
  }
  after += '}';
  QByteArray body(static_cast<qsizetype>(before.size() + text.size() + after.size()), Qt::Uninitialized);
  char* out = std::copy(before.begin(), before.end(), body.data());
  out = text.copyTo(out);
  std::copy(after.begin(), after.end(), out);
  return body;
}

}  // namespace halvex
