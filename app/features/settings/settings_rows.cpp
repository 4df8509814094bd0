/*
 * Builds the widgets the settings pages are made of: labelled rows, switch rows tied to a boolean
 * preference, titled panels, text and icon buttons, a drop-down choice and a path label that
 * shortens in the middle. The factories create widgets without a parent, and the caller's layout
 * takes them over. Object names such as settingsRow give style sheets something to select.
 * settingsColors turns the current theme into rgba strings. The choice and the menu it opens use
 * those strings in their style sheet.
 */
#include "app/features/settings/settings_rows.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/compact_switch.h"
#include "app/features/settings/settings_state.h"

namespace halvex {

namespace {

// Gives the alpha as a fraction with three decimals: white at alphaF 0.92 becomes
// "rgba(255,255,255,0.920)".
QString rgba(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(QString::number(color.alphaF(), 'f', 3));
}

}  // namespace

SettingsColors settingsColors(const QWidget* context) {
  const AppTheme& theme = AppTheme::of(context);
  const ColorScheme& scheme = theme.colorScheme;
  const bool dark = theme.isDark();
  QColor panel = dark ? scheme.surfaceContainerLow() : QColor(Qt::white);
  panel.setAlphaF(0.92);
  // Hover, selection and scroll handle are the text colour at low opacity, so they tint whatever
  // background lies beneath in either theme.
  QColor hover = scheme.onSurface();
  hover.setAlphaF(0.07);
  QColor selected = scheme.onSurface();
  selected.setAlphaF(0.11);
  QColor scrollHandle = scheme.onSurface();
  scrollHandle.setAlphaF(0.28);
  // Positional: the order must match the fields of SettingsColors (text, secondary, panel, border,
  // error, hover, selected, scrollHandle).
  return SettingsColors{rgba(scheme.onSurface()), rgba(scheme.onSurfaceVariant()), rgba(panel),
                        rgba(scheme.outlineVariant()), rgba(scheme.error()), rgba(hover), rgba(selected),
                        rgba(scrollHandle)};
}

QWidget* settingsPageColumn(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return page;
}

QWidget* settingsLine(const QString& label, QWidget* control, const std::optional<QString>& detail, bool isPath) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("settingsRow"));
  row->setMinimumHeight(52);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new QLabel(label);
  title->setObjectName(QStringLiteral("settingsRowLabel"));
  texts->addWidget(title);
  if (detail) {
    // A path detail gets the middle-shortening label and stays on one line; any other detail wraps
    // and can be selected.
    if (isPath) {
      texts->addWidget(new DirectoryPathLabel(*detail));
    } else {
      auto* text = new QLabel(*detail);
      text->setObjectName(QStringLiteral("settingsRowDetail"));
      text->setTextInteractionFlags(Qt::TextSelectableByMouse);
      text->setWordWrap(true);
      texts->addWidget(text);
    }
  }
  // Stretch 1 gives the text column all spare width, which pushes the control to the right edge.
  layout->addLayout(texts, 1);
  if (control) {
    // A path row's control keeps its size; an ordinary one may shrink.
    control->setSizePolicy(isPath ? QSizePolicy::Fixed : QSizePolicy::Maximum, QSizePolicy::Fixed);
    layout->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
  }
  return row;
}

QWidget* settingsToggle(SettingsState& state, const QString& key, const QString& label, bool initial) {
  // A missing or non-boolean stored value shows INITIAL.
  const bool value = preferenceFlag(state.api(), key, initial);
  // The switch can outlive the state, and the guard turns a later change into a no-op.
  QPointer<SettingsState> owner(&state);
  std::function<void(bool)> onChanged;
  // While busy the switch gets an empty callback, so a flip made then never reaches setToggle.
  if (!state.busy) {
    onChanged = [owner, key](bool next) {
      if (owner) owner->setToggle(key, next);
    };
  }
  auto* control = new CompactSwitch(value, std::move(onChanged));
  control->setAccessibleName(label);
  return settingsLine(label, control);
}

QWidget* settingsSection(const std::optional<QString>& title, const QList<QWidget*>& rows) {
  auto* section = new QWidget;
  auto* layout = new QVBoxLayout(section);
  // The bottom margin of 16 is the gap between stacked sections.
  layout->setContentsMargins(0, 0, 0, 16);
  layout->setSpacing(6);
  if (title) {
    auto* heading = new QLabel(*title);
    heading->setObjectName(QStringLiteral("settingsSectionTitle"));
    layout->addWidget(heading);
  }
  auto* panel = new QFrame;
  panel->setObjectName(QStringLiteral("settingsPanel"));
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(0, 4, 0, 4);
  panelLayout->setSpacing(0);
  // Rows keep the given order; an empty list still yields an empty rounded panel.
  for (QWidget* row : rows) panelLayout->addWidget(row);
  layout->addWidget(panel);
  return section;
}

