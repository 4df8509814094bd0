/*
 * Builds the content of the task-group drop-down and keeps its group list in step with the search
 * text. The constructor lays out the search field, the scrolling list, the no-match label, a
 * divider and the action rows, then fills the list once. Each edit of the search text stores the
 * query and rebuilds the list from matchingGroups. Group rows and action rows come from the same
 * action helper, so they share one row style and each runs a callback on click. The group names
 * and the selected name are fixed at construction.
 */
#include "app/features/composer/group_panel.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/desktop_menu_style.h"
#include "app/core/widgets/styled_button.h"

namespace halvex {

namespace {

// At 32 pixels a row, the list grows to five rows before it scrolls.
constexpr int kListMaxHeight = 160;
constexpr int kRowHeight = 32;

}  // namespace

// An empty or all-blank query matches every group, because any string contains the empty string.
// With "Work" and "Home", the query " wo " keeps only "Work".
std::vector<QString> matchingGroups(const std::vector<QString>& groups, const QString& query) {
  const QString needle = query.trimmed().toLower();
  std::vector<QString> matching;
  for (const QString& group : groups) {
    if (group.toLower().contains(needle)) matching.push_back(group);
  }
  return matching;
}

GroupPanel::GroupPanel(std::vector<QString> groups, std::optional<QString> selected, Actions actions, QWidget* parent)
    : QWidget(parent), groups_(std::move(groups)), selected_(std::move(selected)), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("groupPanel"));
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  search_ = new QLineEdit(this);
  search_->setPlaceholderText(QStringLiteral("搜索分组"));
  search_->addAction(QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("search"), scheme.onSurfaceVariant().rgb(), 16))),
                     QLineEdit::LeadingPosition);
  search_->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 6px; padding: 3px 4px; "
                                        "background: transparent; color: %2; }")
                             .arg(scheme.outlineVariant().name(), scheme.onSurface().name()));
  column->addWidget(search_);
  // Each keystroke rebuilds the whole list rather than hiding rows.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    query_ = text;
    rebuildList();
  });

  list_ = new QScrollArea(this);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  rows_ = new QWidget(list_);
  rows_->setAutoFillBackground(false);
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  list_->setWidget(rows_);
  column->addWidget(list_);
  empty_ = new QLabel(QStringLiteral("未找到匹配的分组"), this);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setStyleSheet(QStringLiteral("color: %1; padding: 8px 0;").arg(scheme.onSurfaceVariant().name()));
  column->addWidget(empty_);

  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(scheme.outlineVariant().name()));
  column->addWidget(divider);
  actionRows_.push_back(action(QStringLiteral("folder-plus"), QStringLiteral("新建分组"), actions_.onCreate, this));
  actionRows_.push_back(action(QStringLiteral("folder-open"), QStringLiteral("选择本地文件夹"), actions_.onChooseFolder, this));
  // Without onClear the panel has two action rows; with it, three.
  if (actions_.onClear) actionRows_.push_back(action(QStringLiteral("x"), QStringLiteral("清除当前选择"), actions_.onClear, this));
  for (StyledButton* row : actionRows_) column->addWidget(row);
  // The first fill runs with an empty query, so every group shows.
  rebuildList();
}

StyledButton* GroupPanel::action(const QString& icon, const QString& label, std::function<void()> onPressed,
                                 QWidget* parent) {
  auto* button = new StyledButton(label, [](const QWidget* context) {
    ButtonStyle style = desktopMenuRow();
    const ColorScheme& scheme = AppTheme::of(context).colorScheme;
    style.foreground = constantColor(scheme.onSurface());
    const TextStyle text = HalvexStyle::chatMenuText(context);
    style.textStyle = [text](const WidgetStates&) { return text; };
    // This height pins each row to kRowHeight, which rebuildList relies on when it sizes the list.
    style.minimumSize = QSizeF(0, kRowHeight);
    return style;
  }, parent);
  button->setIconName(icon, 16);
  button->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The button is the connection's context, so the callback goes away with the row. An unset
  // callback makes the click do nothing.
  connect(button, &QAbstractButton::clicked, button, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
  return button;
}

StyledButton* GroupPanel::groupRow(const QString& name) const {
  // Matches by shown text, so with two groups of the same name the first one found is returned.
  // Gives nullptr when the search has filtered the name out.
  for (auto* row : rows_->findChildren<StyledButton*>()) {
    if (row->text() == name) return row;
  }
  return nullptr;
}

void GroupPanel::rebuildList() {
  shown_ = matchingGroups(groups_, query_);
  // Empties the layout and deletes each old row before the new rows are added.
  while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) delete widget;
    delete item;
  }
  for (const QString& group : shown_) {
    const QString name = group;
    const auto select = actions_.onSelect;
    // The chosen group gets the check icon. With no selection no row gets it, because a QString
    // never equals an empty optional.
    auto* row = action(group == selected_ ? QStringLiteral("check") : QStringLiteral("folder-closed"), group,
                       [select, name] {
                         if (select) select(name);
                       },
                       rows_);
    rowsLayout_->addWidget(row);
  }
  const bool none = shown_.empty();
  list_->setVisible(!none);
  empty_->setVisible(none);
  // Three matches give a 96-pixel list. Seven would need 224 and are capped at 160, and the rest
  // scroll.
  list_->setFixedHeight(std::min(int(shown_.size()) * kRowHeight, kListMaxHeight));
  // Lets the drop-down that holds the panel take up the new height.
  updateGeometry();
}

}  // namespace halvex
