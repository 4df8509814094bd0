#pragma once

// The pages of the settings screen: their order, icons, sidebar groups and search keywords, the
// search over them, and the one place where a page's content is registered. A page area (the
// MCP connectors, plans and credits) registers its builder here and the dialog shows it; a page
// without a builder shows the help page.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace halvex {

class SettingsDialog;

namespace settings_pages {
inline const QString kGeneral = QStringLiteral("通用");
inline const QString kBilling = QStringLiteral("套餐与算力");
inline const QString kAppearance = QStringLiteral("外观");
inline const QString kShortcuts = QStringLiteral("快捷键");
inline const QString kPersonalization = QStringLiteral("个性化");
inline const QString kModels = QStringLiteral("模型");
inline const QString kAbout = QStringLiteral("关于");
inline const QString kHelp = QStringLiteral("获取帮助");
inline const QString kMcp = QStringLiteral("MCP 连接器");
}  // namespace settings_pages

struct SettingsPageInfo {
  QString name;
  QString icon;
  QString group;
  QString keywords;
};

// The listed pages in order (MCP 连接器 is reached only by opening the screen on it).
const QList<SettingsPageInfo>& availableSettingsPages();
// The sidebar groups in order: 设置, 功能, 支持.
const QStringList& settingsPageGroups();

// The listed pages whose name and keywords contain QUERY (trimmed, any case); all for a blank one.
QList<SettingsPageInfo> matchingSettingsPages(const QString& query);

// Builds a page's content for the dialog under PARENT; called at every rebuild of the page.
using SettingsPageBuilder = std::function<QWidget*(SettingsDialog& dialog, QWidget* parent)>;
// Registers (or replaces) the builder of PAGE.
void registerSettingsPage(const QString& page, SettingsPageBuilder builder);
// The builder of PAGE, else the help page's; empty only before the built-in pages are registered.
SettingsPageBuilder settingsPageBuilder(const QString& page);
bool hasSettingsPage(const QString& page);

}  // namespace halvex
