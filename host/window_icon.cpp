#include "host/window_icon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace halvex::host {

namespace {

constexpr int kMarkSides[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};

}  // namespace

QIcon applicationMark(bool forDarkDesktop) {
  QFile file(QStringLiteral(":/host/halvex-mark.svg"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Drawn as pictures here rather than left to an SVG icon plug-in, which a desktop may lack.
  QByteArray drawing = file.readAll();
  drawing.replace("currentColor", forDarkDesktop ? "#F2F3F3" : "#111111");
  QSvgRenderer renderer(drawing);
  if (!renderer.isValid()) return {};
  QIcon icon;
  for (const int side : kMarkSides) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

QIcon markWithBadge(const QIcon& mark, const QImage& badge) {
  if (badge.isNull()) return mark;
  QIcon icon;
  for (const int side : kMarkSides) {
    QPixmap pixmap = mark.pixmap(side, side);
    if (pixmap.isNull()) continue;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Large enough to read on the smallest icon, as the taskbar's overlay is.
    const int badgeSide = std::max(10, side * 5 / 8);
    painter.drawImage(QRect(side - badgeSide, side - badgeSide, badgeSide, badgeSide), badge);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace halvex::host
