#pragma once

// A flat button drawn from a ButtonStyle: background, overlay, an optional icon and a text, each
// resolved for the button's present states (hovered, pressed, focused, disabled). The style is
// asked for at every paint, so it follows the theme in effect at the button.

#include <QAbstractButton>
#include <functional>
#include <optional>

#include "app/core/theme/widget_states.h"

namespace halvex {

class StyledButton : public QAbstractButton {
  Q_OBJECT

 public:
  using StyleProvider = std::function<ButtonStyle(const QWidget* context)>;

  explicit StyledButton(QWidget* parent = nullptr);
  StyledButton(const QString& text, StyleProvider style, QWidget* parent = nullptr);

  void setStyleProvider(StyleProvider style);
  ButtonStyle currentStyle() const;
  // The icon drawn before the text (or alone), in the foreground colour.
  void setIconName(const QString& name, double size);
  const QString& iconName() const { return iconName_; }
  void setContentAlignment(Qt::Alignment alignment);

  WidgetStates states() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  StyleProvider style_;
  QString iconName_;
  double iconSize_ = 16;
  Qt::Alignment alignment_ = Qt::AlignCenter;
  bool hovered_ = false;
};

}  // namespace halvex
