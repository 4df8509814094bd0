/*
 * Stacks each non-empty item below the previous one, at the full inner width and at the item's own
 * height for that width; the height of the given rectangle plays no part. heightForWidth adds
 * those heights up and caches the total for the last width it was asked about, and invalidate
 * clears that cache so changed items are measured again.
 */
#include "app/features/chat/message/natural_height_column.h"

#include <QWidget>
#include <algorithm>

namespace halvex {

NaturalHeightColumn::NaturalHeightColumn(QWidget* parent) : message_parts::ItemListLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

int NaturalHeightColumn::heightOf(QLayoutItem* item, int width) {
  // An item never gets less than its minimum height. Items without height-for-width get their size
  // hint's height.
  if (item->hasHeightForWidth()) return std::max(item->heightForWidth(width), item->minimumSize().height());
  return item->sizeHint().height();
}

int NaturalHeightColumn::heightForWidth(int width) const {
  // After invalidate the cached width is -1, which never matches a real width, so the next call
  // always measures again.
  if (width == cachedWidth_) return cachedHeight_;
  const QMargins margins = contentsMargins();
  const int inner = width - margins.left() - margins.right();
  int height = margins.top() + margins.bottom();
  for (QLayoutItem* item : items_) {
    if (!item->isEmpty()) height += heightOf(item, inner);
  }
  cachedWidth_ = width;
  cachedHeight_ = height;
  return height;
}

QSize NaturalHeightColumn::sizeHint() const {
  int width = 0;
  for (QLayoutItem* item : items_) {
    if (!item->isEmpty()) width = std::max(width, item->sizeHint().width());
  }
  const QMargins margins = contentsMargins();
  width += margins.left() + margins.right();
  return {width, heightForWidth(width)};
}

QSize NaturalHeightColumn::minimumSize() const {
  int width = 0;
  for (QLayoutItem* item : items_) {
    if (!item->isEmpty()) width = std::max(width, item->minimumSize().width());
  }
  const QMargins margins = contentsMargins();
  // A minimum height of 0 lets the row shrink below its content; setGeometry then lets the last
  // items run past the rectangle's bottom.
  return {width + margins.left() + margins.right(), 0};
}

void NaturalHeightColumn::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect inner = contentsRect();
  int top = inner.top();
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const int height = heightOf(item, inner.width());
    item->setGeometry(QRect(inner.left(), top, inner.width(), height));
    top += height;
  }
}

void NaturalHeightColumn::invalidate() {
  cachedWidth_ = -1;
  QLayout::invalidate();
}

}  // namespace halvex
