/*
 * Shows the workspace's application menu as a row of checkable text buttons or, when compact, as
 * one icon button, and pops up a styled QMenu under the pressed button. setCompact rebuilds the
 * buttons when the mode changes, and their labels come from workspaceMenus with default
 * conditions. Each opening instead asks the conditions_ callback for the current state and builds
 * a fresh panel, so enabled states match that moment. A chosen action hands its MenuCommand to
 * run_. openMenu_ names the panel on screen and decides which button is checked, and
 * styleMenuPanel gives every panel and submenu the shared look, with a mask for the rounded
 * corners.
 */
#include "app/shell/workspace_menu_bar.h"

#include <QHBoxLayout>
#include <QPainterPath>
#include <QRegion>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/styled_button.h"

namespace halvex {

namespace {

// Formats a length with one decimal for the style sheet; for example, 13 × 1.2 gives "15.6px".
QString px(double value) { return QString::number(value, 'f', 1) + QStringLiteral("px"); }

// Rounded panels without relying on a compositor: the corners are cut by a mask, which Xvfb and
// plain X servers honour too.
class RoundedPanelFilter : public QObject {
 public:
  // Parented to the menu, so the filter is deleted with it, and it watches only that menu.
  RoundedPanelFilter(QMenu* menu, double radius) : QObject(menu), radius_(radius) { menu->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The mask has to follow the menu's size, so it is recomputed on every resize and show; the
    // parts of the rectangle outside the rounded path are cut away.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
      auto* menu = static_cast<QMenu*>(watched);
      QPainterPath path;
      path.addRoundedRect(QRectF(menu->rect()), radius_, radius_);
      menu->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    // Returning false lets the menu handle the resize or show as usual.
    return false;
  }

 private:
  double radius_;
};

}  // namespace

void styleMenuPanel(QMenu* menu, const QWidget* context) {
  const AppTheme& theme = AppTheme::of(context);
  const ColorScheme& scheme = theme.colorScheme;
  const double scale = theme.textScale;
  // The control extent becomes each row's minimum height, so menu rows match the height of the
  // other controls.
  const double rowHeight = HalvexStyle::controlExtent(context);
  const QString sheet =
      QStringLiteral(
          "QMenu { background: %1; border: 1px solid %2; border-radius: 14px; padding: 5px; min-width: 170px;"
          " font-family: '%3'; font-size: %4; color: %5; }"
          "QMenu::item { min-width: 132px; min-height: %6; padding: 0px 14px; border-radius: 4px; color: %5;"
          " background: transparent; }"
          "QMenu::item:selected:enabled { background: %7; }"
          "QMenu::item:disabled { color: %8; }"
          "QMenu::separator { height: 1px; margin: 4px 0px; background: %2; }")
          .arg(scheme.surface().name(QColor::HexRgb), scheme.outlineVariant().name(QColor::HexRgb), theme.fontFamily,
               px(13 * scale), scheme.onSurface().name(QColor::HexRgb), px(rowHeight),
               scheme.surfaceContainerHighest().name(QColor::HexRgb), scheme.onSurfaceVariant().name(QColor::HexRgb));
  menu->setStyleSheet(sheet);
  menu->setWindowFlag(Qt::NoDropShadowWindowHint, true);
  // styleMenuPanel runs again for every compact submenu and every new panel, so the named direct
  // child marks a menu that already has a filter and keeps a second one from being stacked on it.
  if (!menu->findChild<QObject*>(QStringLiteral("halvexRoundedPanel"), Qt::FindDirectChildrenOnly)) {
    auto* filter = new RoundedPanelFilter(menu, 14);
    filter->setObjectName(QStringLiteral("halvexRoundedPanel"));
  }
}

WorkspaceMenuBar::WorkspaceMenuBar(std::function<MenuConditions()> conditions, std::function<void(MenuCommand)> run,
                                   QWidget* parent)
    : QWidget(parent), conditions_(std::move(conditions)), run_(std::move(run)) {
  setObjectName(QStringLiteral("workspaceMenuBar"));
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  rebuildButtons();
}

void WorkspaceMenuBar::setCompact(bool compact) {
  // The constructor's build sets built_, so after that only a real change of mode rebuilds, which
  // would otherwise discard the buttons and any open highlight for nothing.
  if (built_ && compact == compact_) return;
  compact_ = compact;
  rebuildButtons();
}

void WorkspaceMenuBar::rebuildButtons() {
  built_ = true;
  // The old buttons leave the layout at once (so its size is the new bar's), and go later, as
  // one of them may be delivering the event that led here.
  while (QLayoutItem* item = layout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      // Hidden at once so nothing of the old bar is painted before the deferred deletion.
      widget->deleteLater();
    }
    delete item;
  }
  buttons_.clear();
  compactButton_ = nullptr;
  // The open highlight belonged to the old buttons, so nothing counts as open until the next
  // openPanel.
  openMenu_.clear();