QPushButton* settingsTextButton(const QString& text, bool enabled, bool outlined) {
  auto* button = new QPushButton(text);
  button->setObjectName(outlined ? QStringLiteral("settingsOutlinedButton") : QStringLiteral("settingsTextButton"));
  button->setEnabled(enabled);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(30);
  return button;
}

QPushButton* settingsIconButton(const QString& icon, const QString& tooltip, bool enabled, std::optional<QColor> tint) {
  auto* button = new QPushButton;
  button->setObjectName(QStringLiteral("settingsIconButton"));
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setEnabled(enabled);
  button->setFixedSize(30, 30);
  // The 16-pixel glyph is placed at (30 − 16) / 2 = 7 inside the 30-pixel button, and lets clicks
  // through to the button.
  auto* glyph = new AppIcon(icon, tint, std::nullopt, 16, button);
  glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
  glyph->setGeometry(7, 7, 16, 16);
  return button;
}

// ---- the choice ----

SettingsChoice::SettingsChoice(std::vector<ChoiceOption> options, QString selected,
                               std::function<void(const QString&)> onSelected, int width, Leading leading,
                               QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      selected_(std::move(selected)),
      onSelected_(std::move(onSelected)),
      leading_(std::move(leading)) {
  setObjectName(QStringLiteral("settingsChoice"));
  setFixedWidth(width);
  setMinimumHeight(32);
  // Without a callback the choice is disabled; openMenu also refuses to open.
  setEnabled(static_cast<bool>(onSelected_));
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 0, 8, 0);
  layout->setSpacing(6);
  QString label;
  for (const ChoiceOption& option : options_) {
    // The last option whose value matches supplies the label; if none matches, the label stays
    // empty.
    if (option.value == selected_) label = option.label;
  }
  if (leading_) {
    // The leading builder may return null to show nothing before the text.
    if (QWidget* part = leading_(selected_, this)) layout->addWidget(part);
  }
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("settingsChoiceText"));
  // Elided to 48 pixels less than the fixed width, which leaves room for margins, spacing and the
  // chevron; at the default width of 128 the text gets 80 pixels.
  text_->setText(text_->fontMetrics().elidedText(label, Qt::ElideRight, width - 48));
  text_->setToolTip(label);
  layout->addWidget(text_, 1);
  chevron_ = new AppIcon(QStringLiteral("chevron-down"), 14, this);
  layout->addWidget(chevron_);
  setAccessibleName(label);
}

void SettingsChoice::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabled()) toggleMenu();
}

void SettingsChoice::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  painter.setPen(QPen(scheme.outlineVariant(), 1));
  painter.setBrush(Qt::NoBrush);
  // Inset by half a pixel so the 1-pixel outline falls on pixel centres and is not clipped at the
  // edges.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void SettingsChoice::toggleMenu() {
  // menu_ is a QPointer and becomes null once the popup deletes itself on close, so the next call
  // opens a fresh menu.
  if (menu_) {
    menu_->close();
    return;
  }
  openMenu();
}

void SettingsChoice::choose(const QString& value) {
  if (menu_) menu_->close();
  // selected_ is never updated here: the shown label changes only when the owner rebuilds this
  // widget with the new selection.
  if (onSelected_) onSelected_(value);
}

