// The composer's hand-painted rows keep their hover through the one watcher of enter and leave.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "app/features/composer/composer_chips.h"
#include "app/features/composer/model_picker/model_menu.h"

namespace halvex {
namespace {

void send(QWidget* widget, QEvent::Type type) {
  QEvent event(type);
  QCoreApplication::sendEvent(widget, &event);
}

TEST(ComposerHover, RowsFollowThePointer) {
  ComposerExpertChip chip(QStringLiteral("专家"), nullptr, {});
  send(&chip, QEvent::Enter);
  EXPECT_TRUE(chip.isHovered());
  send(&chip, QEvent::Leave);
  EXPECT_FALSE(chip.isHovered());

  // A model row highlights itself when the pointer comes, never when it goes.
  ModelMenuRow row(ModelMenuRow::Kind::Back, QStringLiteral("返回"), Json(), QUrl());
  int highlights = 0;
  row.onHighlight = [&] { ++highlights; };
  send(&row, QEvent::Enter);
  send(&row, QEvent::Leave);
  send(&row, QEvent::Enter);
  EXPECT_EQ(highlights, 2);
}

}  // namespace
}  // namespace halvex