  // Returns a style provider for one mode; the two modes differ only in the compact button's 40 ×
  // 40 minimum size.
  auto styleOf = [](bool compact) {
    return [compact](const QWidget* context) {
      const ColorScheme& scheme = AppTheme::of(context).colorScheme;
      ButtonStyle style;
      TextStyle text;
      text.family = fonts::kInterfaceFamily;
      text.fallbacks = AppTheme::of(context).fontFallbacks;
      text.size = 13;
      text.weight = 400;
      text.lineHeight = 1.45;
      style.textStyle = [text](const WidgetStates&) { return text; };
      style.foreground = constantColor(scheme.onSurface());
      style.padding = QMarginsF();
      style.cornerRadius = 8;
      style.shrinkWrapTapTarget = true;
      style.overlay = HalvexStyle::hoverOverlay(scheme);
      const QColor open = scheme.surfaceContainerHighest();
      // Only the selected state gets a filled background, and this is how the button of the open
      // menu is highlighted.
      style.background = [open](const WidgetStates& states) -> std::optional<QColor> {
        if (states.selected) return open;
        return std::nullopt;
      };
      if (compact) style.minimumSize = QSizeF(40, 40);
      return style;
    };
  };

  if (compact_) {
    compactButton_ = new StyledButton(this);
    compactButton_->setIconName(QStringLiteral("dots"), 16);
    compactButton_->setToolTip(QStringLiteral("应用菜单"));
    compactButton_->setAccessibleName(QStringLiteral("应用菜单"));
    compactButton_->setStyleProvider(styleOf(true));
    compactButton_->setFixedSize(40, 40);
    // The label is empty because in compact mode openPanel puts every section into the one panel
    // as submenus.
    connect(compactButton_, &QAbstractButton::clicked, this, [this] { openPanel(QString()); });
    layout_->addWidget(compactButton_);
  } else {
    // Default conditions are enough here because only the section labels are used; enabled states
    // are worked out at each opening.
    for (const MenuSection& section : workspaceMenus(MenuConditions{})) {
      auto* button = new StyledButton(section.label, styleOf(false), this);
      button->setCheckable(true);
      button->setFixedSize(kButtonWidth, kButtonHeight);
      button->setAccessibleName(section.label);
      const QString label = section.label;
      connect(button, &QAbstractButton::clicked, this, [this, label, button] {
        button->setChecked(false);  // the open menu, not the click, decides the highlight
        openPanel(label);
      });
      layout_->addWidget(button);
      buttons_ << button;
    }
  }
  // The stretch keeps the buttons packed at the left edge of the bar.
  layout_->addStretch(1);
}

QMenu* WorkspaceMenuBar::newPanel() {
  // The previous panel is deleted later rather than now, since its own signal may be the one
  // running; panel_ is a QPointer, so it reads null once that deletion has happened.
  if (panel_) panel_->deleteLater();
  panel_ = new QMenu(this);
  // Not deleted on close, so panel() still returns the last panel after it hides, until the next
  // opening replaces it.
  panel_->setAttribute(Qt::WA_DeleteOnClose, false);
  styleMenuPanel(panel_, this);
  return panel_;
}

void WorkspaceMenuBar::fillPanel(QMenu* menu, const MenuSection& section) {
  menu->clear();
  for (const MenuEntry& entry : section.entries) {
    if (entry.divider) {
      menu->addSeparator();
      continue;
    }
    // The key is only drawn (after the tab); the window's bindings own the keys themselves.
    const QString text = entry.shortcut.isEmpty() ? entry.label : entry.label + QLatin1Char('\t') + entry.shortcut;
    QAction* action = menu->addAction(text);
    action->setEnabled(entry.enabled);
    // The action's data holds the bare label, without the key text that follows the tab.
    action->setData(entry.label);
    const MenuCommand command = entry.command;
    connect(action, &QAction::triggered, this, [this, command] {
      // run_ may be empty, and then a chosen entry does nothing.
      if (run_) run_(command);
    });
  }
}

void WorkspaceMenuBar::openPanel(const QString& label) {
  // Without a conditions callback the defaults apply; for example, canEditDraft is true but there
  // is no selection, so Cut and Copy are disabled.
  const QList<MenuSection> sections = workspaceMenus(conditions_ ? conditions_() : MenuConditions{});
  QMenu* menu = newPanel();
  StyledButton* anchor = compactButton_;
  if (compact_) {
    for (const MenuSection& section : sections) {
      QMenu* sub = menu->addMenu(section.label);
      styleMenuPanel(sub, this);
      fillPanel(sub, section);
    }
  } else {
    for (const MenuSection& section : sections) {
      // An unknown label fills nothing, so an empty panel is shown under the anchor.
      if (section.label == label) fillPanel(menu, section);
    }
    for (StyledButton* button : buttons_) {
      if (button->text() == label) anchor = button;
    }
    // openMenu_ is set only in the wide mode, so in the compact bar it stays empty.
    openMenu_ = label;
    for (StyledButton* button : buttons_) button->setChecked(button->text() == label);
  }
  connect(menu, &QMenu::aboutToHide, this, [this, label] {
    // Another menu may already be open; only the one that closes clears its own name.
    if (openMenu_ != label) return;
    openMenu_.clear();
    for (StyledButton* button : buttons_) button->setChecked(false);
  });
  // The panel opens 4 px below the anchor's bottom-left corner; without an anchor it opens at the
  // bar's own bottom-left corner.
  const QPoint below = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height() + 4)) : mapToGlobal(QPoint(0, height()));
  menu->popup(below);
}

}  // namespace halvex
