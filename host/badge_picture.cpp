#include "host/badge_picture.h"

#include <QFont>
#include <QPainter>
#include <QPen>

namespace halvex::host {

unsigned raisedBadgeCount(unsigned count) {
  return count >= kBadgeCountLimit ? kBadgeCountLimit : count + 1;
}

QString badgeText(unsigned count) {
  return count < kBadgeCountLimit ? QString::number(count) : QStringLiteral("99+");
}

QString badgeDescription(unsigned count) {
  if (count == 0) return {};
  return QString::number(count) + QStringLiteral(" 条未查看的提醒");
}

int badgeFontPixelSize(qsizetype characters) {
  if (characters <= 1) return 43;
  return characters == 2 ? 37 : 28;
}

QImage drawBadgePicture(unsigned count) {
  if (count == 0) return {};
  QImage picture(kBadgePictureSide, kBadgePictureSide, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(0xFF202128));
  painter.drawEllipse(QRectF(1, 1, 62, 62));
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgba(0xB9FFFFFF), 2));
  painter.drawEllipse(QRectF(2, 2, 60, 60));

  const QString text = badgeText(count);
  // Segoe UI where it exists; the style hint gives the desktop's sans-serif otherwise.
  QFont font(QStringLiteral("Segoe UI"));
  font.setStyleHint(QFont::SansSerif);
  font.setBold(true);
  font.setPixelSize(badgeFontPixelSize(text.size()));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(0, 0, kBadgePictureSide, kBadgePictureSide), Qt::AlignCenter, text);
  painter.end();
  return picture;
}

}  // namespace halvex::host
