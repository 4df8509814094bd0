#pragma once

// The skill mark every card, tile and dialog of the skill market shows: a 42 × 42 square in the
// primary colour covered by the skill's icon image when its icon text is a "data:image/" URI
// that decodes, else the first character of the name in the on-primary colour. Icons are decoded
// here and nowhere else, with a cap on their size: an icon is a small picture, and an oversized
// text or image is shown as the letter mark instead of being decoded.

#include <QImage>
#include <QString>
#include <QWidget>

class QPainter;

namespace halvex {

// The icon text's image, decoded reduced to at most 2 × 42 pixels a side; null for anything but
// a "data:image/" URI with base64 after its last "," that decodes within the caps.
QImage decodeSkillIcon(const QString& icon);
// The same, remembered per icon text (the cards of a large catalogue repaint often).
QImage cachedSkillIcon(const QString& icon);

// The first user-perceived character of NAME.
QString skillLetter(const QString& name);

void paintSkillMark(QPainter& painter, const QRectF& box, const QString& name, const QString& icon,
                    const QWidget* context, double opacity = 1.0);

class SkillMark : public QWidget {
  Q_OBJECT

 public:
  SkillMark(QString name, QString icon, QWidget* parent = nullptr);
  void setOpacity(double opacity);
  bool showsImage() const { return !cachedSkillIcon(icon_).isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QString icon_;
  double opacity_ = 1.0;
};

}  // namespace halvex
