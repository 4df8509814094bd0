#pragma once

// Drawing helpers the model chooser's parts share: interface fonts, the elevated card, and text
// laid out on a bounded number of lines.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace halvex {

struct AppTheme;

// The interface font at SIZE logical pixels and WEIGHT (100..900), at the theme's text scale.
QFont pickerFont(const QWidget* context, double size, int weight = 400);

// An elevated card: soft shadow, RADIUS corners, a 1 px border.
void paintPickerCard(QPainter& painter, const QRectF& rect, const AppTheme& theme, double radius = 12);

// TEXT wrapped into RECT's width on at most MAX_LINES lines, the last one elided; answers the
// height used. With PAINTER null only measures.
double paintWrapped(QPainter* painter, const QRectF& rect, const QString& text, const QFont& font, int maxLines,
                    const QColor& color = {});

}  // namespace halvex
