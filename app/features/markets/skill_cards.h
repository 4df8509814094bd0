#pragma once

// The catalogue cards of the skill square, painted rather than built from widgets: one grid
// widget draws the cards in view of thousands of entries and tells a press on a card from a
// press on its action control (install, or the menu of an installed skill).

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/features/markets/skill_marketplace_state.h"

namespace halvex {

enum class SkillCardForm {
  Tile,            // the wide grid's tile: menu or install control
  Featured,        // the featured block's tile: always the install control
  Compact,         // the narrow list's row: menu or a "plus" install button
  NarrowFeatured,  // the narrow featured strip: install control beside the name
};

// Which control a card's action is now.
enum class SkillCardAction { Install, Installed, Menu };
SkillCardAction skillCardAction(SkillCardForm form, bool installed);
QString skillCardActionTooltip(SkillCardAction action);

class SkillCardGrid : public QWidget {
  Q_OBJECT

 public:
  SkillCardGrid(SkillCardForm form, QWidget* parent = nullptr);

  // The entries at PLACES of STATE's catalogue, COLUMNS a row (one row when HORIZONTAL), each
  // card CARD_WIDTH × CARD_HEIGHT (0 width: the width divided among the columns), GAP apart.
  void show(const SkillMarketplaceState* state, std::vector<int> places, int columns, int cardHeight, int gap,
            int cardWidth = 0, bool horizontal = false);
  const std::vector<int>& places() const { return places_; }
  // The card box of the entry at index I of places().
  QRect cardRect(int index) const;
  QRect actionRect(int index) const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return !horizontal_; }
  int heightForWidth(int width) const override;

 signals:
  void opened(int place);
  void actionPressed(int place, QPoint globalPosition);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int hitCard(const QPoint& point) const;
  int cardWidthFor(int width) const;
  void paintCard(QPainter& painter, int index, const QRect& box) const;

  SkillCardForm form_;
  QPointer<const SkillMarketplaceState> state_;
  std::vector<int> places_;
  int columns_ = 1;
  int cardHeight_ = 120;
  int gap_ = 14;
  int fixedCardWidth_ = 0;
  bool horizontal_ = false;
  int hovered_ = -1;
  bool actionHovered_ = false;
  int pressed_ = -1;
  bool pressedOnAction_ = false;
};

}  // namespace halvex
