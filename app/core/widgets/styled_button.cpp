/*
 * Draws a clickable button whose look comes from a StyleProvider, called with the button each time
 * it sizes or paints, so a style change shows on the next update. states() folds enabled, hover,
 * press, focus and checked into the state set against which the style resolves its colours and
 * text style. sizeHint and paintEvent lay out the icon, an 8-pixel gap and the text in the same
 * way.
 */
#include "app/core/widgets/styled_button.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"

namespace halvex {

namespace {
constexpr double kIconGap = 8.0;
}

StyledButton::StyledButton(QWidget* parent) : QAbstractButton(parent) {
  // Together with the enter and leave handlers, WA_Hover keeps hovered_ current for the hover
  // state.
  setAttribute(Qt::WA_Hover);
  // Mouse presses do not take the keyboard focus away from where the user is typing.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

StyledButton::StyledButton(const QString& text, StyleProvider style, QWidget* parent) : StyledButton(parent) {
  setText(text);
  style_ = std::move(style);
}

void StyledButton::setStyleProvider(StyleProvider style) {
  style_ = std::move(style);
  updateGeometry();
  update();
}

ButtonStyle StyledButton::currentStyle() const { return style_ ? style_(this) : ButtonStyle{}; }

void StyledButton::setIconName(const QString& name, double size) {
  iconName_ = name;
  iconSize_ = size;
  updateGeometry();
  update();
}

void StyledButton::setContentAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

WidgetStates StyledButton::states() const {
  WidgetStates states;
  states.disabled = !isEnabled();
  // A disabled button never reports hover, and only a checkable button can report selected.
  states.hovered = hovered_ && isEnabled();
  states.pressed = isDown();
  states.focused = hasFocus();
  states.selected = isCheckable() && isChecked();
  return states;
}

void StyledButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void StyledButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// Width is the icon, the gap when both icon and text are present, the text's advance and the
// horizontal padding: a 16-pixel icon, 40 pixels of text and 12 of padding on each side give 16 +
// 8 + 40 + 24 = 88. Height is the taller of icon and text plus padding; both sizes then grow to
// the style's minimum and are rounded up.
QSize StyledButton::sizeHint() const {
  const ButtonStyle style = currentStyle();
  const AppTheme& theme = AppTheme::of(this);
  const TextStyle text = style.textStyle ? style.textStyle(states()) : TextStyle{};
  const QFontMetricsF metrics(theme.font(text));
  double width = 0;
  double height = 0;
  if (!iconName_.isEmpty()) {
    width += iconSize_;
    height = iconSize_;
  }
  if (!this->text().isEmpty()) {
    if (width > 0) width += kIconGap;
    width += metrics.horizontalAdvance(this->text());
    // A line height set in the text style takes precedence over the font's own height.
    height = std::max(height, lineHeightPixels(text, theme.textScale).value_or(metrics.height()));
  }
  const QMarginsF padding = style.padding.value_or(QMarginsF());
  width += padding.left() + padding.right();
  height += padding.top() + padding.bottom();
  const QSizeF minimum = style.minimumSize.value_or(QSizeF());
  return QSize(static_cast<int>(std::ceil(std::max(width, minimum.width()))),
               static_cast<int>(std::ceil(std::max(height, minimum.height()))));
}

// Equal to the hint, so layouts do not squeeze the button below its content.
QSize StyledButton::minimumSizeHint() const { return sizeHint(); }

void StyledButton::paintEvent(QPaintEvent*) {
  const ButtonStyle style = currentStyle();
  const WidgetStates now = states();
  const AppTheme& theme = AppTheme::of(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  QPainterPath shape;
  const double radius = style.cornerRadius.value_or(0.0);
  shape.addRoundedRect(QRectF(rect()), radius, radius);
  if (const auto background = resolve(style.background, now)) painter.fillPath(shape, *background);
  // The overlay is painted over the background, using the same rounded shape.
  if (const auto overlay = resolve(style.overlay, now)) painter.fillPath(shape, *overlay);

  const QColor foreground = resolve(style.foreground, now).value_or(theme.colorScheme.onSurface());
  const TextStyle textStyle = style.textStyle ? style.textStyle(now) : TextStyle{};
  const QFont font = theme.font(textStyle);
  const QFontMetricsF metrics(font);
  const QMarginsF padding = style.padding.value_or(QMarginsF());
  const QRectF content = QRectF(rect()).marginsRemoved(padding);

  double contentWidth = iconName_.isEmpty() ? 0.0 : iconSize_;
  if (!text().isEmpty()) contentWidth += (contentWidth > 0 ? kIconGap : 0.0) + metrics.horizontalAdvance(text());
  double x = content.left();
  // Without the HCenter or Right flags, the content starts at the left. Centred, a 100-wide
  // content area holding 64 pixels of content gives x = left + 18.
  if (alignment_ & Qt::AlignHCenter) x = content.center().x() - contentWidth / 2.0;
  if (alignment_ & Qt::AlignRight) x = content.right() - contentWidth;

  if (!iconName_.isEmpty()) {
    AppIcon::paint(painter, QRectF(x, content.top(), iconSize_, content.height()), iconName_, foreground, iconSize_);
    x += iconSize_ + kIconGap;
  }
  if (!text().isEmpty()) {
    painter.setFont(font);
    painter.setPen(foreground);
    // The text gets the room to the right of the icon and is elided with an ellipsis when the
    // button is narrower than its hint.
    const QRectF textRect(x, content.top(), content.right() - x, content.height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     metrics.elidedText(text(), Qt::ElideRight, textRect.width()));
  }
}

}  // namespace halvex
