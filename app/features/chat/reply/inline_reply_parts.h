#pragma once

// Where a reply's leading prose ends: the part before the first markdown construct (code, links,
// tables, raw HTML, indented blocks) that the reply page cannot show exactly like the native view.

#include <QString>

namespace halvex {

struct InlineReplyParts {
  QString lead;  // for the reply page; blank: the whole reply is native
  QString rest;  // shown natively below the page
  bool operator==(const InlineReplyParts& other) const = default;
};

// The lead is the text up to the last blank line before the first marker (the whole text when
// there is no marker); the blank line itself belongs to neither part.
InlineReplyParts inlineReplyParts(const QString& text);

}  // namespace halvex
