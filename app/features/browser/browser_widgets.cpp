/*
 * Builds the small widgets the browser views share. The round icon buttons take their colours from
 * a style provider that reads the theme of the context widget it is given. The centred plain-text
 * labels take the theme of their parent once, when they are created.
 */
#include "app/features/browser/browser_widgets.h"

#include <QLabel>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/styled_button.h"

namespace halvex::browser {

StyledButton* toolbarButton(const QString& tooltip, const QString& icon, QWidget* parent, int size, bool filled) {
  auto* button = new StyledButton(parent);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  // The icon glyph is 16 for buttons of 32 or more and 14 below that, so a 28 button inside a
  // field or on a tab gets 14.
  button->setIconName(icon, size >= 32 ? 16 : 14);
  button->setFixedSize(size, size);
  button->setStyleProvider([size, filled](const QWidget* context) {
    const ColorScheme& scheme = AppTheme::of(context).colorScheme;
    ButtonStyle style;
    // A radius of half the side turns the square into a circle: a 32 button gets a radius of 16.
    style.cornerRadius = size / 2.0;
    style.padding = QMarginsF();
    style.minimumSize = QSizeF(size, size);
    style.shrinkWrapTapTarget = true;
    style.foreground = [scheme](const WidgetStates& states) -> std::optional<QColor> {
      // A disabled button keeps the same icon colour at 38% opacity.
      return states.disabled ? withAlpha(scheme.onSurface(), 0.38) : scheme.onSurface();
    };
    if (filled) style.background = constantColor(scheme.surfaceContainerHighest());
    style.overlay = HalvexStyle::hoverOverlay(scheme);
    return style;
  });
  return button;
}

QLabel* centredMessage(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text, so markup inside a message shows literally.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setContentsMargins(16, 16, 16, 16);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, AppTheme::of(parent).colorScheme.onSurfaceVariant());
  label->setPalette(palette);
  return label;
}

}  // namespace halvex::browser
