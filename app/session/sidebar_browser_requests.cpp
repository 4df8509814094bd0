/*
 * Decides from a message's text whether a turn should use the sidebar browser: the analysis
 * command and wording that asks for a browser or web search always do, while wording about the
 * current page or its elements does only while the pane is open.
 */
#include "app/session/sidebar_browser_requests.h"

#include <QRegularExpression>

namespace halvex {

bool requestsLaikeAnalysis(const QString& message) {
  static const QRegularExpression command(QStringLiteral("^\\s*/来客分析(?:\\s|$)"));
  return command.match(message).hasMatch();
}

bool requestsSidebarBrowser(const QString& message, bool paneOpen) {
  if (requestsLaikeAnalysis(message)) return true;
  static const QRegularExpression always(QStringLiteral(
      "(?:侧[边栏]|内置|侧面|左侧|右侧).{0,5}浏览器|(?:用|在|打开)浏览器|/浏览器|打开网页|(?:在网上|上网|联网)(?:搜|查)"));
  if (always.match(message).hasMatch()) return true;
  static const QRegularExpression openPage(QStringLiteral(
      "(?:当前|这个|此|打开的)(?:网页|页面|网站|标签页)|"
      "(?:点开|点击|查看|读取|总结|填写|滚动|拖动|打开).{0,8}(?:网页|页面|搜索框|搜索结果|个结果|条结果)|"
      "(?:用这个|在这里|在这页|在当前页|在这个页面).{0,8}(?:发布|发个|上传|填写|提交)"));
  return paneOpen && openPage.match(message).hasMatch();
}

bool isSidebarBrowserTarget(const QString& target) {
  return target == QLatin1String("@sidebar-browser") || target == QLatin1String("@laike-sidebar");
}

}  // namespace halvex
