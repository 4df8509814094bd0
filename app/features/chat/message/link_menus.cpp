#include "app/features/chat/message/url_link_menu.h"

#include <QMenu>

#include "app/core/theme/app_theme.h"

namespace halvex {

const std::vector<UrlLinkRow>& urlLinkRows() {
  static const std::vector<UrlLinkRow> rows = {
      {UrlLinkAction::NewTab, QStringLiteral("在新标签页中打开")},
      {UrlLinkAction::NewWindow, QStringLiteral("在新窗口中打开")},
      {UrlLinkAction::External, QStringLiteral("在默认浏览器中打开")},
      {UrlLinkAction::Copy, QStringLiteral("复制链接")},
      {UrlLinkAction::SaveAs, QStringLiteral("链接另存为")},
  };
  return rows;
}

QMenu* openUrlLinkMenu(QWidget* owner, QPoint globalPosition, const QString& address, UrlLinkHandler onSelected) {
  if (!onSelected || !owner) return nullptr;
  const AppTheme& theme = AppTheme::of(owner);
  const ColorScheme& scheme = theme.colorScheme;
  auto* menu = new QMenu(owner);
  menu->setObjectName(QStringLiteral("urlLinkMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setMinimumWidth(170);
  menu->setStyleSheet(
      QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 10px; padding: 5px; color: %3; }"
                     "QMenu::item { padding: 6px 14px; border-radius: 4px; background: transparent; }"
                     "QMenu::item:selected:enabled { background: %4; }")
          .arg(scheme.surface().name(QColor::HexRgb), scheme.outlineVariant().name(QColor::HexRgb),
               scheme.onSurface().name(QColor::HexRgb),
               scheme.color(SchemeRole::SurfaceContainerHigh).name(QColor::HexRgb)));
  for (const UrlLinkRow& row : urlLinkRows()) {
    const UrlLinkAction action = row.action;
    menu->addAction(row.label, menu, [onSelected, address, action] { onSelected(address, action); });
  }
  menu->popup(globalPosition);
  return menu;
}

}  // namespace halvex
