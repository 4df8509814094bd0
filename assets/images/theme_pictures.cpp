// Paints the five picture themes' backgrounds: quiet, softly lit scenes whose colours sit around
// each theme's seed colour. Run at build time; every picture comes out the same on every run
// (fixed random seeds), so the build is reproducible.
//
//   theme_pictures <output folder>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1200;

// Wraps a fixed-seed Mersenne Twister, and each picture makes its own (seeds 11, 23, 37, 41 and
// 53), so pictures do not affect one another. Within a picture, adding or removing any call shifts
// all later values. The engine's sequence is fixed by the standard, but the distributions' mapping
// is left to the standard library.
class Dice {
 public:
  explicit Dice(unsigned seed) : engine_(seed) {}
  double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(engine_); }
  // Both ends are inclusive: integer(0, 3) picks one of four entries.
  int integer(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
  // True with probability P: chance(0.32) lights roughly one window slot in three.
  bool chance(double p) { return uniform(0, 1) < p; }

 private:
  std::mt19937 engine_;
};

// Transparent premultiplied layers let separately painted parts be stacked with drawImage.
QImage canvas() {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A cheap, smooth blur: down to 1/FACTOR and back up with smooth filtering, twice.
QImage blurred(const QImage& image, int factor) {
  // Integer sizes truncate: with factor 3 a 1920×1200 image goes to 640×400, then 320×200 and back
  // to 640×400, then up to 1920×1200, the input's size, so it lines up with the sharp layer.
  QImage small = image.scaled(image.width() / factor, image.height() / factor, Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
  small = small.scaled(small.width() / 2, small.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
              .scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return small.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void verticalGradient(QPainter& p, const QRectF& area, std::initializer_list<std::pair<double, QColor>> stops) {
  QLinearGradient gradient(area.topLeft(), area.bottomLeft());
  for (const auto& [at, color] : stops) gradient.setColorAt(at, color);
  p.fillRect(area, gradient);
}

void glow(QPainter& p, QPointF centre, double radius, QColor color) {
  // Full colour at the centre, 35% of its alpha at 45% of the radius, transparent at the rim. The
  // painter is left with no pen and this gradient as its brush.
  QRadialGradient gradient(centre, radius);
  gradient.setColorAt(0.0, color);
  QColor middle = color;
  middle.setAlphaF(color.alphaF() * 0.35);
  gradient.setColorAt(0.45, middle);
  QColor edge = color;
  edge.setAlpha(0);
  gradient.setColorAt(1.0, edge);
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawEllipse(centre, radius, radius);
}

// A rolling ridge across the picture: sums of sines, filled down to the bottom.
QPainterPath ridge(double baseY, double amplitude, double waves, double phase, double roughness, Dice& dice) {
  QPainterPath path;
  // Starting at the bottom-left corner and ending down the right edge lets the closed path fill
  // everything below the curve.
  path.moveTo(0, kHeight);
  const double jitterPhase = dice.uniform(0, 6.28);
  for (int x = 0; x <= kWidth; x += 8) {
    const double t = x / double(kWidth);
    // 6.283 is close to 2π, so WAVES counts whole swells across the width. A faster wave at 35%
    // amplitude and a ripple of ROUGHNESS pixels, about 14 cycles wide (90 / 2π), roughen the
    // line.
    const double y = baseY + amplitude * std::sin(t * waves * 6.283 + phase) +
                     amplitude * 0.35 * std::sin(t * waves * 17.0 + phase * 2.1) +
                     roughness * std::sin(t * 90.0 + jitterPhase);
    path.lineTo(x, y);
  }
  path.lineTo(kWidth, kHeight);
  path.closeSubpath();
  return path;
}

void flower(QPainter& p, QPointF centre, double size, QColor petal, QColor heart, double turn) {
  p.setPen(Qt::NoPen);
  p.setBrush(petal);
  // Five petals 72° apart, each centred 0.55·size out with radius 0.48·size. For size 10, petals
  // of radius 4.8 sit 5.5 from the centre and overlap the heart of radius 3.2, which is drawn
  // last, on top.
  for (int i = 0; i < 5; ++i) {
    const double angle = turn + i * 2.0 * std::numbers::pi / 5.0;
    const QPointF at = centre + QPointF(std::cos(angle), std::sin(angle)) * size * 0.55;
    p.drawEllipse(at, size * 0.48, size * 0.48);
  }
  p.setBrush(heart);
  p.drawEllipse(centre, size * 0.32, size * 0.32);
}

// 花间午睡: an afternoon garden, flowering branches over a meadow, the sun behind them on the right.
QImage flowerNap() {
  Dice dice(11);
  QImage image = canvas();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  verticalGradient(p, QRectF(0, 0, kWidth, kHeight),
                   {{0.0, QColor(0xCF, 0xE8, 0xDF)}, {0.45, QColor(0xF4, 0xEE, 0xD8)}, {1.0, QColor(0xB9, 0xD6, 0xC0)}});
  // The sun sits at 70% across and 22% down, which is (1344, 264) on the canvas.
  glow(p, QPointF(kWidth * 0.70, kHeight * 0.22), 620, QColor(255, 244, 214, 230));

  const QColor hills[] = {QColor(0x9C, 0xC4, 0xB2), QColor(0x74, 0xA8, 0x93), QColor(0x4E, 0x8A, 0x77)};
  // Drawn back to front: for i = 0, 1, 2 the ridges sit at 624, 744 and 864 px with amplitudes 40,
  // 32 and 24, so each nearer ridge covers the foot of the one before.
  for (int i = 0; i < 3; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(hills[i]);
    p.drawPath(ridge(kHeight * (0.52 + i * 0.1), 40 - i * 8, 1.2 + i * 0.6, i * 1.7, 3, dice));
  }
  // Darkens the bottom 22%, from transparent to alpha 220 at the edge.
  verticalGradient(p, QRectF(0, kHeight * 0.78, kWidth, kHeight * 0.22),
                   {{0.0, QColor(0x3F, 0x7A, 0x67, 0)}, {1.0, QColor(0x2C, 0x5E, 0x50, 220)}});

  // Meadow flowers: small and pale far away, larger and brighter in front.
  const QColor petals[] = {QColor(0xFF, 0xF6, 0xF0), QColor(0xF6, 0xC6, 0xD0), QColor(0xFF, 0xE0, 0x9A),
                           QColor(0xE9, 0xB4, 0xE0)};
  for (int i = 0; i < 900; ++i) {
    // Depth 0 is far and 1 near. It places the flower between 66% of the height and the bottom
    // edge, and sets alpha from 0.55 to 1.0.
    const double depth = dice.uniform(0, 1);
    const double y = kHeight * (0.66 + depth * 0.34);
    const double x = dice.uniform(-20, kWidth + 20);
    // Squaring keeps most flowers small: depth 0.5 gives size 8, while depth 1 gives 23.
    const double size = 3 + depth * depth * 20;
    QColor petal = petals[dice.integer(0, 3)];
    petal.setAlphaF(0.55 + depth * 0.45);
    flower(p, QPointF(x, y), size, petal, QColor(0xF2, 0xB6, 0x3C), dice.uniform(0, 6.28));
  }

  // Flowering branches hanging in from the top right, out of focus in front of the sun.
  QImage branches = canvas();
  {
    // The painter lives only in this block, so it has finished before the layer is blurred and
    // drawn.
    QPainter b(&branches);
    b.setRenderHint(QPainter::Antialiasing);
    for (int stem = 0; stem < 7; ++stem) {
      QPainterPath path;
      // Starts 20 px above the top edge, between 45% and 105% of the width, so every stem enters
      // from outside the picture.
      const QPointF start(kWidth * dice.uniform(0.45, 1.05), -20);
      path.moveTo(start);
      const QPointF end(start.x() - dice.uniform(120, 420), kHeight * dice.uniform(0.18, 0.42));
      path.cubicTo(start + QPointF(-40, 160), end + QPointF(90, -120), end);
      b.setPen(QPen(QColor(0x5B, 0x4A, 0x3E, 200), dice.uniform(3, 7), Qt::SolidLine, Qt::RoundCap));
      b.setBrush(Qt::NoBrush);
      b.drawPath(path);
      // 26 blossoms per stem, placed along the last 85% of its curve and scattered up to 30 px
      // sideways and 24 px up or down.
      for (int bloom = 0; bloom < 26; ++bloom) {
        const QPointF at = path.pointAtPercent(dice.uniform(0.15, 1.0)) + QPointF(dice.uniform(-30, 30), dice.uniform(-24, 24));
        QColor petal = dice.chance(0.5) ? QColor(0xF7, 0xC9, 0xD4) : QColor(0xFF, 0xF3, 0xF4);
        flower(b, at, dice.uniform(9, 18), petal, QColor(0xE8, 0x9A, 0x6C), dice.uniform(0, 6.28));
      }
    }
  }
  // The blurred copy goes under the sharp one, giving each branch and blossom a soft halo.
  p.drawImage(0, 0, blurred(branches, 3));
  p.drawImage(0, 0, branches);
  return image;
}

// 雨城暮色: a city at dusk in the rain, towers on the left, lit windows reflected in the street.
QImage rainCity() {
  Dice dice(23);
  QImage image = canvas();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The sky fills only the top 75% (900 px); the street reflection later fills the rest.
  verticalGradient(p, QRectF(0, 0, kWidth, kHeight * 0.75),
                   {{0.0, QColor(0x3A, 0x2F, 0x5E)}, {0.55, QColor(0x8A, 0x6A, 0x9E)}, {1.0, QColor(0xE8, 0xA8, 0x9A)}});
  glow(p, QPointF(kWidth * 0.62, kHeight * 0.66), 700, QColor(255, 190, 160, 150));

  // Three rows of towers, the far ones paler; the tallest stand left of centre.
  const QColor rows[] = {QColor(0x7A, 0x66, 0x98), QColor(0x55, 0x46, 0x78), QColor(0x33, 0x2A, 0x52)};
  for (int row = 0; row < 3; ++row) {
    // Starting 40 px left of the edge and running past the right edge leaves no gap at either
    // side.
    double x = -40;
    while (x < kWidth + 40) {
      // Widths are scaled by 1, 1.25 and 1.5 for rows 0, 1 and 2.
      const double w = dice.uniform(60, 170) * (1.0 + row * 0.25);
      // A bump peaking at 1 where x is 32% of the width (about 614 px). At x = 0 the term is
      // exp(-(0.32/0.28)²), about 0.27.
      const double centreBias = std::exp(-std::pow((x / kWidth - 0.32) / 0.28, 2));
      // For row 0 at the peak, the height is 0.34 to 0.48 of 1200, so 408 to 576 px. The bump adds
      // less in the nearer rows.
      const double h = kHeight * (0.08 + row * 0.04 + dice.uniform(0.02, 0.16) + centreBias * (0.24 - row * 0.05));
      // Every tower stands on the 900 px line and reaches 2 px below it.
      const QRectF tower(x, kHeight * 0.75 - h, w, h + 2);
      p.setPen(Qt::NoPen);
      p.setBrush(rows[row]);
      p.drawRect(tower);
      if (row > 0) {
        // Row 1 spaces slots 21 px down and 16 px across, with 7×9 panes; row 2 uses 24 px, 18 px
        // and 8×10.
        for (double wy = tower.top() + 14; wy < tower.bottom() - 12; wy += 18 + row * 3) {
          for (double wx = tower.left() + 8; wx < tower.right() - 10; wx += 14 + row * 2) {
            if (!dice.chance(0.32)) continue;
            p.setBrush(QColor(255, dice.integer(200, 230), dice.integer(140, 180), dice.integer(150, 240)));
            p.drawRect(QRectF(wx, wy, 6 + row, 8 + row));
          }
        }
      }
      // The next tower starts anywhere from 10 px inside this one's right edge to 8 px past it.
      x += w + dice.uniform(-10, 8);
    }
  }

  // The wet street mirrors the skyline, darker and smeared.
  const QImage skyline = image.copy(0, 0, kWidth, int(kHeight * 0.75));
  // The 900 px skyline, flipped upside down, is squeezed into 301 rows, one more than the quarter
  // below it, so rows 900 to 1199 are fully covered.
  QImage mirror = skyline.mirrored(false, true).scaled(kWidth, int(kHeight * 0.25) + 1);
  // Factor 6 takes the 1920×301 strip down to 320×50 and then 160×25 before scaling back, a much
  // stronger smear than the branches get.
  mirror = blurred(mirror, 6);
  p.drawImage(0, int(kHeight * 0.75), mirror);
  // Darkens the reflection from alpha 120 at the kerb line to 230 at the bottom.
  verticalGradient(p, QRectF(0, kHeight * 0.75, kWidth, kHeight * 0.25),
                   {{0.0, QColor(0x24, 0x1E, 0x3C, 120)}, {1.0, QColor(0x18, 0x14, 0x2C, 230)}});

  // Rain: thin slanted streaks, faint far away, brighter near.
  for (int i = 0; i < 1400; ++i) {
    // X overshoots both sides by 100 px because each streak slants left by a quarter of its
    // length; a 60 px streak ends 15 px left of its start.
    const double x = dice.uniform(-100, kWidth + 100);
    const double y = dice.uniform(-60, kHeight);
    const double length = dice.uniform(18, 60);
    const double near = dice.uniform(0, 1);
    // Nearness sets both alpha (30 to 100) and pen width (0.8 to 2.2).
    p.setPen(QPen(QColor(230, 220, 255, int(30 + near * 70)), 0.8 + near * 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(x, y), QPointF(x - length * 0.25, y + length));
  }
  return image;
}

// 深海鲸影: a whale gliding through blue water under shafts of light.
QImage deepWhale() {
  Dice dice(37);
  QImage image = canvas();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  verticalGradient(p, QRectF(0, 0, kWidth, kHeight),
                   {{0.0, QColor(0x8F, 0xD3, 0xE0)}, {0.35, QColor(0x2F, 0x86, 0xA6)}, {1.0, QColor(0x0A, 0x24, 0x44)}});

  QImage rays = canvas();
  {
    QPainter r(&rays);
    r.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 9; ++i) {
      const double top = kWidth * dice.uniform(0.1, 0.95);
      const double spread = dice.uniform(40, 120);
      QPainterPath shaft;
      shaft.moveTo(top - spread * 0.3, 0);
      shaft.lineTo(top + spread * 0.3, 0);
      // The shaft widens from 0.6·spread at the top to 4.4·spread at the bottom. Its bottom is
      // shifted 260 px left, so all shafts lean the same way.
      shaft.lineTo(top + spread * 2.2 - 260, kHeight);
      shaft.lineTo(top - spread * 2.2 - 260, kHeight);
      shaft.closeSubpath();
      QLinearGradient fade(0, 0, 0, kHeight);
      fade.setColorAt(0.0, QColor(220, 250, 255, 90));
      // Fully faded by 80% of the height, at 960 px.
      fade.setColorAt(0.8, QColor(220, 250, 255, 0));
      r.fillPath(shaft, fade);
    }
  }
  // Only the blurred shafts are drawn, with no sharp copy, so their edges stay soft.
  p.drawImage(0, 0, blurred(rays, 4));

  // The whale, right of centre, heading left and slightly up.
  const QPointF at(kWidth * 0.62, kHeight * 0.55);
  // S scales every offset from AT. The outline spans x from -430 to 620, about 1312 px at this
  // scale, with the head end on the left.
  const double s = 1.25;
  QPainterPath body;
  body.moveTo(at + QPointF(-430, 10) * s);
  body.cubicTo(at + QPointF(-400, -110) * s, at + QPointF(-120, -150) * s, at + QPointF(120, -90) * s);
  body.cubicTo(at + QPointF(260, -50) * s, at + QPointF(360, -20) * s, at + QPointF(470, -60) * s);
  body.cubicTo(at + QPointF(520, -120) * s, at + QPointF(590, -150) * s, at + QPointF(620, -110) * s);
  body.cubicTo(at + QPointF(580, -70) * s, at + QPointF(560, -40) * s, at + QPointF(575, -5) * s);
  body.cubicTo(at + QPointF(610, 30) * s, at + QPointF(590, 70) * s, at + QPointF(545, 40) * s);
  body.cubicTo(at + QPointF(480, 10) * s, at + QPointF(380, 40) * s, at + QPointF(200, 70) * s);
  body.cubicTo(at + QPointF(-20, 110) * s, at + QPointF(-300, 110) * s, at + QPointF(-430, 10) * s);
  QPainterPath fin;
  fin.moveTo(at + QPointF(-170, 70) * s);
  fin.cubicTo(at + QPointF(-140, 150) * s, at + QPointF(-60, 230) * s, at + QPointF(-10, 240) * s);
  fin.cubicTo(at + QPointF(-40, 170) * s, at + QPointF(-70, 110) * s, at + QPointF(-90, 80) * s);
  fin.closeSubpath();
  QLinearGradient shade(at + QPointF(0, -150) * s, at + QPointF(0, 120) * s);
  shade.setColorAt(0.0, QColor(0x1C, 0x4E, 0x6E, 235));
  shade.setColorAt(1.0, QColor(0x0B, 0x26, 0x3E, 245));
  // Filling the union paints the body and fin once, so their semi-transparent colour does not
  // darken where they overlap.
  p.fillPath(body.united(fin), shade);
  // A paler belly with grooves.
  QPainterPath belly;
  belly.moveTo(at + QPointF(-420, 20) * s);
  belly.cubicTo(at + QPointF(-300, 100) * s, at + QPointF(-40, 105) * s, at + QPointF(150, 70) * s);
  belly.cubicTo(at + QPointF(-40, 80) * s, at + QPointF(-280, 75) * s, at + QPointF(-420, 20) * s);
  p.fillPath(belly, QColor(0x6C, 0x9E, 0xB4, 120));
  p.setPen(QPen(QColor(0x9F, 0xC8, 0xD6, 60), 2.0 * s));
  // Five throat grooves, each shifted 30 px right and a little lower, before scaling.
  for (int g = 0; g < 5; ++g) {
    p.drawLine(at + QPointF(-390 + g * 30, 30 + g * 6) * s, at + QPointF(-150 + g * 30, 72 + g * 4) * s);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xC8, 0xE6, 0xEE, 200));
  p.drawEllipse(at + QPointF(-330, 5) * s, 5 * s, 5 * s);

  // Bubbles and drifting motes.
  for (int i = 0; i < 260; ++i) {
    const QPointF b(dice.uniform(0, kWidth), dice.uniform(0, kHeight));
    // About one bubble in ten may reach radius 9; the rest stay under 3.5.
    const double r = dice.uniform(1, dice.chance(0.1) ? 9 : 3.5);
    p.setPen(QPen(QColor(220, 245, 255, dice.integer(60, 150)), 1.2));
    p.setBrush(QColor(220, 245, 255, dice.integer(10, 50)));
    p.drawEllipse(b, r, r);
  }
  verticalGradient(p, QRectF(0, kHeight * 0.7, kWidth, kHeight * 0.3),
                   {{0.0, QColor(0x05, 0x15, 0x2A, 0)}, {1.0, QColor(0x05, 0x15, 0x2A, 170)}});
  return image;
}

// 窗边夜游: a desk by a window at night, the game on the screen lighting the room.
QImage nightGaming() {
  Dice dice(41);
  QImage image = canvas();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  verticalGradient(p, QRectF(0, 0, kWidth, kHeight), {{0.0, QColor(0x1E, 0x26, 0x44)}, {1.0, QColor(0x12, 0x16, 0x2A)}});

  // The window, upper right: night sky, moon, stars and a far skyline.
  const QRectF window(kWidth * 0.48, kHeight * 0.08, kWidth * 0.44, kHeight * 0.55);
  p.save();
  // The clip keeps the stars, moon and skyline inside the window until the restore below removes
  // it.
  p.setClipRect(window);
  verticalGradient(p, window, {{0.0, QColor(0x2E, 0x44, 0x7C)}, {0.7, QColor(0x5A, 0x6E, 0xA8)}, {1.0, QColor(0x8C, 0x86, 0xB4)}});
  for (int i = 0; i < 160; ++i) {
    // Stars stay in the top 70% of the window, above the skyline.
    const QPointF star(dice.uniform(window.left(), window.right()), dice.uniform(window.top(), window.top() + window.height() * 0.7));
    const double r = dice.uniform(0.6, 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 240, dice.integer(120, 255)));
    p.drawEllipse(star, r, r);
  }
  const QPointF moon(window.left() + window.width() * 0.72, window.top() + window.height() * 0.28);
  // The glow is painted before the disc, so the moon sits on its own halo.
  glow(p, moon, 220, QColor(255, 248, 220, 110));
  p.setBrush(QColor(0xFF, 0xF6, 0xDC));
  p.drawEllipse(moon, 46, 46);
  p.setBrush(QColor(0xE9, 0xDF, 0xC0));
  p.drawEllipse(moon + QPointF(-14, -8), 9, 9);
  p.drawEllipse(moon + QPointF(12, 14), 6, 6);
  // Buildings are laid edge to edge from the window's left until one passes its right side; the
  // clip trims the last one.
  double x = window.left();
  while (x < window.right()) {
    const double w = dice.uniform(30, 90);
    const double h = dice.uniform(40, 150);
    p.setBrush(QColor(0x26, 0x2E, 0x52));
    p.drawRect(QRectF(x, window.bottom() - h, w, h));
    for (double wy = window.bottom() - h + 10; wy < window.bottom() - 6; wy += 14) {
      for (double wx = x + 6; wx < x + w - 6; wx += 11) {
        // A quarter of the 4×6 slots, spaced 11 px across and 14 px down, are lit.
        if (dice.chance(0.25)) {
          p.setBrush(QColor(255, 214, 150, 200));
          p.drawRect(QRectF(wx, wy, 4, 6));
        }
      }
      p.setBrush(QColor(0x26, 0x2E, 0x52));
    }
    x += w;
  }
  p.restore();
  // Window frame and cross bars.
  p.setPen(QPen(QColor(0x3A, 0x40, 0x62), 22));
  p.setBrush(Qt::NoBrush);
  p.drawRect(window);
  p.drawLine(QPointF(window.center().x(), window.top()), QPointF(window.center().x(), window.bottom()));
  p.drawLine(QPointF(window.left(), window.top() + window.height() * 0.45),
             QPointF(window.right(), window.top() + window.height() * 0.45));
  // Moonlight falling into the room.
  QPainterPath beam;
  // The beam runs from the sill to the floor, narrowing by 160 px on the right and widening by 420
  // px on the left.
  beam.moveTo(window.bottomLeft());
  beam.lineTo(window.bottomRight());
  beam.lineTo(QPointF(window.right() - 160, kHeight));
  beam.lineTo(QPointF(window.left() - 420, kHeight));
  beam.closeSubpath();
  QLinearGradient beamFade(0, window.bottom(), 0, kHeight);
  beamFade.setColorAt(0.0, QColor(170, 190, 255, 60));
  beamFade.setColorAt(1.0, QColor(170, 190, 255, 0));
  p.fillPath(beam, beamFade);

  // The desk, the monitor's glow and its silhouette.
  const QRectF desk(0, kHeight * 0.72, kWidth, kHeight * 0.28);
  verticalGradient(p, desk, {{0.0, QColor(0x2A, 0x2C, 0x44)}, {1.0, QColor(0x14, 0x15, 0x24)}});
  // The monitor takes 30% of each dimension, with its centre at 29% across and 53% down.
  const QRectF screen(kWidth * 0.14, kHeight * 0.38, kWidth * 0.3, kHeight * 0.3);
  glow(p, screen.center(), 640, QColor(90, 200, 255, 120));
  QLinearGradient screenLight(screen.topLeft(), screen.bottomRight());
  screenLight.setColorAt(0.0, QColor(0x5C, 0xD6, 0xFF));
  screenLight.setColorAt(0.5, QColor(0x6A, 0x7C, 0xF2));
  screenLight.setColorAt(1.0, QColor(0xC0, 0x6C, 0xE8));
  p.setPen(QPen(QColor(0x10, 0x12, 0x20), 16));
  p.setBrush(screenLight);
  p.drawRoundedRect(screen, 10, 10);
  // A game scene on the screen: hills and a tiny figure.
  p.save();
  // Inset by 8 px, half the 16 px bezel, so the scene stays inside the frame.
  p.setClipRect(screen.adjusted(8, 8, -8, -8));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3B, 0x3F, 0x9E, 200));
  QPainterPath hills;
  hills.moveTo(screen.bottomLeft());
  // 41 points; the hills rise between 60 and 100 px above the screen's bottom.
  for (int i = 0; i <= 40; ++i) {
    const double t = i / 40.0;
    hills.lineTo(screen.left() + t * screen.width(), screen.bottom() - 60 - 40 * std::sin(t * 7.0));
  }
  hills.lineTo(screen.bottomRight());
  p.drawPath(hills);
  p.setBrush(QColor(0xFF, 0xE2, 0x7A));
  p.drawEllipse(QPointF(screen.left() + screen.width() * 0.78, screen.top() + 70), 26, 26);
  // Restoring also brings back the 16 px bezel pen that was set before the save.
  p.restore();
  p.setBrush(QColor(0x10, 0x12, 0x20));
  p.drawRect(QRectF(screen.center().x() - 18, screen.bottom(), 36, desk.top() - screen.bottom() + 10));
  p.drawRoundedRect(QRectF(screen.center().x() - 110, desk.top() + 4, 220, 16), 6, 6);
  // Keyboard glow and a mug.
  p.setBrush(QColor(0x1A, 0x1D, 0x32));
  p.drawRoundedRect(QRectF(kWidth * 0.18, kHeight * 0.8, kWidth * 0.24, 40), 8, 8);
  // 24 key lights spaced 0.98% of the width (about 18.8 px), each with its own brightness.
  for (int k = 0; k < 24; ++k) {
    p.setBrush(QColor(120, 200, 255, dice.integer(60, 140)));
    p.drawRect(QRectF(kWidth * 0.185 + k * kWidth * 0.0098, kHeight * 0.8 + 12, 12, 6));
  }
  p.setBrush(QColor(0x3C, 0x30, 0x52));
  p.drawRoundedRect(QRectF(kWidth * 0.52, kHeight * 0.76, 70, 86), 10, 10);
  return image;
}

