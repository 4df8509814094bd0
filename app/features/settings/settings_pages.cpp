/*
 * Keeps the fixed list of listed settings pages with their icons, sidebar groups and search
 * keywords, filters that list by a search text, and holds a name-to-builder map that page areas
 * fill through registerSettingsPage. The dialog asks settingsPageBuilder for a page's builder; a
 * page with no builder, or only an empty one, gets the help page's builder instead.
 */
#include "app/features/settings/settings_pages.h"

#include <map>

namespace halvex {

namespace {

// Built on first use, so a registration made during another file's static initialisation still
// finds the map ready.
std::map<QString, SettingsPageBuilder>& builders() {
  static std::map<QString, SettingsPageBuilder> registered;
  return registered;
}

// Only 通用 is found by the rows it holds beyond its keywords.
const QString kGeneralExtraKeywords = QStringLiteral("运行时防止系统休眠 开机自动启动");

}  // namespace

const QList<SettingsPageInfo>& availableSettingsPages() {
  using namespace settings_pages;
  static const QList<SettingsPageInfo> pages{
      {kGeneral, QStringLiteral("settings"), QStringLiteral("设置"),
       QStringLiteral("语言 对话字号 字体大小 系统缓存目录 默认工作空间存储路径 工具缓存目录 桌面通知 通知提示音")},
      {kBilling, QStringLiteral("circle-dollar-sign"), QStringLiteral("设置"),
       QStringLiteral("当前套餐版本 升级套餐 余额 购买算力 算力概览 消耗明细")},
      {kAppearance, QStringLiteral("palette"), QStringLiteral("设置"),
       QStringLiteral("浅色 深色 跟随系统 自定义上传 花间午睡 雨城暮色 深海鲸影 窗边夜游 雪夜街灯 全部主题")},
      {kShortcuts, QStringLiteral("keyboard"), QStringLiteral("设置"),
       QStringLiteral("命令 按键绑定 新建任务 打开设置 剪切 复制 粘贴 全选")},
      {kPersonalization, QStringLiteral("sparkles"), QStringLiteral("功能"),
       QStringLiteral("称呼 名字 回复风格 人设设定 长期记忆")},
      {kModels, QStringLiteral("cpu"), QStringLiteral("功能"), QStringLiteral("默认模型 默认对话模型")},
      {kAbout, QStringLiteral("alert-circle"), QStringLiteral("支持"), QStringLiteral("当前版本 Halvex")},
      {kHelp, QStringLiteral("circle-help"), QStringLiteral("支持"), QStringLiteral("意见反馈 帮助文档")},
  };
  return pages;
}

const QStringList& settingsPageGroups() {
  static const QStringList groups{QStringLiteral("设置"), QStringLiteral("功能"), QStringLiteral("支持")};
  return groups;
}

QList<SettingsPageInfo> matchingSettingsPages(const QString& query) {
  const QString needle = query.trimmed().toLower();
  QList<SettingsPageInfo> found;
  for (const SettingsPageInfo& page : availableSettingsPages()) {
    // The searched text is name, space, keywords, space; the trailing space keeps the general
    // page's extra keywords from running into its last word. For example, " 深色 " is trimmed to
    // "深色" and matches only 外观.
    QString haystack = page.name + QLatin1Char(' ') + page.keywords + QLatin1Char(' ');
    if (page.name == settings_pages::kGeneral) haystack += kGeneralExtraKeywords;
    if (needle.isEmpty() || haystack.toLower().contains(needle)) found.append(page);
  }
  return found;
}

// operator[] replaces any earlier builder of the same page; an empty builder is stored too, and
// then counts as absent.
void registerSettingsPage(const QString& page, SettingsPageBuilder builder) { builders()[page] = std::move(builder); }

SettingsPageBuilder settingsPageBuilder(const QString& page) {
  const auto found = builders().find(page);
  // A registered but empty builder falls through to the help page, as an unregistered one does.
  if (found != builders().end() && found->second) return found->second;
  const auto help = builders().find(settings_pages::kHelp);
  // An empty std::function when even the help page has no builder, so callers must check it before
  // calling.
  return help != builders().end() ? help->second : SettingsPageBuilder();
}

bool hasSettingsPage(const QString& page) {
  const auto found = builders().find(page);
  return found != builders().end() && found->second;
}

}  // namespace halvex
