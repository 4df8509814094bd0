/*
 * Builds the shared widgets of the market pages: the tab row, the search field, the segmented sort
 * control, the outlined button style, and the narrow layout's header, entry card, category chips
 * and sort menu. Colours come from the AppTheme of a context widget, either at build time or
 * inside the style lambdas handed to StyledButton. Every press is forwarded to a callback the
 * caller passes in, and each callback is tested before it is called, so an empty one makes the
 * press do nothing. The builders keep no state, so a page shows a new selection by building the
 * part again with new arguments.
 */
#include "app/features/markets/market_toolbar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/styled_button.h"

namespace halvex {

namespace {

// Shorthand for the colour scheme of the theme that applies at CONTEXT.
const ColorScheme& schemeAt(const QWidget* context) { return AppTheme::of(context).colorScheme; }

// A flat button without hover or press ink, in the full or muted text colour.
StyledButton* plainButton(QWidget* parent, const QString& text, const QString& icon, double iconSize, TextStyle style,
                          bool full) {
  // The style is a lambda over the context widget, so its colours follow the theme where the
  // button sits. STYLE and FULL are captured by value because the lambda outlives this call. It
  // sets neither an overlay nor a background, which is why the button shows no hover or press ink.
  auto* button = new StyledButton(
      text,
      [style, full](const QWidget* context) {
        ButtonStyle look;
        const ColorScheme& scheme = schemeAt(context);
        const QColor ink = full ? scheme.onSurface() : scheme.onSurfaceVariant();
        look.foreground = constantColor(ink);
        look.textStyle = [style](const WidgetStates&) { return style; };
        look.padding = QMarginsF(2, 0, 2, 0);
        look.shrinkWrapTapTarget = true;
        return look;
      },
      parent);
  // An empty icon name leaves the button as text only. marketTextButton relies on this and passes
  // an empty icon with size 0.
  if (!icon.isEmpty()) button->setIconName(icon, iconSize);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// Selected filters are drawn at weight 600 and the rest at 400, both at 14 px.
TextStyle marketFilterText(bool selected) { return TextStyle{.size = 14, .weight = selected ? 600 : 400}; }

QWidget* marketNavigation(QWidget* parent, MarketNavigationOptions options) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("marketNavigation"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(18);
  // Connectors take precedence over experts. For example, connectors=true with experts=true still
  // marks the connector tab, and when both are false the skills tab is current.
  const QString current = options.connectors ? QStringLiteral("连接器")
                          : options.experts  ? QStringLiteral("专家")
                                             : QStringLiteral("技能");
  struct Tab {
    QString label;
    QString icon;
    std::function<void()> action;
  };
  // While the connector market is current, the experts tab calls onExperts. Otherwise it calls
  // onToggle, the same callback as the skills tab, and the click handler drops presses on the
  // current tab, so onToggle only runs from the tab that is not current.
  std::vector<Tab> tabs{
      {QStringLiteral("专家"), QStringLiteral("graduation-cap"), options.connectors ? options.onExperts : options.onToggle},
      {QStringLiteral("技能"), QStringLiteral("puzzle"), options.onToggle},
  };
  // The connector market is a layer of its own; its tab stands only where one is built in.
  if (options.onConnectors) tabs.push_back({QStringLiteral("连接器"), QStringLiteral("plug"), options.onConnectors});
  for (const Tab& tab : tabs) {
    // The current tab is found by comparing label text, so these labels must match the strings
    // chosen for CURRENT exactly.
    const bool isCurrent = tab.label == current;
    auto* button = plainButton(row, tab.label, tab.icon, 19, TextStyle{.size = 15, .weight = isCurrent ? 600 : 400}, isCurrent);
    button->setObjectName(QStringLiteral("marketTab"));
    button->setFixedHeight(34);
    button->setToolTip(tab.label + QStringLiteral("广场"));
    // The accessible description and the checked state both mirror isCurrent, so tools reading
    // either one see the same tab as current.
    button->setAccessibleDescription(isCurrent ? QStringLiteral("selected") : QString());
    button->setCheckable(true);
    button->setChecked(isCurrent);
    // The action is copied into the lambda because TABS is gone once this function returns. A
    // press on the current tab is ignored.
    QObject::connect(button, &QAbstractButton::clicked, button, [isCurrent, action = tab.action] {
      if (!isCurrent && action) action();
    });
    layout->addWidget(button);
  }
  // The trailing stretch keeps the tabs packed at the left edge.
  layout->addStretch(1);
  return row;
}

MarketSearchField::MarketSearchField(const QString& hint, std::function<void(const QString&)> onChanged, bool compact,
                                     QWidget* parent)
    : QLineEdit(parent), compact_(compact) {
  setObjectName(QStringLiteral("marketSearch"));
  setPlaceholderText(hint);
  // The compact field is 40 px high and the wide one 34 px. The stylesheet below fills only the
  // compact field.
  setFixedHeight(compact ? 40 : 34);
  const ColorScheme& scheme = schemeAt(parent);
  addAction(QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("search"), scheme.onSurfaceVariant().rgb(), 32))),
            QLineEdit::LeadingPosition);
  setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 0 6px; background: %2; color: %3; }")
                    .arg(scheme.outlineVariant().name(),
                         compact ? scheme.surfaceContainerHighest().name() : QStringLiteral("transparent"),
                         scheme.onSurface().name()));
  // The callback is wired to textEdited rather than textChanged, so it fires only on user edits. A
  // setText made by the page does not call back into it.
  connect(this, &QLineEdit::textEdited, this, [onChanged = std::move(onChanged)](const QString& text) {
    if (onChanged) onChanged(text);
  });
}

