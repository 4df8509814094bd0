/*
 * Shows one run of reply text either wholly in a native markdown view, or as a lead in an
 * InlineReplyWebText page with the rest in a native view below a fixed 12-pixel gap. setText
 * decides the mode on each call from inlineReplyParts. It updates the widgets it already has in
 * place, so streaming text does not rebuild them, and it calls clear only when the mode flips.
 * setPage swaps the setup and replays the stored text against it.
 */
#include "app/features/chat/reply/reply_text_part.h"

#include <QVBoxLayout>

#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/chat/reply/inline_reply_parts.h"

namespace halvex {

namespace {
constexpr int kGapBelowPage = 12;
}

ReplyTextPart::ReplyTextPart(MakeNative makeNative, QWidget* parent) : QWidget(parent), makeNative_(std::move(makeNative)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
}

void ReplyTextPart::clear() {
  // Each widget is hidden at once but deleted later, and built_ is reset so the next setText
  // builds again even for the same text.
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  page_ = nullptr;
  leadFallback_ = nullptr;
  native_ = nullptr;
  gap_ = nullptr;
  built_ = false;
}

void ReplyTextPart::setPage(std::optional<PageSetup> page) {
  // With the same presence and an equal look only the options are updated. operator== compares the
  // look alone, so a change of options by itself never rebuilds.
  if (pageSetup_.has_value() == page.has_value() && (!page || *pageSetup_ == *page)) {
    if (page) pageSetup_->options = page->options;
    return;
  }
  pageSetup_ = std::move(page);
  clear();
  // A part that was never given text stays empty; otherwise the stored text is replayed so the new
  // setup takes effect.
  if (!text_.isNull()) {
    const QString text = text_;
    text_ = QString();
    setText(text);
  }
}

void ReplyTextPart::setText(const QString& text) {
  if (built_ && text == text_) return;
  text_ = text;
  // Without a page setup the whole text counts as the rest and the lead is empty, so native mode
  // is chosen.
  const InlineReplyParts parts = pageSetup_ ? inlineReplyParts(text) : InlineReplyParts{QString(), text};
  // A lead made only of white space also keeps the whole run native.
  const bool pageMode = !parts.lead.trimmed().isEmpty();
  if (built_ && pageMode != pageMode_) clear();
  pageMode_ = pageMode;
  built_ = true;
  if (!pageMode) {
    if (!native_) {
      native_ = makeNative_(this);
      column_->addWidget(native_);
    }
    native_->setMarkdown(text);
    return;
  }
  const QString html = replyPreviewHtml(parts.lead, pageSetup_->look);
  if (!page_) {
    // The fallback is made without a parent and handed to the page, not added to this layout.
    leadFallback_ = makeNative_(nullptr);
    leadFallback_->setMarkdown(parts.lead);
    page_ = new InlineReplyWebText(html, leadFallback_, pageSetup_->options, this);
    // Index 0 keeps the page above the gap and the native view.
    column_->insertWidget(0, page_);
    // The page's shape changes reach the layout as a new size hint.
    connect(page_, &InlineReplyWebText::shapeChanged, this, [this] { updateGeometry(); });
  } else {
    leadFallback_->setMarkdown(parts.lead);
    page_->setHtml(html);
  }
  // When no text follows the lead, the native view and its gap are removed together.
  if (parts.rest.isEmpty()) {
    if (native_) {
      column_->removeWidget(native_);
      native_->hide();
      native_->deleteLater();
      native_ = nullptr;
      column_->removeWidget(gap_);
      delete gap_;
      gap_ = nullptr;
    }
    return;
  }
  if (!native_) {
    // The gap is added before the native view, so the order is page, gap, native.
    gap_ = new QWidget(this);
    gap_->setFixedHeight(kGapBelowPage);
    column_->addWidget(gap_);
    native_ = makeNative_(this);
    column_->addWidget(native_);
  }
  native_->setMarkdown(parts.rest);
}

}  // namespace halvex
