#pragma once

// The values the standard method codec carries. 32-bit and 64-bit integers are distinct kinds:
// a peer that asks for an int32 must not be handed an int64 of the same value.

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace halvex::channel {

class EncodableValue;

// Orders values for map keys: by kind first, then by content. It is a strict weak ordering even
// for NaN (all NaNs are one key, after every number), because keys come from outside.
//
// There is deliberately no operator< on EncodableValue: under C++20 any `<` between values makes
// the compiler check std::variant's operator<=>, whose constraint needs `<` on the list and map
// alternatives, that is on EncodableValue again, and the check fails as depending on itself.
struct EncodableValueLess {
  bool operator()(const EncodableValue& a, const EncodableValue& b) const;
};

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue, EncodableValueLess>;

using EncodableVariant = std::variant<std::monostate,         // null
                                      bool,                   //
                                      int32_t,                //
                                      int64_t,                //
                                      double,                 //
                                      std::string,            // UTF-8 text
                                      std::vector<uint8_t>,   // byte list
                                      std::vector<int32_t>,   // typed lists
                                      std::vector<int64_t>,   //
                                      std::vector<double>,    //
                                      EncodableList,          //
                                      EncodableMap,           //
                                      std::vector<float>>;    //

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // Without these a string literal would choose bool.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
  EncodableValue& operator=(const char* text) {
    EncodableVariant::operator=(std::string(text));
    return *this;
  }

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(*this);
  }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(this);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(this);
  }

  const EncodableVariant& variant() const { return *this; }
};

inline bool operator==(const EncodableValue& a, const EncodableValue& b) {
  return a.variant() == b.variant();
}

// Three-way comparison under the ordering of EncodableValueLess: negative, zero or positive.
int compareValues(const EncodableValue& a, const EncodableValue& b);

namespace detail {

template <typename T>
int compareScalars(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    const bool aIsNan = std::isnan(a), bIsNan = std::isnan(b);
    if (aIsNan || bIsNan) return aIsNan == bIsNan ? 0 : (aIsNan ? 1 : -1);
  }
  return a < b ? -1 : (b < a ? 1 : 0);
}

template <typename Sequence, typename Compare>
int compareSequences(const Sequence& a, const Sequence& b, Compare compare) {
  auto left = a.begin();
  auto right = b.begin();
  for (; left != a.end() && right != b.end(); ++left, ++right) {
    if (const int order = compare(*left, *right); order != 0) return order;
  }
  if (left != a.end()) return 1;
  return right != b.end() ? -1 : 0;
}

}  // namespace detail

inline int compareValues(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  return std::visit(
      [&b](const auto& left) -> int {
        using T = std::decay_t<decltype(left)>;
        const T& right = *std::get_if<T>(&b.variant());
        if constexpr (std::is_same_v<T, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          const int order = left.compare(right);
          return order < 0 ? -1 : (order > 0 ? 1 : 0);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          return detail::compareSequences(left, right, compareValues);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          return detail::compareSequences(left, right, [](const auto& x, const auto& y) {
            const int order = compareValues(x.first, y.first);
            return order != 0 ? order : compareValues(x.second, y.second);
          });
        } else if constexpr (std::is_arithmetic_v<T>) {
          return detail::compareScalars(left, right);
        } else {
          return detail::compareSequences(left, right, [](const auto& x, const auto& y) {
            return detail::compareScalars(x, y);
          });
        }
      },
      a.variant());
}

inline bool EncodableValueLess::operator()(const EncodableValue& a, const EncodableValue& b) const {
  return compareValues(a, b) < 0;
}

}  // namespace halvex::channel
