#include "app/features/composer/menu_reveal.h"

#include <QEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionMenuItem>

#include "app/core/platform/desktop_motion.h"

namespace halvex {

void MenuReveal::install(QMenu* panel) {
  if (!panel || panel->findChild<MenuReveal*>(QString(), Qt::FindDirectChildrenOnly)) return;
  new MenuReveal(panel);
}

double MenuReveal::opacityOf(const QMenu* panel) {
  const auto* reveal = panel ? panel->findChild<MenuReveal*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  return reveal ? reveal->opacity_ : 1.0;
}

MenuReveal::MenuReveal(QMenu* panel) : QObject(panel) {
  fade_.setStartValue(kStartOpacity);
  fade_.setEndValue(1.0);
  fade_.setDuration(80);
  fade_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&fade_, &QVariantAnimation::valueChanged, panel, [this, panel](const QVariant& value) {
    opacity_ = value.toDouble();
    panel->update();
  });
  panel->installEventFilter(this);
}

bool MenuReveal::eventFilter(QObject* watched, QEvent* event) {
  auto* panel = static_cast<QMenu*>(watched);
  if (event->type() == QEvent::Show) {
    fade_.stop();
    opacity_ = DesktopMotion::instance().animationsEnabled() ? kStartOpacity : 1.0;
    if (opacity_ < 1.0) fade_.start();
  } else if (event->type() == QEvent::Paint && opacity_ < 1.0) {
    // The panel paints itself first; its entries are then laid again over its own background at
    // the fade's opacity.
    static_cast<QObject*>(panel)->event(event);
    paintFaded(panel);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void MenuReveal::paintFaded(QMenu* panel) {
  QRegion entries;
  for (QAction* action : panel->actions()) {
    if (action->isVisible() && !action->isSeparator()) entries += panel->actionGeometry(action);
  }
  // The panel's own background, laid over its entries at the rest of the fade's opacity: the
  // same as entries drawn at that opacity over the background.
  QPainter painter(panel);
  painter.setClipRegion(entries);
  painter.setOpacity(1.0 - opacity_);
  QStyleOptionMenuItem background;
  background.initFrom(panel);
  background.state = QStyle::State_None;
  background.checkType = QStyleOptionMenuItem::NotCheckable;
  panel->style()->drawPrimitive(QStyle::PE_PanelMenu, &background, &painter, panel);
  background.menuItemType = QStyleOptionMenuItem::EmptyArea;
  background.rect = panel->rect();
  background.menuRect = panel->rect();
  panel->style()->drawControl(QStyle::CE_MenuEmptyArea, &background, &painter, panel);
}

}  // namespace halvex
