// The link menus of replies: web addresses and files or folders of the project share their look.

#include "app/features/chat/message/url_link_menu.h"
#include "app/features/chat/message/file_link_menu.h"

#include <QMenu>

#include "app/core/theme/app_theme.h"

namespace halvex {

// The five rows of the web-link menu in menu order. They are built once, on the first call, and
// every later menu shares the same list.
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

// Builds an empty themed menu under OWNER, which both menu kinds use so their look stays the same.
// The colors are read from OWNER's theme when the menu opens, so an open menu keeps the colors it
// started with.
QMenu* linkMenu(QWidget* owner, const QString& objectName) {
  const AppTheme& theme = AppTheme::of(owner);
  const ColorScheme& scheme = theme.colorScheme;
  auto* menu = new QMenu(owner);
  menu->setObjectName(objectName);
  // Callers never delete the menu. Qt deletes it once it closes, and as OWNER's child it also goes
  // when OWNER is deleted.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setMinimumWidth(170);
  menu->setStyleSheet(
      QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 10px; padding: 5px; color: %3; }"
                     "QMenu::item { padding: 6px 14px; border-radius: 4px; background: transparent; }"
                     "QMenu::item:selected:enabled { background: %4; }")
          .arg(scheme.surface().name(QColor::HexRgb), scheme.outlineVariant().name(QColor::HexRgb),
               scheme.onSurface().name(QColor::HexRgb),
               scheme.color(SchemeRole::SurfaceContainerHigh).name(QColor::HexRgb)));
  return menu;
}

QMenu* openUrlLinkMenu(QWidget* owner, QPoint globalPosition, const QString& address, UrlLinkHandler onSelected) {
  // Without a handler no row could act, and without an owner there is no theme to read. Either way
  // nothing opens and the caller gets null.
  if (!onSelected || !owner) return nullptr;
  QMenu* menu = linkMenu(owner, QStringLiteral("urlLinkMenu"));
  for (const UrlLinkRow& row : urlLinkRows()) {
    const UrlLinkAction action = row.action;
    // Each row's action is captured by value into its own slot, with the menu as the context
    // object, so the connection ends when the menu does. The handler receives the address and the
    // chosen action.
    menu->addAction(row.label, menu, [onSelected, address, action] { onSelected(address, action); });
  }
  // popup returns at once instead of blocking, so the returned pointer is only good while the menu
  // is still open.
  menu->popup(globalPosition);
  return menu;
}

std::vector<FileLinkRow> fileLinkRows(const QString& path) {
  // A trailing "/" is the only folder test: "src/" gets the three folder rows and "src" gets the
  // six file rows.
  if (path.endsWith(QLatin1Char('/'))) {
    return {{FileLinkAction::Open, QStringLiteral("打开文件夹")},
            {FileLinkAction::CopyPath, QStringLiteral("复制路径")},
            {FileLinkAction::Reveal, QStringLiteral("在资源管理器打开")}};
  }
  return {{FileLinkAction::Open, QStringLiteral("打开文件")},        {FileLinkAction::OpenWith, QStringLiteral("打开方式")},
          {FileLinkAction::SaveAs, QStringLiteral("另存为")},        {FileLinkAction::CopyPath, QStringLiteral("复制路径")},
          {FileLinkAction::CopyContent, QStringLiteral("复制文件内容")}, {FileLinkAction::Reveal, QStringLiteral("在资源管理器打开")}};
}

QMenu* openFileLinkMenu(QWidget* owner, QPoint globalPosition, const QString& path, FileLinkHandler onSelected) {
  if (!onSelected || !owner) return nullptr;
  QMenu* menu = linkMenu(owner, QStringLiteral("fileLinkMenu"));
  for (const FileLinkRow& row : fileLinkRows(path)) {
    const FileLinkAction action = row.action;
    menu->addAction(row.label, menu, [onSelected, path, action] { onSelected(path, action); });
  }
  menu->popup(globalPosition);
  return menu;
}

}  // namespace halvex
