#pragma once

// AppIcon: one icon of the application's icon set by name ("assets/icons/<name>.svg"), tinted.
// The tint becomes the drawing's current colour, so one document serves every colour; renders
// are cached per name, colour and pixel size.

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/core/theme/app_theme.h"

class QPainter;

namespace halvex {

class AppIcon : public QWidget {
  Q_OBJECT

 public:
  AppIcon(QString name, double size, QWidget* parent = nullptr);
  AppIcon(QString name, std::optional<QColor> color, std::optional<QString> semanticLabel, double size,
          QWidget* parent = nullptr);

  const QString& name() const { return name_; }
  void setName(const QString& name);
  const std::optional<QColor>& color() const { return color_; }
  void setColor(std::optional<QColor> color);
  double iconSize() const { return size_; }
  void setIconSize(double size);
  void setSemanticLabel(std::optional<QString> label);

  // The colour the icon is drawn in here: its own, else the icon theme's, else opaque black,
  // with the alpha multiplied by the icon theme's opacity.
  QColor resolvedColor() const;
  static QColor resolveColor(const std::optional<QColor>& own, const IconThemeData& iconTheme);

  QSize sizeHint() const override;

  // Draws icon NAME in COLOR centred in RECT at SIZE × SIZE logical pixels; nothing when the
  // icon set has no such icon.
  static void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, double size);
  // NAME rendered at PIXELS × PIXELS in the opaque colour RGB (cached).
  static QImage render(const QString& name, QRgb rgb, int pixels);
  static bool exists(const QString& name);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  std::optional<QColor> color_;
  double size_;
};

}  // namespace halvex