void MarketSearchField::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  // Focus is set on the next event loop turn, after the show has finished. Only the compact field
  // grabs focus this way.
  if (compact_) QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

QWidget* marketSortControl(QWidget* parent, const QStringList& options, const QString& selected,
                           std::function<void(const QString&)> onSelected) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("marketSortControl"));
  const AppTheme& theme = AppTheme::of(parent);
  const bool dark = theme.isDark();
  // The light theme uses fixed greys for the box instead of scheme roles. The dark theme takes
  // both colours from the scheme.
  const QColor boxFill = dark ? theme.colorScheme.surfaceContainerHighest() : QColor(0xF2, 0xF2, 0xF2);
  const QColor boxBorder = dark ? theme.colorScheme.outlineVariant() : QColor(0xE4, 0xE4, 0xE4);
  // A plain QWidget paints no stylesheet background without WA_StyledBackground. The rule is keyed
  // to the object name so it does not cascade onto the segments.
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet(QStringLiteral("#marketSortControl { background: %1; border: 1px solid %2; border-radius: 8px; }")
                         .arg(boxFill.name(), boxBorder.name()));
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  for (const QString& option : options) {
    const bool isSelected = option == selected;
    auto* segment = new StyledButton(
        option,
        [isSelected, dark](const QWidget* context) {
          const ColorScheme& scheme = schemeAt(context);
          ButtonStyle look;
          look.foreground = constantColor(scheme.onSurface());
          // Only the selected segment gets a fill: white in light mode and surfaceContainerHighest
          // in dark. The others pass nullopt and stay transparent over the box.
          look.background = constantColor(isSelected ? std::optional<QColor>(dark ? scheme.surfaceContainerHighest() : Qt::white)
                                                     : std::nullopt);
          look.textStyle = [isSelected](const WidgetStates&) { return marketFilterText(isSelected); };
          look.minimumSize = QSizeF(54, 28);
          look.padding = QMarginsF(8, 0, 8, 0);
          look.cornerRadius = 6;
          look.shrinkWrapTapTarget = true;
          return look;
        },
        box);
    segment->setObjectName(QStringLiteral("marketSortSegment"));
    segment->setCheckable(true);
    segment->setChecked(isSelected);
    segment->setCursor(Qt::PointingHandCursor);
    // The selected segment answers too: the page decides what a repeated choice means.
    QObject::connect(segment, &QAbstractButton::clicked, segment, [onSelected, option] {
      if (onSelected) onSelected(option);
    });
    layout->addWidget(segment);
  }
  return box;
}

// The context is unused here, because the ink comes from HalvexStyle::colors(). A disabled button
// fades its text to alpha 0.38.
ButtonStyle marketOutline(const QWidget*) {
  ButtonStyle look;
  look.foreground = [](const WidgetStates& states) -> std::optional<QColor> {
    QColor ink = HalvexStyle::colors().onSurface();
    if (states.disabled) ink.setAlphaF(0.38);
    return ink;
  };
  look.minimumSize = QSizeF(0, 34);
  look.padding = QMarginsF(12, 0, 12, 0);
  look.cornerRadius = 8;
  look.hasBorder = true;
  look.shrinkWrapTapTarget = true;
  look.textStyle = [](const WidgetStates&) { return TextStyle{.size = 14}; };
  return look;
}

