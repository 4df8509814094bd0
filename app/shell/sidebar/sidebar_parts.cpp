/*
 * Builds widgets the sidebar shares: a theme-scaled font, a style for square icon buttons, plain
 * and spinning icon buttons, and menu icons sharp on high-density screens. iconButton and
 * TurningIconButton go through one dressing step, so both get the same style, 16-pixel icon,
 * tooltip-as-accessible-name and square size. TurningIconButton runs its looping animation only
 * while turning is requested, the widget is visible and desktop animations are on. follow()
 * re-checks all three whenever any of them changes.
 */
#include "app/shell/sidebar/sidebar_parts.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <cmath>

#include "app/core/platform/desktop_motion.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"

namespace halvex {

namespace {

QColor faded(QColor color, double alpha) {
  // Scales the existing alpha instead of replacing it, so a colour that is already translucent
  // becomes proportionally fainter.
  color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
  return color;
}

}  // namespace

QFont interfaceFont(const QWidget* context, double pixels, int weight, const QString& family) {
  const AppTheme& theme = AppTheme::of(context);
  QFont font(family.isEmpty() ? theme.fontFamily : family);
  // Only the theme family gets the fallback list. An explicit family such as the one passed for
  // the middle dots stands alone.
  if (family.isEmpty()) font.setFamilies(QStringList{theme.fontFamily} + theme.fontFallbacks);
  // Pixel sizes follow the theme's text scale, e.g. 14 px at scale 1.25 gives 17.5, rounded to 18.
  font.setPixelSize(static_cast<int>(std::lround(pixels * theme.textScale)));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

ButtonStyle iconButtonStyle(const QWidget* context) {
  const ColorScheme& scheme = AppTheme::of(context).colorScheme;
  ButtonStyle style;
  style.padding = QMarginsF();
  style.minimumSize = QSizeF();
  style.cornerRadius = 8;
  style.shrinkWrapTapTarget = true;
  // Both colours are computed once when the style is built. The closure then chooses between them
  // from the disabled flag alone.
  style.foreground = [muted = scheme.onSurfaceVariant(), disabled = faded(scheme.onSurfaceVariant(), 0.38)](
                         const WidgetStates& states) -> std::optional<QColor> { return states.disabled ? disabled : muted; };
  style.background = HalvexStyle::hoverOverlay(scheme);
  return style;
}

namespace {

void dressAsIconButton(StyledButton* button, const QString& icon, const QString& tooltip, QWidget* parent) {
  button->setStyleProvider(iconButtonStyle);
  button->setIconName(icon, 16);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  // Width and height come from the same extent, which keeps the button square.
  const int extent = static_cast<int>(std::lround(HalvexStyle::controlExtent(parent)));
  button->setFixedSize(extent, extent);
}

}  // namespace

StyledButton* iconButton(const QString& icon, const QString& tooltip, QWidget* parent) {
  auto* button = new StyledButton(parent);
  dressAsIconButton(button, icon, tooltip, parent);
  return button;
}

TurningIconButton::TurningIconButton(const QString& icon, const QString& tooltip, QWidget* parent)
    : StyledButton(parent), icon_(icon) {
  dressAsIconButton(this, icon, tooltip, parent);
  cycle_.setStartValue(0.0);
  cycle_.setEndValue(1.0);
  cycle_.setDuration(1000);
  // A loop count of -1 repeats until stopped, and with a 1000 ms duration each loop is one full
  // turn.
  cycle_.setLoopCount(-1);
  connect(&cycle_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  // follow() reads the desktop switch each time it runs, so turning animations off stops a spin
  // that is already running.
  connect(&DesktopMotion::instance(), &DesktopMotion::changed, this, &TurningIconButton::follow);
}

void TurningIconButton::setTurning(bool turning) {
  // Repeated calls with the same value return here and never touch the animation.
  if (turning == turning_) return;
  turning_ = turning;
  follow();
}

void TurningIconButton::follow() {
  const bool run = turning_ && isVisible() && DesktopMotion::instance().animationsEnabled();
  // An animation that is already running is left alone, so repeated refreshes do not snap the
  // angle back to zero.
  if (run && !isTurning()) {
    cycle_.start();
  } else if (!run) {
    cycle_.stop();
  }
  // While it turns the icon is drawn here, not by the button.
  setIconName(isTurning() ? QString() : icon_, 16);
  update();
}

void TurningIconButton::showEvent(QShowEvent* event) {
  StyledButton::showEvent(event);
  follow();
}

void TurningIconButton::hideEvent(QHideEvent* event) {
  // The animation stops before the base hide runs. showEvent restarts it through follow() only if
  // turning is still requested.
  cycle_.stop();
  StyledButton::hideEvent(event);
}

void TurningIconButton::paintEvent(QPaintEvent* event) {
  StyledButton::paintEvent(event);
  if (!isTurning()) return;
  // Falls back to onSurface when the style yields no foreground for the current states.
  const QColor ink = resolve(currentStyle().foreground, states()).value_or(AppTheme::of(this).colorScheme.onSurface());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The painter turns about the widget's centre. A value from 0 to 1 maps to 0–360 degrees, and
  // the icon is drawn in a 16-pixel box centred on the origin.
  painter.translate(QRectF(rect()).center());
  painter.rotate(cycle_.currentValue().toDouble() * 360.0);
  AppIcon::paint(painter, QRectF(-8, -8, 16, 16), icon_, ink, 16);
}

QIcon menuIcon(const QString& name, const QColor& color) {
  // With no application object the ratio is taken as 1.
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  // At ratio 2 a 32-pixel image is rendered, and the pixmap's ratio makes it lay out as 16 logical
  // pixels.
  QPixmap pixmap = QPixmap::fromImage(AppIcon::render(name, color.rgba(), static_cast<int>(std::lround(16 * ratio))));
  pixmap.setDevicePixelRatio(ratio);
  return QIcon(pixmap);
}

}  // namespace halvex
