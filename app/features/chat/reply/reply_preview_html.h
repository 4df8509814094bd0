#pragma once

// The reply page's HTML. Service text reaches the page only through our own writer over the
// markdown tree: an allow-list of plain tags without attributes, every text escaped once, links
// only to http(s) addresses, pictures as their alternative text, and a content security policy
// that loads nothing and runs no script from the page.

#include <QString>
#include <optional>

namespace halvex {

// & < > " ' / as character references.
QString replyHtmlEscape(const QString& text);
// The body of a reply: each top-level node of the markdown parse written by the node writer.
QString replyBodyHtml(const QString& markdown);

struct ReplyPageLook {
  std::optional<QString> background;  // a CSS colour; none: transparent
  bool dark = false;
  std::optional<QString> textColor;  // a CSS colour; none: the theme's default
  bool user = false;                 // a user message: the plain text, kept as typed
  double fontSize = 15;              // CSS pixels
};
QString replyPreviewHtml(const QString& text, const ReplyPageLook& look);

}  // namespace halvex
