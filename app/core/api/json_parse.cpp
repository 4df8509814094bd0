#include "app/core/api/json_parse.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace halvex {
namespace {

// Builds the document from the parser's events. nlohmann's own builder inserts every member
// through the ordered map's linear search, which makes one large object quadratic (80,000
// members took seconds); here members are appended, and only an object large enough to make the
// search cost keeps a key index for its duplicates.
class OrderedBuilder {
 public:
  using Object = Json::object_t;
  using Array = Json::array_t;

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(Json::number_integer_t value) { return place(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
  bool number_float(Json::number_float_t value, const std::string&) { return place(value); }
  bool string(std::string& value) { return place(std::move(value)); }
  bool binary(Json::binary_t& value) { return place(Json::binary_t(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    Frame& frame = frames_.back();
    // The map's own vector: appending to it skips the map's search for an equal key.
    Object::Container& members = frame.container->get_ref<Object&>();
    if (frame.index.empty() && members.size() < kIndexFrom) {
      for (auto& member : members) {
        if (member.first == name) return expect(&member.second);
      }
    } else {
      if (frame.index.empty()) {
        for (std::size_t at = 0; at < members.size(); ++at) frame.index.emplace(members[at].first, at);
      }
      const auto [found, added] = frame.index.emplace(name, members.size());
      if (!added) return expect(&members[found->second].second);
    }
    members.emplace_back(std::move(name), nullptr);
    return expect(&members.back().second);
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    whyNot_ = error.what();
    return false;
  }

  Json& result() { return root_; }
  const std::string& whyNot() const { return whyNot_; }

 private:
  // Below this size a duplicate is found faster by looking than by hashing.
  static constexpr std::size_t kIndexFrom = 32;

  struct Frame {
    Json* container;
    std::unordered_map<std::string, std::size_t> index;  // member name to place, once built
  };

  bool expect(Json* member) {
    member_ = member;
    return true;
  }

  // The slot the next value goes into: the document, the member named last, or a new array item.
  Json* slot() {
    if (frames_.empty()) return &root_;
    Json* container = frames_.back().container;
    if (container->is_array()) {
      Array& array = container->get_ref<Array&>();
      array.emplace_back(nullptr);
      return &array.back();
    }
    return std::exchange(member_, nullptr);
  }

  template <typename Value>
  bool place(Value&& value) {
    *slot() = Json(std::forward<Value>(value));
    return true;
  }

  bool open(Json::value_t type) {
    if (frames_.size() >= kMaximumJsonDepth) {
      whyNot_ = "nesting deeper than " + std::to_string(kMaximumJsonDepth) + " levels";
      return false;
    }
    Json* container = slot();
    *container = Json(type);
    frames_.push_back({container, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Frame> frames_;
  Json* member_ = nullptr;
  std::string whyNot_;
};

}  // namespace

std::optional<Json> parseJson(std::string_view text, std::string* whyNot) {
  // The library's lexer takes a NUL byte for the end of the text and accepts the document before
  // it, whatever follows; a NUL is never part of a JSON document.
  if (text.find('\0') != std::string_view::npos) {
    if (whyNot) *whyNot = "a NUL byte in the text";
    return std::nullopt;
  }
  OrderedBuilder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.data(), text.data() + text.size(), &builder);
  } catch (const Json::exception& error) {
    // The parser reports through the builder; this is only the boundary's last guard.
    if (whyNot) *whyNot = error.what();
    return std::nullopt;
  }
  if (!parsed) {
    if (whyNot) *whyNot = builder.whyNot();
    return std::nullopt;
  }
  return std::move(builder.result());
}

}  // namespace halvex
