/*
 * Draws a switch as a rounded track with a round thumb, scaled by kScale about its right-centre
 * point. The value is only stored: a click hands the opposite value to the change handler, and
 * only setValue changes what is drawn.
 */
#include "app/core/widgets/compact_switch.h"

#include <QPainter>
#include <QPainterPath>

#include "app/core/theme/app_theme.h"

namespace halvex {

namespace {
// The standard switch: a 52 × 32 track in a padded 60 × 48 tap target; the thumb is 16 across
// when off, 24 when on, 28 while pressed.
constexpr QSizeF kPaddedSize(60, 48);
constexpr QSizeF kTrackSize(52, 32);
}  // namespace

CompactSwitch::CompactSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : QAbstractButton(parent), value_(value) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::TabFocus);
  // The switch is enabled only while a handler is set, so a null handler leaves it disabled.
  setOnChanged(std::move(onChanged));
  setAccessibleName(QString());
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onChanged_) onChanged_(!value_);
  });
}

void CompactSwitch::setValue(bool value) {
  if (value == value_) return;
  value_ = value;
  update();
}

void CompactSwitch::setOnChanged(std::function<void(bool)> onChanged) {
  onChanged_ = std::move(onChanged);
  setEnabled(static_cast<bool>(onChanged_));
}

QSize CompactSwitch::sizeHint() const { return kPaddedSize.toSize(); }

void CompactSwitch::paintEvent(QPaintEvent*) {
  const SwitchThemeData& theme = AppTheme::of(this).switches;
  WidgetStates states;
  states.selected = value_;
  states.disabled = !isEnabled();
  states.pressed = isDown();
  states.hovered = underMouse();

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Scaled about the right-centre point of the padded switch area.
  const QPointF anchor(width(), height() / 2.0);
  painter.translate(anchor);
  painter.scale(kScale, kScale);
  painter.translate(-anchor);

  // The padded area sits against the right edge; in a 60 × 48 widget the 52 × 32 track spans x 4
  // to 56 and y 8 to 40 before scaling.
  const QRectF padded(QPointF(width() - kPaddedSize.width(), (height() - kPaddedSize.height()) / 2.0), kPaddedSize);
  const QRectF track(padded.center() - QPointF(kTrackSize.width() / 2.0, kTrackSize.height() / 2.0), kTrackSize);
  QPainterPath trackPath;
  trackPath.addRoundedRect(track, track.height() / 2.0, track.height() / 2.0);
  painter.fillPath(trackPath, resolve(theme.track, states).value_or(QColor(0xCA, 0xCA, 0xCA)));
  if (const auto outline = resolve(theme.trackOutline, states); outline && outline->alpha() > 0) {
    painter.setPen(QPen(*outline, 2));
    painter.drawPath(trackPath);
  }

  const double diameter = states.pressed ? 28.0 : (value_ ? 24.0 : 16.0);
  // The thumb centre sits one track radius in from an end: with the track above, x is 40 when on
  // and 20 when off.
  const double centreX = value_ ? track.right() - track.height() / 2.0 : track.left() + track.height() / 2.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(resolve(theme.thumb, states).value_or(Qt::white));
  painter.drawEllipse(QPointF(centreX, track.center().y()), diameter / 2.0, diameter / 2.0);
}

}  // namespace halvex
