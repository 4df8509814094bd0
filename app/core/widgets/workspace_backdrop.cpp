/*
 * Picks one of three fills for the workspace background from the theme's platform and the
 * appearance, and lays out either the child itself or a MobileDrawer that holds it. fill() is
 * asked both by arrange(), which runs at construction and again on theme or parent changes, and by
 * paintEvent, so the layout and the painting follow the same decision.
 */
#include "app/core/widgets/workspace_backdrop.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"

namespace halvex {

WorkspaceBackdrop::WorkspaceBackdrop(QWidget* child, WorkspaceTouchDrawer touch, QWidget* parent)
    : QWidget(parent), child_(child), touch_(touch) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  arrange();
}

WorkspaceBackdrop::Fill WorkspaceBackdrop::fill() const {
  const AppTheme& theme = AppTheme::of(this);
  if (HalvexStyle::isTouchPlatform(theme.platform)) return Fill::TouchDrawer;
  // Windows always takes the solid panel; on other desktops the gradient is used only when
  // appearanceBackdrop answers false.
  if (theme.platform != TargetPlatform::Windows && !appearanceBackdrop(AppAppearance::of(this), this)) {
    return Fill::Gradient;
  }
  return Fill::SolidPanel;
}

void WorkspaceBackdrop::arrange() {
  const bool touch = fill() == Fill::TouchDrawer;
  // The drawer is created at most once and holds the child as its page; if the platform later
  // stops being touch, the drawer stays and the child is not added beside it.
  if (touch && !mobileDrawer_) {
    mobileDrawer_ = new MobileDrawer(touch_.width, touch_.drawer, touch_.swipeAnywhere, child_,
                                     {touch_.pageColor, touch_.backdropColor}, this);
    layout()->addWidget(mobileDrawer_);
  } else if (!touch && !mobileDrawer_ && child_ && layout()->indexOf(child_) < 0) {
    layout()->addWidget(child_);
  }
}

bool WorkspaceBackdrop::event(QEvent* event) {
  // The platform comes from the theme, known once the backdrop sits in the window.
  if (event->type() == AppTheme::changeEvent() || event->type() == QEvent::ParentChange) arrange();
  return QWidget::event(event);
}

void WorkspaceBackdrop::paintEvent(QPaintEvent*) {
  const Fill mode = fill();
  if (mode == Fill::TouchDrawer) return;  // the drawer paints its own background
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  QPainter painter(this);
  if (mode == Fill::SolidPanel) {
    painter.fillRect(rect(), AppAppearance::panel(this, scheme.surfaceContainerLow()));
    return;
  }
  // The gradient runs along the diagonal from the top-left to the bottom-right corner, with the
  // middle stop at the scheme's surface colour when dark and at surfaceContainerLow when light.
  QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
  if (scheme.isDark()) {
    gradient.setColorAt(0.0, QColor::fromRgba(0xFF202225));
    gradient.setColorAt(0.5, scheme.surface());
    gradient.setColorAt(1.0, QColor::fromRgba(0xFF1D2522));
  } else {
    const QColor low = scheme.surfaceContainerLow();
    gradient.setColorAt(0.0, compositeOver(QColor::fromRgba(0x4091B4D4), low));
    gradient.setColorAt(0.5, low);
    gradient.setColorAt(1.0, compositeOver(QColor::fromRgba(0x4088BBAA), low));
  }
  painter.fillRect(rect(), gradient);
}

}  // namespace halvex
