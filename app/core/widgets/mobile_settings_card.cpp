/*
 * Stacks the given rows vertically with a one-pixel gap between neighbours and paints a rounded
 * card behind them, with a hairline drawn in each gap. The layout's bottom margin leaves
 * kSpaceBelow pixels below the card, and paintEvent subtracts the same amount from the card's
 * height.
 */
#include "app/core/widgets/mobile_settings_card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"

namespace halvex {

MobileSettingsCard::MobileSettingsCard(QList<QWidget*> rows, double dividerIndent, QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)), dividerIndent_(dividerIndent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, kSpaceBelow);
  layout->setSpacing(0);
  for (int i = 0; i < rows_.size(); ++i) {
    // One pixel between rows holds the divider line.
    if (i > 0) layout->addSpacing(1);
    layout->addWidget(rows_[i]);
  }
}

QList<QLineF> MobileSettingsCard::dividerLines() const {
  QList<QLineF> lines;
  for (int i = 1; i < rows_.size(); ++i) {
    // The line sits half a pixel above row i, in the middle of the one-pixel spacing: a row top of
    // 45 gives y 44.5, so the 0.5-wide pen stays inside the gap.
    const double y = rows_[i]->geometry().top() - 0.5;
    lines << QLineF(dividerIndent_, y, width() - 18.0, y);
  }
  return lines;
}

QColor MobileSettingsCard::backdrop(const ColorScheme& scheme) {
  return scheme.isDark() ? scheme.surfaceContainerLow() : QColor::fromRgba(0xFFF7F7F7);
}

void MobileSettingsCard::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(0, 0, width(), height() - kSpaceBelow), kCornerRadius, kCornerRadius);
  painter.fillPath(card, scheme.surface());
  // Clipping to the card keeps the dividers within the rounded corners.
  painter.setClipPath(card);
  painter.setPen(QPen(scheme.outlineVariant(), 0.5));
  for (const QLineF& line : dividerLines()) painter.drawLine(line);
}

}  // namespace halvex