namespace {

// SIDE sets both the fixed size and a corner radius of side/2, so the button is a circle. For
// example, side 40 gives a 40×40 button with radius 20. Unlike plainButton, it carries a hover
// overlay.
StyledButton* roundIconButton(QWidget* parent, const QString& icon, double iconSize, int side, const QString& tooltip,
                              std::function<void()> onPressed) {
  auto* button = new StyledButton(
      QString(),
      [side](const QWidget* context) {
        ButtonStyle look;
        look.foreground = constantColor(schemeAt(context).onSurface());
        look.overlay = HalvexStyle::hoverOverlay(schemeAt(context));
        look.minimumSize = QSizeF(side, side);
        look.cornerRadius = side / 2.0;
        look.shrinkWrapTapTarget = true;
        return look;
      },
      parent);
  button->setIconName(icon, iconSize);
  button->setToolTip(tooltip);
  button->setFixedSize(side, side);
  button->setCursor(Qt::PointingHandCursor);
  // ONPRESSED may be empty. mobileMarketSort passes {} and connects its own click handler.
  QObject::connect(button, &QAbstractButton::clicked, button, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
  return button;
}

// A card row that answers a press anywhere on it.
class PressableCard : public QWidget {
 public:
  PressableCard(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The tap fires only on a left-button release that lands inside the card, so pressing and then
    // dragging off the card cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
  }
  // A plain QWidget paints nothing itself, so the card draws its own surface-coloured rounded
  // rectangle with a 16 px radius.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(schemeAt(this).surface());
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

QWidget* mobileMarketHeader(QWidget* parent, const QString& title, const QString& backTooltip,
                            std::function<void()> onBack, std::function<void()> onSearch) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("mobileMarketHeader"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* back = roundIconButton(row, QStringLiteral("chevron-left"), 22, 40, backTooltip, std::move(onBack));
  back->setObjectName(QStringLiteral("mobileBackButton"));
  layout->addWidget(back);
  auto* label = new QLabel(title, row);
  label->setObjectName(QStringLiteral("mobileMarketTitle"));
  label->setAlignment(Qt::AlignCenter);
  // The title takes stretch 1 and is centred, so it stays between the 40 px back button and the 44
  // px search button.
  label->setFont(AppTheme::of(parent).font(TextStyle{.size = 18, .weight = 600}));
  layout->addWidget(label, 1);
  auto* search = roundIconButton(row, QStringLiteral("search"), 22, 44, QStringLiteral("搜索") + title, std::move(onSearch));
  search->setObjectName(QStringLiteral("mobileMarketSearch"));
  layout->addWidget(search);
  return row;
}

QWidget* mobileMarketLibrary(QWidget* parent, const QString& title, const QString& subtitle, const QString& icon,
                             std::function<void()> onTap) {
  auto* card = new PressableCard(std::move(onTap), parent);
  card->setObjectName(QStringLiteral("mobileMarketLibrary"));
  auto* layout = new QHBoxLayout(card);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(12);
  auto* square = new QLabel(card);
  square->setFixedSize(46, 46);
  square->setAlignment(Qt::AlignCenter);
  const ColorScheme& scheme = schemeAt(parent);
  // The icon is rendered at 44 px and scaled down to 22 px with smooth filtering, which keeps it
  // sharp at the shown size.
  square->setPixmap(QPixmap::fromImage(AppIcon::render(icon, scheme.onSurface().rgb(), 44)).scaled(22, 22, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // HexArgb keeps the canvas colour's alpha in the stylesheet, which name() alone would drop.
  square->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;").arg(mobileMarketCanvas(parent).name(QColor::HexArgb)));
  layout->addWidget(square);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* heading = new QLabel(title, card);
  heading->setFont(AppTheme::of(parent).font(TextStyle{.size = 16, .weight = 600}));
  auto* sub = new QLabel(subtitle, card);
  sub->setObjectName(QStringLiteral("mobileMarketLibrarySubtitle"));
  sub->setFont(AppTheme::of(parent).font(TextStyle{.size = 13}));
  sub->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant().name()));
  texts->addWidget(heading);
  // An empty subtitle is hidden and never added to the layout, so the heading stands alone in the
  // text column.
  if (subtitle.isEmpty()) {
    sub->hide();
  } else {
    texts->addWidget(sub);
  }
  layout->addLayout(texts, 1);
  layout->addWidget(new AppIcon(QStringLiteral("chevron-right"), scheme.onSurfaceVariant(), std::nullopt, 17, card));
  return card;
}

// SELECTED sets both the weight (600 or 400) and the full or muted ink. The checked state mirrors
// it.
QWidget* marketTextButton(QWidget* parent, const QString& text, bool selected, std::function<void()> onPressed, double size) {
  auto* button = plainButton(parent, text, QString(), 0, TextStyle{.size = size, .weight = selected ? 600 : 400}, selected);
  button->setCheckable(true);
  button->setChecked(selected);
  QObject::connect(button, &QAbstractButton::clicked, button, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
  return button;
}

QWidget* horizontalStrip(QWidget* parent, QWidget* content, int height) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Because the content is not resized to the area, it keeps its own width and can run wider than
  // the area, which scrolls it without visible bars. adjustSize, called after setWidget, sizes the
  // content to its hint.
  area->setWidgetResizable(false);
  area->setFixedHeight(height);
  area->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  area->setWidget(content);
  content->adjustSize();
  return area;
}

QWidget* mobileMarketCategories(QWidget* parent, const QStringList& categories, const QString& selected,
                                std::function<void(const QString&)> onSelected) {
  // The row starts without a parent. horizontalStrip's setWidget takes ownership of it.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // The empty string leads the list as the "全部" (all) chip, and empty or repeated categories are
  // dropped. For example, {"A", "", "A", "B"} gives chips {"", "A", "B"}, and SELECTED ""
  // highlights the all chip.
  QStringList chips{QString()};
  for (const QString& category : categories) {
    if (!category.isEmpty() && !chips.contains(category)) chips.push_back(category);
  }
  for (const QString& category : chips) {
    const bool isSelected = category == selected;
    auto* chip = new StyledButton(
        category.isEmpty() ? QStringLiteral("全部") : category,
        [isSelected](const QWidget* context) {
          const ColorScheme& scheme = schemeAt(context);
          ButtonStyle look;
          look.foreground = constantColor(isSelected ? scheme.onSurface() : scheme.onSurfaceVariant());
          look.background = constantColor(isSelected ? std::optional<QColor>(scheme.surfaceContainerHighest()) : std::nullopt);
          look.textStyle = [isSelected](const WidgetStates&) { return TextStyle{.size = 14, .weight = isSelected ? 600 : 400}; };
          look.padding = QMarginsF(12, 6, 12, 6);
          look.cornerRadius = 8;
          look.shrinkWrapTapTarget = true;
          return look;
        },
        row);
    chip->setObjectName(QStringLiteral("mobileMarketChip"));
    chip->setCheckable(true);
    chip->setChecked(isSelected);
    QObject::connect(chip, &QAbstractButton::clicked, chip, [onSelected, category] {
      if (onSelected) onSelected(category);
    });
    layout->addWidget(chip);
  }
  auto* strip = horizontalStrip(parent, row, 40);
  strip->setObjectName(QStringLiteral("mobileMarketCategories"));
  return strip;
}

QWidget* mobileMarketSort(QWidget* parent, const QString& selected, const QStringList& options,
                          std::function<void(const QString&)> onSelected) {
  // The button gets no callback of its own. The click builds a fresh menu each time from the
  // captured SELECTED and OPTIONS.
  auto* button = roundIconButton(parent, QStringLiteral("arrow-down-wide-narrow"), 19, 36, QStringLiteral("排序"), {});
  button->setObjectName(QStringLiteral("mobileMarketSort"));
  QObject::connect(button, &QAbstractButton::clicked, button, [button, selected, options, onSelected] {
    auto* menu = new QMenu(button);
    // The menu deletes itself when closed, so repeated clicks do not pile up menus under the
    // button.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& option : options) {
      QAction* action = menu->addAction(option);
      action->setCheckable(true);
      action->setChecked(option == selected);
      // The button is the connection's context, so the connection is dropped if the button is
      // destroyed before the action fires.
      QObject::connect(action, &QAction::triggered, button, [onSelected, option] {
        if (onSelected) onSelected(option);
      });
    }
    // The menu opens at the button's bottom-left corner, mapped to screen coordinates.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  });
  return button;
}

QColor mobileMarketCanvas(const QWidget* context) {
  const AppTheme& theme = AppTheme::of(context);
  // The light theme uses a fixed light grey, and the dark theme uses surfaceContainerLow. Either
  // base then goes through AppAppearance::panel for this context.
  const QColor base = theme.isDark() ? theme.colorScheme.surfaceContainerLow() : QColor::fromRgba(0xFFF7F7F7);
  return AppAppearance::panel(context, base);
}

}  // namespace halvex
