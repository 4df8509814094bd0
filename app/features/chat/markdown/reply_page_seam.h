#pragma once

// Where a reply's leading prose may go to an embedded web page instead of the native view.
// A platform that has such a page registers a ReplyPageProvider; without one (this Linux build)
// the native markdown view shows the whole text.

#include <QString>
#include <memory>

class QWidget;

namespace halvex {

struct ReplyTextParts {
  QString leading;  // prose for the web page; blank: the whole text is native
  QString rest;     // shown natively below the page
};

class ReplyPageProvider {
 public:
  virtual ~ReplyPageProvider() = default;
  // Splits a reply's text into the page's leading prose and the native rest.
  virtual ReplyTextParts split(const QString& text) const = 0;
  // The page showing LEADING, with NATIVE_FALLBACK (a view of the same text) shown until the
  // page is ready or when it fails; the page takes ownership of the fallback.
  virtual QWidget* createPage(const QString& leading, QWidget* nativeFallback, QWidget* parent) = 0;
};

// The registered provider, or null.
ReplyPageProvider* replyPageProvider();
void setReplyPageProvider(std::unique_ptr<ReplyPageProvider> provider);

}  // namespace halvex