void SettingsChoice::openMenu() {
  if (!onSelected_) return;
  // A child of this widget, so it goes when the choice goes; WA_DeleteOnClose deletes it whenever
  // it closes.
  auto* menu = new QFrame(this, Qt::Popup | Qt::FramelessWindowHint);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("settingsChoiceMenu"));
  const AppTheme& theme = AppTheme::of(this);
  const SettingsColors colors = settingsColors(this);
  const QColor background = theme.isDark() ? theme.colorScheme.surfaceContainerHighest() : QColor(Qt::white);
  menu->setStyleSheet(QStringLiteral("#settingsChoiceMenu { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                     "QPushButton { text-align: left; border: none; border-radius: 4px; padding: 0 8px;"
                                     " font-size: 13px; color: %3; background: transparent; }"
                                     "QPushButton:hover { background: %4; }"
                                     "QPushButton[selected=\"true\"] { background: %5; }")
                          .arg(background.name(), colors.border, colors.text, colors.hover, colors.selected));
  auto* outer = new QVBoxLayout(menu);
  outer->setContentsMargins(4, 4, 4, 4);
  auto* scroll = new QScrollArea(menu);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget;
  list->setAttribute(Qt::WA_TranslucentBackground);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  QPointer<SettingsChoice> self(this);
  for (const ChoiceOption& option : options_) {
    auto* row = new QPushButton(list);
    row->setMinimumHeight(32);
    const bool selected = option.value == selected_;
    // Feeds the [selected="true"] rule of the menu's style sheet.
    row->setProperty("selected", selected);
    row->setAccessibleName(option.label);
    row->setCheckable(true);
    row->setChecked(selected);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(8, 0, 8, 0);
    rowLayout->setSpacing(6);
    if (leading_) {
      if (QWidget* part = leading_(option.value, row)) {
        // Parts and labels let mouse events through, so a click anywhere on a row lands on its
        // button.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(part);
      }
    }
    auto* label = new QLabel(row);
    // 56 pixels go to the menu and row margins and the check mark: a 128-wide choice gives labels
    // 72 pixels.
    label->setText(label->fontMetrics().elidedText(option.label, Qt::ElideRight, width() - 56));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(colors.text));
    rowLayout->addWidget(label, 1);
    if (selected) {
      auto* check = new AppIcon(QStringLiteral("check"), 14, row);
      check->setAttribute(Qt::WA_TransparentForMouseEvents);
      rowLayout->addWidget(check);
    }
    // The value is copied so the click handler does not refer into options_.
    const QString value = option.value;
    connect(row, &QPushButton::clicked, this, [self, value] {
      if (self) self->choose(value);
    });
    rows->addWidget(row);
  }
  scroll->setWidget(list);
  outer->addWidget(scroll);
  // 32 pixels per option plus 10 for margins, capped at 320: 4 options give 138, while 12 would
  // give 394 and are cut to 320 with a scroll bar.
  const int height = std::min(320, static_cast<int>(options_.size()) * 32 + 10);
  menu->setFixedSize(width(), height);
  // Opens 4 pixels below the widget's bottom edge, in screen coordinates.
  menu->move(mapToGlobal(QPoint(0, this->height() + 4)));
  menu_ = menu;
  chevron_->setName(QStringLiteral("chevron-up"));
  // Turns the chevron back once the popup is gone, whatever closed it.
  connect(menu, &QObject::destroyed, this, [self] {
    if (self) self->chevron_->setName(QStringLiteral("chevron-down"));
  });
  menu->show();
}

// ---- the path text ----

DirectoryPathLabel::DirectoryPathLabel(QString path, QWidget* parent) : QLabel(parent), path_(std::move(path)) {
  setObjectName(QStringLiteral("settingsPath"));
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setToolTip(path_);
  setAccessibleName(path_);
  // An ignored horizontal policy lets the label be narrower than its text; minimumSizeHint still
  // keeps it at least 40 wide.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setText(path_);
}

QString DirectoryPathLabel::shownText(const QString& path, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  const auto isSeparator = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
  int first = -1;
  int last = -1;
  for (int i = 0; i < path.size(); ++i) {
    if (!isSeparator(path[i])) continue;
    if (first < 0) first = i;
    last = i;
  }
  // A path with fewer than two separators is shown whole. Otherwise "/home/user/projects/halvex"
  // becomes "/…/halvex", which can still be too wide; it is not shortened further.
  if (first < 0 || first >= last) return path;
  return path.left(first + 1) + QStringLiteral("…") + path.mid(last);
}

void DirectoryPathLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Recomputed at every resize from the full path, never from the text already shortened.
  const QString shown = shownText(path_, fontMetrics(), width());
  if (shown != text()) setText(shown);
}

void DirectoryPathLabel::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copyAll = menu.addAction(QStringLiteral("复制完整路径"));
  menu.addSeparator();
  QAction* copySelection = menu.addAction(QStringLiteral("复制"));
  // "复制" needs a selection; "复制完整路径" always copies path_, even when the shown text is shortened.
  copySelection->setEnabled(hasSelectedText());
  QAction* chosen = menu.exec(event->globalPos());
  if (chosen == copyAll) QApplication::clipboard()->setText(path_);
  if (chosen == copySelection) QApplication::clipboard()->setText(selectedText());
}

}  // namespace halvex
