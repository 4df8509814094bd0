#pragma once

// One run of a reply's text in the message body: the leading prose in the reply page (with its
// native rendering as the fallback) and the rest below it natively, or, when the page is off or
// the lead is blank, the whole run natively. While a reply streams in, each part follows in place.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/chat/reply/inline_reply_web_text.h"
#include "app/features/chat/reply/reply_preview_html.h"

class QVBoxLayout;

namespace halvex {

class ReplyTextPart : public QWidget {
  Q_OBJECT

 public:
  // A native view configured as the message wants it (font, links, activity).
  using MakeNative = std::function<ReplyMarkdownView*(QWidget* parent)>;
  struct PageSetup {
    ReplyPageLook look;
    InlineReplyWebText::Options options;
    bool operator==(const PageSetup& other) const { return look.background == other.look.background &&
        look.dark == other.look.dark && look.textColor == other.look.textColor && look.fontSize == other.look.fontSize; }
  };
  explicit ReplyTextPart(MakeNative makeNative, QWidget* parent = nullptr);

  // None: native only. A changed look builds a new page.
  void setPage(std::optional<PageSetup> page);
  void setText(const QString& text);
  const QString& text() const { return text_; }

  InlineReplyWebText* page() const { return page_; }
  // The native view of the whole run, or of the rest below the page.
  ReplyMarkdownView* native() const { return native_; }
  ReplyMarkdownView* leadFallback() const { return leadFallback_; }

 private:
  void clear();
  QVBoxLayout* column_;
  MakeNative makeNative_;
  std::optional<PageSetup> pageSetup_;
  QString text_;
  bool built_ = false;
  bool pageMode_ = false;
  QPointer<InlineReplyWebText> page_;
  QPointer<ReplyMarkdownView> leadFallback_;
  QPointer<ReplyMarkdownView> native_;
  QWidget* gap_ = nullptr;
};

}  // namespace halvex
