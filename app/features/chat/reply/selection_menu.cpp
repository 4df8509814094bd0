/*
 * Builds a self-deleting QMenu whose rows are StyledButtons wrapped in QWidgetActions. Each row
 * runs one handler, whether its button is clicked or its action is triggered. That handler closes
 * the menu and then runs the row's job.
 */
#include "app/features/chat/reply/selection_menu.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWidgetAction>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop_menu_style.h"
#include "app/core/widgets/styled_button.h"

namespace halvex {

QMenu* popupSelectionMenu(QWidget* owner, const QString& text, const std::function<void(const QString&)>& search,
                          const QPoint& global, int width, bool fixed) {
  auto* menu = new QMenu(owner);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const ColorScheme& scheme = AppTheme::of(owner).colorScheme;
  menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 8px; padding: 5px; }")
                          .arg(scheme.surface().name(QColor::HexRgb), scheme.outlineVariant().name(QColor::HexRgb)));
  // FIXED sets an exact width; otherwise WIDTH is only the minimum and longer rows can widen the
  // menu.
  if (fixed) menu->setFixedWidth(width);
  else menu->setMinimumWidth(width);
  const auto addRow = [menu](const QString& label, const QString& icon, std::function<void()> run) {
    auto* action = new QWidgetAction(menu);
    auto* row = new StyledButton(label, chatSelectionButtonStyle, menu);
    row->setIconName(icon, 16);
    row->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    action->setDefaultWidget(row);
    action->setText(label);
    // The menu closes before the job runs; run is copied into the handler.
    const auto trigger = [menu, run] {
      menu->close();
      run();
    };
    QObject::connect(row, &QAbstractButton::clicked, menu, trigger);
    // Connecting both signals lets the row work both when its button is clicked and when the
    // action itself is triggered.
    QObject::connect(action, &QAction::triggered, menu, trigger);
    menu->addAction(action);
  };
  // Copy places the untrimmed text on the clipboard; only search trims it.
  addRow(QStringLiteral("复制"), QStringLiteral("copy"), [text] { QGuiApplication::clipboard()->setText(text); });
  if (search) addRow(QStringLiteral("用浏览器搜索"), QStringLiteral("search"), [search, text] { search(text.trimmed()); });
  // popup shows the menu without waiting; the returned pointer lets the caller track the menu
  // until it deletes itself on close.
  menu->popup(global);
  return menu;
}

}  // namespace halvex
