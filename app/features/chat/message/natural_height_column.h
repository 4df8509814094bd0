#pragma once

// A layout that stacks its widgets at full width, each at its own height for that width, from
// the top down, whatever height it is given: a short rectangle clips the end instead of
// squeezing every widget. A reply's body grows while its row still has the height it was last
// measured at; squeezing would lay out every earlier part twice (short, then back) at each
// step of a long trace.

#include "app/features/chat/message/chat_message_parts.h"

namespace halvex {

class NaturalHeightColumn : public message_parts::ItemListLayout {
 public:
  explicit NaturalHeightColumn(QWidget* parent);

  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  void invalidate() override;

 private:
  static int heightOf(QLayoutItem* item, int width);

  mutable int cachedWidth_ = -1;
  mutable int cachedHeight_ = 0;
};

}  // namespace halvex
