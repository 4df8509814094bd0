#pragma once

// JSON bodies assembled from text already encoded: a request that resends a long list each time
// keeps that list's text and splices it in, instead of building and encoding the list anew.

#include <QByteArray>
#include <string>
#include <string_view>

#include "app/core/api/json.h"

namespace halvex {

// Appends items to a JSON array's text one at a time; text() is the array so far.
class JsonArrayText {
 public:
  void append(const Json& item);
  void clear();
  std::string text() const;
  // Appends the array's text to OUT without a copy of its own.
  void writeTo(std::string& out) const;
  // The length of text() and its bytes written at OUT (which has room for them); answers the end.
  size_t size() const { return items_.size() + 2; }
  char* copyTo(char* out) const;

 private:
  std::string items_;  // the items' texts, comma-separated
};

// OBJECT encoded with the value of its member NAME replaced by the encoded TEXT (the member keeps
// its place in the order); OBJECT must hold NAME.
QByteArray encodeWithMember(const Json& object, std::string_view name, const JsonArrayText& text);

}  // namespace halvex
