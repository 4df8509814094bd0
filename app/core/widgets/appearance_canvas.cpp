/*
 * Paints a theme mode's backdrop picture behind one content widget, then lays a vertical
 * surface-coloured gradient over it with alphas from veilAlphas. The backdrop is looked up again
 * at each paint, so a new theme mode or an appearance change event only needs a repaint.
 */
#include "app/core/widgets/appearance_canvas.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"

namespace halvex {

AppearanceCanvas::AppearanceCanvas(std::optional<QString> themeMode, bool strong, QWidget* parent)
    : QWidget(parent), themeMode_(std::move(themeMode)), strong_(strong) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

// The old content is deleted here, so the canvas owns what it is given; null leaves it empty.
void AppearanceCanvas::setContent(QWidget* content) {
  if (content_ == content) return;
  delete content_;
  content_ = content;
  if (content_) layout()->addWidget(content_);
}

void AppearanceCanvas::setThemeMode(std::optional<QString> themeMode) {
  if (themeMode_ == themeMode) return;
  themeMode_ = std::move(themeMode);
  update();
}

bool AppearanceCanvas::hasBackdrop() const { return appearanceBackdrop(themeMode_, this).has_value(); }

std::pair<double, double> AppearanceCanvas::veilAlphas(bool dark, bool strong) {
  if (strong) return {0.91, 0.94};
  return dark ? std::pair{0.73, 0.83} : std::pair{0.48, 0.76};
}

bool AppearanceCanvas::event(QEvent* event) {
  if (event->type() == AppAppearance::changeEvent()) update();
  return QWidget::event(event);
}

void AppearanceCanvas::paintEvent(QPaintEvent*) {
  const std::optional<Backdrop> backdrop = appearanceBackdrop(themeMode_, this);
  if (!backdrop) return;
  QPainter painter(this);
  paintBackdrop(painter, QRectF(rect()), *backdrop);
  const AppTheme& theme = AppTheme::of(this);
  const QColor surface = theme.colorScheme.surface();
  const auto [top, bottom] = veilAlphas(theme.isDark(), strong_);
  QLinearGradient veil(QPointF(width() / 2.0, 0), QPointF(width() / 2.0, height()));
  veil.setColorAt(0.0, withAlpha(surface, top));
  veil.setColorAt(1.0, withAlpha(surface, bottom));
  painter.fillRect(rect(), veil);
}

}  // namespace halvex