// 雪夜街灯: a snowy street at night, the lamps along its left side glowing in falling snow.
QImage snowLights() {
  Dice dice(53);
  QImage image = canvas();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  verticalGradient(p, QRectF(0, 0, kWidth, kHeight),
                   {{0.0, QColor(0x2A, 0x1F, 0x2E)}, {0.55, QColor(0x5E, 0x44, 0x58)}, {1.0, QColor(0x8E, 0x76, 0x86)}});

  // Snow over the ground beside the street, then the houses lining it, the far ones first.
  verticalGradient(p, QRectF(0, kHeight * 0.58, kWidth, kHeight * 0.42),
                   {{0.0, QColor(0x9C, 0x86, 0x98)}, {1.0, QColor(0xD8, 0xCC, 0xD6)}});
  // Fourteen houses in seven pairs, drawn from i = 13 downward so the farthest pair is painted
  // first; even i stand on the left.
  for (int i = 13; i >= 0; --i) {
    const bool left = i % 2 == 0;
    // Integer i / 2 gives the pair, so depth runs 0, 1/7 … 6/7, and the farthest scale is about
    // 0.30.
    const double depth = (i / 2) / 7.0;
    const double scale = 1.0 - depth * 0.82;
    const double w = 340 * scale;
    const double h = 300 * scale;
    // BaseY and edge follow the street's sides. At depth d the left side passes through
    // (0.44·kWidth·d, kHeight − 0.42·kHeight·d), so each house stands 24·scale outside it.
    const double baseY = kHeight - depth * kHeight * 0.42;
    const double edge = kWidth * 0.44 * depth;
    const double x = left ? edge - 24 * scale - w : kWidth - edge + 24 * scale;
    const QRectF house(x, baseY - h, w, h);
    // Farther walls are lightened more, up to 142% for the farthest pair.
    const QColor wall = QColor(0x4A, 0x36, 0x4A).lighter(100 + int(depth * 50));
    p.setPen(Qt::NoPen);
    p.setBrush(wall);
    p.drawRect(house);
    // The roof, and the thick snow lying on it.
    QPainterPath roof;
    roof.moveTo(house.left() - 18 * scale, house.top() + 4 * scale);
    roof.lineTo(house.center().x(), house.top() - h * 0.42);
    roof.lineTo(house.right() + 18 * scale, house.top() + 4 * scale);
    roof.closeSubpath();
    p.setBrush(QColor(0x33, 0x25, 0x34));
    p.drawPath(roof);
    QPainterPath snowRoof;
    // A band whose outer edge lies just outside the roof and whose inner edge lies inside it, so
    // the snow covers the roof's upper edges.
    snowRoof.moveTo(house.left() - 22 * scale, house.top() + 6 * scale);
    snowRoof.lineTo(house.center().x(), house.top() - h * 0.42 - 10 * scale);
    snowRoof.lineTo(house.right() + 22 * scale, house.top() + 6 * scale);
    snowRoof.lineTo(house.right() + 4 * scale, house.top() - 8 * scale);
    snowRoof.lineTo(house.center().x(), house.top() - h * 0.42 + 16 * scale);
    snowRoof.lineTo(house.left() - 4 * scale, house.top() - 8 * scale);
    snowRoof.closeSubpath();
    p.setBrush(QColor(0xF4, 0xEE, 0xF2));
    p.drawPath(snowRoof);
    for (int pane = 0; pane < 2; ++pane) {
      const QRectF window(house.left() + w * (0.18 + pane * 0.42), house.top() + h * 0.32, w * 0.22, h * 0.28);
      glow(p, window.center(), w * 0.5, QColor(255, 200, 130, 60));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xFF, 0xD6, 0x94, 235));
      p.drawRect(window);
    }
    // Snow banked against the wall.
    p.setBrush(QColor(0xEE, 0xE6, 0xEC));
    p.drawEllipse(QPointF(house.center().x(), baseY), w * 0.62, 22 * scale);
  }

  // The snowy street running into the distance.
  QPainterPath street;
  // The street narrows from the full bottom edge to the stretch between 44% and 56% of the width
  // at the 58% line.
  street.moveTo(0, kHeight);
  street.lineTo(kWidth * 0.44, kHeight * 0.58);
  street.lineTo(kWidth * 0.56, kHeight * 0.58);
  street.lineTo(kWidth, kHeight);
  street.closeSubpath();
  QLinearGradient streetShade(0, kHeight * 0.58, 0, kHeight);
  streetShade.setColorAt(0.0, QColor(0xB8, 0xA2, 0xB2));
  streetShade.setColorAt(1.0, QColor(0xF2, 0xEA, 0xF0));
  p.fillPath(street, streetShade);

  // Street lamps along the left, nearest first, each with a warm halo and a pool of light.
  QImage halos = canvas();
  // A separate layer gathers every halo, which is drawn over the poles in one pass at the end.
  QPainter h(&halos);
  h.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 5; ++i) {
    const double t = i / 5.0;
    const double scale = 1.0 - t * 0.78;
    // For t = 0 to 0.8, the feet run from about (154, 1176) to (614, 811) and the scale from 1 to
    // 0.376.
    const QPointF foot(kWidth * (0.08 + t * 0.3), kHeight * (0.98 - t * 0.38));
    const double height = 620 * scale;
    const QPointF lamp = foot + QPointF(0, -height);
    p.setPen(QPen(QColor(0x1E, 0x16, 0x22), 12 * scale, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(foot, lamp);
    p.drawLine(lamp, lamp + QPointF(46 * scale, 0));
    // One halo round the bulb at the arm's tip, and a fainter pool at the foot.
    glow(h, lamp + QPointF(46 * scale, 18 * scale), 260 * scale, QColor(255, 196, 120, 200));
    glow(h, foot + QPointF(40 * scale, 0), 240 * scale, QColor(255, 214, 160, 90));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xE6, 0xB0));
    p.drawEllipse(lamp + QPointF(46 * scale, 18 * scale), 16 * scale, 12 * scale);
  }
  // Ends the layer's painter before the layer is drawn.
  h.end();
  p.drawImage(0, 0, halos);

  // Falling snow: big soft flakes in front, fine ones behind.
  QImage nearSnow = canvas();
  QPainter n(&nearSnow);
  n.setRenderHint(QPainter::Antialiasing);
  n.setPen(Qt::NoPen);
  for (int i = 0; i < 900; ++i) {
    const double near = dice.uniform(0, 1);
    const QPointF flake(dice.uniform(0, kWidth), dice.uniform(0, kHeight));
    // Radius runs from 1 to 8. Flakes with near above 0.75 (radius above about 4.9) go to the
    // layer that is blurred; the rest go straight onto the picture.
    const double r = 1 + near * near * 7;
    (near > 0.75 ? n : p).setBrush(QColor(255, 250, 255, int(90 + near * 150)));
    (near > 0.75 ? n : p).drawEllipse(flake, r, r);
  }
  n.end();
  // Factor 2 softens the near flakes; only the blurred layer is drawn.
  p.drawImage(0, 0, blurred(nearSnow, 2));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: theme_pictures <output folder>\n");
    return 2;
  }
  // Qt loads its image-format plugins, the JPEG writer among them, through the application object.
  QGuiApplication application(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const std::pair<const char*, std::function<QImage()>> pictures[] = {
      {"theme-flower-nap.jpg", flowerNap},     {"theme-rain-city.jpg", rainCity},
      {"theme-deep-whale.jpg", deepWhale},     {"theme-night-gaming.jpg", nightGaming},
      {"theme-snow-lights.jpg", snowLights},
  };
  for (const auto& [name, paint] : pictures) {
    // JPEG stores no alpha, so each image is converted to opaque RGB32 first.
    const QImage picture = paint().convertToFormat(QImage::Format_RGB32);
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    // Quality 86. The first failed write stops the run with code 1, and pictures already written
    // stay in place.
    if (!picture.save(path, "JPG", 86)) {
      std::fprintf(stderr, "theme_pictures: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
