/*
 * Tests NaturalHeightColumn, which stacks each visible widget at the column's full width and the
 * height it asks for there, starting below the top margin. When the column is too short, the
 * widgets keep their height and the end is clipped instead of squeezed. After a widget is added
 * and the column grows, the widgets before it keep their geometry.
 */
#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <QWidget>

#include "app/features/chat/message/natural_height_column.h"

namespace halvex::testing {
namespace {

// A child whose height is twice its width, that counts the times it is resized.
class Tall : public QWidget {
 public:
  using QWidget::QWidget;
  // Counts Resize events, so the test can prove that the earlier widgets were never resized again.
  int resizes = 0;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width * 2; }
  QSize sizeHint() const override { return {50, 100}; }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::Resize) ++resizes;
    return QWidget::event(event);
  }
};

TEST(NaturalHeightColumnTest, AShortPlaceClipsTheEndInsteadOfSqueezingTheWidgets) {
  QWidget column;
  auto* layout = new NaturalHeightColumn(&column);
  layout->setContentsMargins(0, 4, 0, 4);
  auto* first = new Tall(&column);
  auto* hidden = new QLabel(QStringLiteral("hidden"), &column);
  auto* second = new Tall(&column);
  layout->addWidget(first);
  layout->addWidget(hidden);
  layout->addWidget(second);
  hidden->hide();
  // At width 40 each Tall asks for 80, and the hidden label adds nothing: 4 + 80 + 80 + 4 = 168.
  EXPECT_EQ(layout->totalHeightForWidth(40), 4 + 80 + 80 + 4) << "a hidden widget takes no room";

  // 100 is less than the 168 the content needs, yet both widgets below still get their full 80
  // pixels.
  column.setGeometry(0, 0, 40, 100);
  column.show();
  layout->activate();
  EXPECT_EQ(first->geometry(), QRect(0, 4, 40, 80));
  EXPECT_EQ(second->geometry(), QRect(0, 84, 40, 80));

  // The body grows while its place is still short: the widgets before keep their geometry.
  const int firstResizes = first->resizes;
  auto* third = new Tall(&column);
  layout->addWidget(third);
  third->show();
  layout->activate();
  column.resize(40, 120);
  layout->activate();
  EXPECT_EQ(first->resizes, firstResizes);
  // The third widget starts below the first two: 4 + 80 + 80 = 164.
  EXPECT_EQ(third->geometry(), QRect(0, 164, 40, 80));
  EXPECT_EQ(layout->totalHeightForWidth(40), 4 + 3 * 80 + 4);
}

}  // namespace
}  // namespace halvex::testing
