/*
 * Holds the model chooser's shared drawing code. pickerFont resolves fonts through the widget's
 * theme. paintPickerCard draws a card with a faked shadow, falling back to colour-scheme colours
 * for theme values left unset. paintWrapped lays text out with QTextLayout, then paints the kept
 * lines or, given a null painter, only measures them.
 */
#include "app/features/composer/model_picker/model_picker_paint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "app/core/theme/app_theme.h"

namespace halvex {

QFont pickerFont(const QWidget* context, double size, int weight) {
  TextStyle style;
  style.family = fonts::kInterfaceFamily;
  style.fallbacks = fonts::cjkFallbacks();
  style.size = size;
  style.weight = weight;
  return AppTheme::of(context).font(style);
}

void paintPickerCard(QPainter& painter, const QRectF& rect, const AppTheme& theme, double radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor shadow = theme.menuPanel.shadow.isValid() ? theme.menuPanel.shadow : QColor(0, 0, 0, 0x33);
  // A few widening translucent outlines stand in for the elevation blur.
  for (int step = 1; step <= 4; ++step) {
    QColor ring = shadow;
    ring.setAlphaF(shadow.alphaF() * 0.22 / step);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ring);
    painter.drawRoundedRect(rect.adjusted(-step, -step + 2, step, step + 2), radius + step, radius + step);
  }
  const QColor background = theme.menuPanel.background.isValid() ? theme.menuPanel.background : theme.colorScheme.surface();
  // A border that is invalid or fully transparent falls back to the scheme's outline colour.
  const QColor border = theme.menuPanel.border.isValid() && theme.menuPanel.border.alpha() > 0
                            ? theme.menuPanel.border
                            : theme.colorScheme.outlineVariant();
  painter.setBrush(background);
  painter.setPen(QPen(border, 1));
  painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.restore();
}

double paintWrapped(QPainter* painter, const QRectF& rect, const QString& text, const QFont& font, int maxLines,
                    const QColor& color) {
  if (text.isEmpty() || rect.width() <= 0) return 0;
  const QFontMetricsF metrics(font);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<std::pair<int, int>> lines;  // start, length
  double y = 0;
  bool more = false;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // One line past the limit is created only to learn that text remains; it is never measured or
    // kept.
    if (int(lines.size()) == maxLines) {
      more = true;
      break;
    }
    line.setLineWidth(rect.width());
    lines.emplace_back(line.textStart(), line.textLength());
    // Height counts only kept lines, at the font's line height. With maxLines 0 nothing is kept,
    // and the result is 0.
    y += metrics.height();
  }
  layout.endLayout();
  if (painter) {
    painter->save();
    painter->setFont(font);
    painter->setPen(color);
    double top = rect.top();
    for (std::size_t index = 0; index < lines.size(); ++index) {
      QString piece = text.mid(lines[index].first, lines[index].second);
      // The last kept line is elided from its own start through the rest of the text, so the
      // ellipsis shows where the text is cut.
      if (index + 1 == lines.size() && more) piece = metrics.elidedText(text.mid(lines[index].first), Qt::ElideRight, rect.width());
      painter->drawText(QPointF(rect.left(), top + metrics.ascent()), piece);
      top += metrics.height();
    }
    painter->restore();
  }
  return y;
}

}  // namespace halvex
