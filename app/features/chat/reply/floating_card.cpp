/*
 * Builds a raised toolbar card: a padded horizontal row whose drop shadow grows with the
 * elevation, over a translucent background, so that only the rounded shape painted here shows.
 * Buttons and dividers are added to the row in the order they are called.
 */
#include "app/features/chat/reply/floating_card.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop_menu_style.h"
#include "app/core/widgets/styled_button.h"

namespace halvex {

FloatingCard::FloatingCard(double elevation, int padding, QWidget* parent) : QWidget(parent) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(padding, padding, padding, padding);
  row_->setSpacing(0);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  // The blur is three times the elevation and the offset is half of it, so an elevation of 4 gives
  // a blur of 12 and a shadow 2 pixels down.
  shadow->setBlurRadius(elevation * 3);
  shadow->setOffset(0, elevation / 2);
  shadow->setColor(QColor(0, 0, 0, 64));
  setGraphicsEffect(shadow);
  // Keeps the corners outside the rounded rectangle clear, so the window behind shows through
  // them.
  setAttribute(Qt::WA_TranslucentBackground);
}

StyledButton* FloatingCard::addButton(const QString& label, const QString& icon, double iconSize, int minimumHeight) {
  auto* button = new StyledButton(label, [minimumHeight](const QWidget* context) {
    ButtonStyle style = chatSelectionButtonStyle(context);
    // Only the minimum height is changed. A width of 0 lets the label decide how wide the button
    // is.
    style.minimumSize = QSizeF(0, minimumHeight);
    return style;
  }, this);
  if (!icon.isEmpty()) button->setIconName(icon, iconSize);
  button->setAccessibleName(label);
  row_->addWidget(button);
  return button;
}

void FloatingCard::addDivider() {
  auto* line = new QWidget(this);
  line->setFixedWidth(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, AppTheme::of(this).colorScheme.outlineVariant());
  line->setPalette(palette);
  // The 1 pixel line gets 2 pixels of spacing on each side, so a divider takes 5 pixels of the
  // row.
  row_->addSpacing(2);
  row_->addWidget(line);
  row_->addSpacing(2);
}

void FloatingCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  QPainterPath shape;
  // The half-pixel inset centres the 1 pixel border stroke on whole pixels inside the widget, so
  // the border is not clipped at the edges.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.fillPath(shape, scheme.surface());
  painter.setPen(QPen(scheme.outlineVariant(), 1));
  painter.drawPath(shape);
}

}  // namespace halvex
