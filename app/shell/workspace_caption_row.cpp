/*
 * Builds the row that stands in for the window's title bar. It lays out, left to right, the
 * navigation button, back and forward buttons, a thin painted divider, a box that holds the menu
 * bar, and the DesktopCaption, which takes the remaining width. Every caption button gets its
 * style from one function that reads the widget's theme whenever the provider is asked. The
 * constructor connects the three buttons' clicks to the row's signals and then calls apply with
 * the default Look. Later calls to apply resize and restyle the buttons for touch, wide or narrow
 * layouts and for the compact menu.
 */
#include "app/shell/workspace_caption_row.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/desktop_caption.h"
#include "app/core/widgets/styled_button.h"
#include "app/shell/workspace_layout.h"
#include "app/shell/workspace_menu_bar.h"

namespace halvex {

namespace {

// A fixed 9 × 14 widget that paints one vertical line, one pixel wide, at x = 4 (the middle
// column) in the theme's outlineVariant colour.
class CaptionDivider : public QWidget {
 public:
  explicit CaptionDivider(QWidget* parent) : QWidget(parent) { setFixedSize(9, 14); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The line runs the full height, which setFixedSize keeps at 14.
    painter.fillRect(QRectF(4, 0, 1, height()), AppTheme::of(this).colorScheme.outlineVariant());
  }
};

// Padding and minimum size are cleared, so only the button's fixed size sets its footprint. RADIUS
// sets the corner rounding: 8 for the square buttons, or half the diameter for the narrow layouts'
// round navigation button.
ButtonStyle captionButtonStyle(const QWidget* context, double radius) {
  const ColorScheme& scheme = AppTheme::of(context).colorScheme;
  ButtonStyle style;
  style.padding = QMarginsF();
  style.minimumSize = QSizeF();
  style.cornerRadius = radius;
  style.shrinkWrapTapTarget = true;
  // The two colours are copied from the scheme when the style is built. A disabled button draws
  // the muted colour at half alpha, and any other state draws onSurface.
  style.foreground = [onSurface = scheme.onSurface(), muted = scheme.onSurfaceVariant()](const WidgetStates& states) {
    return std::optional<QColor>(states.disabled ? withAlpha(muted, 0.5) : onSurface);
  };
  style.background = HalvexStyle::hoverOverlay(scheme);
  return style;
}

}  // namespace

// The tooltip also serves as the accessible name. The button's size comes from DesktopCaption's
// button constants, and its style is rebuilt from the widget's theme each time the provider runs.
StyledButton* workspaceCaptionButton(const QString& tooltip, const QString& icon, QWidget* parent) {
  auto* button = new StyledButton(parent);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setIconName(icon, 16);
  button->setFixedSize(DesktopCaption::kButtonWidth, DesktopCaption::kButtonHeight);
  button->setStyleProvider([](const QWidget* context) { return captionButtonStyle(context, 8); });
  return button;
}

WorkspaceCaptionRow::WorkspaceCaptionRow(WorkspaceMenuBar* menuBar, QWidget* parent)
    : QWidget(parent), menuBar_(menuBar) {
  setObjectName(QStringLiteral("workspaceCaptionRow"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 0, 0, 0);
  layout->setSpacing(0);

  navigation_ = workspaceCaptionButton(QStringLiteral("隐藏侧栏"), QStringLiteral("panel-left"), this);
  back_ = workspaceCaptionButton(QStringLiteral("返回"), QStringLiteral("chevron-left"), this);
  forward_ = workspaceCaptionButton(QStringLiteral("前进"), QStringLiteral("chevron-right"), this);
  divider_ = new CaptionDivider(this);
  menuBox_ = new QWidget(this);
  auto* menuLayout = new QHBoxLayout(menuBox_);
  menuLayout->setContentsMargins(0, 0, 0, 0);
  // Reparenting puts the menu bar inside menuBox_, so it belongs to this row and sits within the
  // box whose height apply fixes.
  menuBar_->setParent(menuBox_);
  menuLayout->addWidget(menuBar_);
  caption_ = new DesktopCaption(this);

  layout->addWidget(navigation_, 0, Qt::AlignVCenter);
  layout->addWidget(back_, 0, Qt::AlignVCenter);
  layout->addWidget(forward_, 0, Qt::AlignVCenter);
  layout->addWidget(divider_, 0, Qt::AlignVCenter);
  layout->addWidget(menuBox_, 0, Qt::AlignVCenter);
  // Only the caption has a stretch factor, so any extra width goes to the drag area while the
  // buttons keep their fixed sizes at the left.
  layout->addWidget(caption_, 1);

  connect(navigation_, &QAbstractButton::clicked, this, &WorkspaceCaptionRow::navigationPressed);
  connect(back_, &QAbstractButton::clicked, this, &WorkspaceCaptionRow::backPressed);
  connect(forward_, &QAbstractButton::clicked, this, &WorkspaceCaptionRow::forwardPressed);
  // The default Look leaves back and forward disabled, because canGoBack and canGoForward start
  // false.
  apply(look_);
}

// Touch layouts use 48 × 48 buttons and the touch caption height. A wide layout keeps a square
// navigation button whose icon and tooltip follow sidebarShown. A narrow layout makes it round,
// with corners of half the diameter; the default 30 gives a radius of 15.
void WorkspaceCaptionRow::apply(const Look& look) {
  look_ = look;
  const QSize buttonSize = look.touch ? QSize(48, 48) : QSize(DesktopCaption::kButtonWidth, DesktopCaption::kButtonHeight);
  setFixedHeight(look.touch ? workspace_layout::kTouchCaptionHeight : workspace_layout::kCaptionHeight);
  back_->setFixedSize(buttonSize);
  forward_->setFixedSize(buttonSize);
  back_->setEnabled(look.canGoBack);
  forward_->setEnabled(look.canGoForward);

  if (look.wide) {
    navigation_->setFixedSize(buttonSize);
    navigation_->setToolTip(look.sidebarShown ? QStringLiteral("隐藏侧栏") : QStringLiteral("显示侧栏"));
    navigation_->setIconName(look.sidebarShown ? QStringLiteral("panel-left") : QStringLiteral("panel-left-dashed"), 16);
    navigation_->setStyleProvider([](const QWidget* context) { return captionButtonStyle(context, 8); });
  } else {
    const double diameter = look.navigationDiameter;
    // The size is truncated to whole pixels (30.5 gives 30), but the corner radius still uses the
    // full diameter.
    navigation_->setFixedSize(static_cast<int>(diameter), static_cast<int>(diameter));
    navigation_->setToolTip(QStringLiteral("打开导航"));
    navigation_->setIconName(look.touch ? QStringLiteral("menu") : QStringLiteral("panel-left-dashed"), 16);
    navigation_->setStyleProvider(
        [diameter](const QWidget* context) { return captionButtonStyle(context, diameter / 2); });
  }
  // Both branches change the tooltip, so the accessible name is copied again here.
  navigation_->setAccessibleName(navigation_->toolTip());

  // The compact menu hides the divider and gives the menu box a height of 40 instead of 28.
  divider_->setVisible(!look.compactMenu);
  menuBar_->setCompact(look.compactMenu);
  menuBox_->setFixedHeight(look.compactMenu ? 40 : 28);
}

}  // namespace halvex
