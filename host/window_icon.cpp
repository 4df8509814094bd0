#include "host/window_icon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace halvex::host {

QIcon applicationMark() {
  QFile file(QStringLiteral(":/host/halvex-mark.svg"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Drawn as pictures here rather than left to an SVG icon plug-in, which a desktop may lack.
  QByteArray drawing = file.readAll();
  drawing.replace("currentColor", "#111111");
  QSvgRenderer renderer(drawing);
  if (!renderer.isValid()) return {};
  QIcon icon;
  for (const int side : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace halvex::host
