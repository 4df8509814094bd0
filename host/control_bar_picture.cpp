#include "host/control_bar_picture.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace halvex::host {

int scaledToDpi(int value, int dpi) {
  const long long product = static_cast<long long>(value) * dpi;
  const long long half = 48;
  return static_cast<int>(product >= 0 ? (product + half) / 96 : (product - half) / 96);
}

QString controlBarStatusText(const QString& label, bool paused) {
  return (paused ? QStringLiteral("你正在操作 ") : QStringLiteral("正在操作 ")) + label;
}

QString controlBarPauseButtonText(bool paused) {
  return paused ? QStringLiteral("让 Halvex 继续") : QStringLiteral("我来操作");
}

int pillAlpha(int row, int column, int width, int height) {
  const double radius = height / 2.0;
  const double dx = std::max({radius - column - 0.5, column + 0.5 - (width - radius), 0.0});
  const double dy = row + 0.5 - radius;
  const double coverage = std::clamp(radius + 0.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
  return static_cast<int>(coverage * 255 + 0.5);
}

namespace {

// The take-over symbol: a pointer arrow, the user's own hand on the mouse, in a 15 x 15 box.
void drawTakeOverSymbol(QPainter& painter, const QRectF& box) {
  const double s = box.width() / 15.0;
  QPainterPath arrow;
  arrow.moveTo(box.left() + 3.5 * s, box.top() + 1.5 * s);
  arrow.lineTo(box.left() + 3.5 * s, box.top() + 12.5 * s);
  arrow.lineTo(box.left() + 6.4 * s, box.top() + 9.8 * s);
  arrow.lineTo(box.left() + 8.4 * s, box.top() + 13.8 * s);
  arrow.lineTo(box.left() + 10.2 * s, box.top() + 12.9 * s);
  arrow.lineTo(box.left() + 8.3 * s, box.top() + 9.0 * s);
  arrow.lineTo(box.left() + 12.0 * s, box.top() + 9.0 * s);
  arrow.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(0xFF212728));
  painter.drawPath(arrow);
}

}  // namespace

QImage renderControlBarPicture(int dpi, bool paused, const QString& statusText, const QIcon& mark) {
  const int width = scaledToDpi(kControlBarWidth, dpi);
  const int height = scaledToDpi(kControlBarHeight, dpi);
  if (dpi <= 0 || width <= 0 || height <= 0) return {};
  QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
  picture.fill(QColor::fromRgba(0xFFF5F7F6));
  {
    QPainter painter(&picture);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.scale(dpi / 96.0, dpi / 96.0);
    painter.setPen(Qt::NoPen);

    painter.setBrush(QColor::fromRgba(paused ? 0xFFB97C24 : 0xFF3F9369));
    painter.drawEllipse(QRectF(38, 17, 6, 6));
    painter.setBrush(QColor::fromRgba(0xFFCACFCF));
    painter.drawRect(QRectF(179, 12, 1, 16));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(kControlBarPauseButton));
    if (paused) {
      painter.setBrush(QColor::fromRgba(0xFF212728));
      painter.drawPolygon(QPolygonF({QPointF(199, 15), QPointF(207, 20), QPointF(199, 25)}));
    }
    QPainterPath stop;
    stop.addRoundedRect(QRectF(230, 16, 8, 8), 1.5, 1.5);
    painter.setBrush(QColor::fromRgba(0xFFA43F3F));
    painter.drawPath(stop);

    const int markPixels = scaledToDpi(18, dpi);
    if (!mark.isNull()) painter.drawPixmap(QRectF(12, 11, 18, 18), mark.pixmap(markPixels, markPixels), QRectF());
    if (!paused) drawTakeOverSymbol(painter, QRectF(195, 13, 15, 15));

    // Microsoft YaHei UI where it exists, the desktop's CJK sans-serif otherwise.
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(QColor(0x21, 0x27, 0x28));
    const QRectF textRect(kControlBarStatusRect);
    const QString shown = QFontMetricsF(font).elidedText(statusText, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }
  // The pill: premultiplied, each colour byte scaled by the pixel's coverage.
  for (int row = 0; row < height; ++row) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(row));
    for (int column = 0; column < width; ++column) {
      const int alpha = pillAlpha(row, column, width, height);
      const QRgb pixel = line[column];
      const auto scale = [alpha](int c) { return (c * alpha + 127) / 255; };
      line[column] = qRgba(scale(qRed(pixel)), scale(qGreen(pixel)), scale(qBlue(pixel)), alpha);
    }
  }
  return picture;
}

}  // namespace halvex::host
