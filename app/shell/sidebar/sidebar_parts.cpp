#include "app/shell/sidebar/sidebar_parts.h"

#include <QGuiApplication>
#include <QPixmap>
#include <cmath>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"

namespace halvex {

namespace {

QColor faded(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
  return color;
}

}  // namespace

QFont interfaceFont(const QWidget* context, double pixels, int weight, const QString& family) {
  const AppTheme& theme = AppTheme::of(context);
  QFont font(family.isEmpty() ? theme.fontFamily : family);
  if (family.isEmpty()) font.setFamilies(QStringList{theme.fontFamily} + theme.fontFallbacks);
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
  style.foreground = [muted = scheme.onSurfaceVariant(), disabled = faded(scheme.onSurfaceVariant(), 0.38)](
                         const WidgetStates& states) -> std::optional<QColor> { return states.disabled ? disabled : muted; };
  style.background = HalvexStyle::hoverOverlay(scheme);
  return style;
}

StyledButton* iconButton(const QString& icon, const QString& tooltip, QWidget* parent) {
  auto* button = new StyledButton(parent);
  button->setStyleProvider(iconButtonStyle);
  button->setIconName(icon, 16);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  const int extent = static_cast<int>(std::lround(HalvexStyle::controlExtent(parent)));
  button->setFixedSize(extent, extent);
  return button;
}

QIcon menuIcon(const QString& name, const QColor& color) {
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  QPixmap pixmap = QPixmap::fromImage(AppIcon::render(name, color.rgba(), static_cast<int>(std::lround(16 * ratio))));
  pixmap.setDevicePixelRatio(ratio);
  return QIcon(pixmap);
}

}  // namespace halvex
