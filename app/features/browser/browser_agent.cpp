/*
 * Implements the sidebar browser interface on one panel, with all state held by that panel. Begin,
 * end and navigate pass straight to the panel when there is one. The origin query and page steps
 * answer only while the run still holds the agent tab. Each page step goes through these stages in
 * order: ownership and tool checks, an optional open, a bounded wait for the page to load, then
 * runBrowserPageAction with a freshly numbered snapshot. The stop check runs again after every
 * wait. Only a successful read leaves behind the snapshot that later element steps must name.
 */
#include "app/features/browser/browser_agent.h"

#include <QUrl>

#include <qcoro/qcorotimer.h>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/features/browser/browser_engine.h"
#include "app/features/browser/browser_page.h"
#include "app/features/browser/browser_panel.h"

namespace halvex::browser {

namespace {

const QString kStopped = QStringLiteral("浏览器操作已停止");
// A page gets at most 80 waits of 100 ms, so about 8 s, to finish loading before the step fails.
constexpr int kPageWaits = 80;
constexpr std::chrono::milliseconds kPageWait{100};

bool isElementStep(const Json& args) { return args.is_object() && args.contains("element"); }

// A non-string element is compared as its JSON text, so it only passes the snapshot check if that
// text happens to begin with the snapshot and a dash.
QString elementText(const Json& args) {
  const Json& element = args["element"];
  return element.is_string() ? jsonText(element) : QString::fromStdString(element.dump());
}

}  // namespace

PanelBrowserAgent::PanelBrowserAgent(BrowserPanel* panel) : panel_(panel) {}
PanelBrowserAgent::~PanelBrowserAgent() = default;
void PanelBrowserAgent::setPanel(BrowserPanel* panel) { panel_ = panel; }
BrowserPanel* PanelBrowserAgent::panel() const { return panel_; }

void PanelBrowserAgent::beginAgent(const QString& run, std::function<void()> onStop,
                                   std::function<void(bool)> onUserControl) {
  // With no panel at all the step fails here; whether another run already holds the panel is left
  // to the panel's own beginAgent.
  if (!panel_) throw LocalFailure(QStringLiteral("侧栏浏览器尚未就绪"));
  panel_->beginAgent(run, std::move(onStop), std::move(onUserControl));
}

void PanelBrowserAgent::endAgent(const QString& run) {
  if (panel_) panel_->endAgent(run);
}

bool PanelBrowserAgent::navigate(const QString& address) { return panel_ && panel_->navigate(address); }

std::optional<QString> PanelBrowserAgent::originOf(const QString& address) {
  const QUrl url(address);
  const QString scheme = url.scheme().toLower();
  if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) return std::nullopt;
  const int standard = scheme == QLatin1String("https") ? 443 : 80;
  QString origin = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
  if (url.port() != -1 && url.port() != standard) origin += QLatin1Char(':') + QString::number(url.port());
  return origin;
}

QCoro::Task<std::optional<QString>> PanelBrowserAgent::agentOrigin(QString run) {
  if (!panel_ || !panel_->agent() || panel_->agent()->run != run) co_return std::nullopt;
  const int tab = panel_->agent()->tab;
  // The agent tab may have been closed while the run still holds the panel.
  if (!panel_->tabs().find(tab)) co_return std::nullopt;
  co_return originOf(panel_->currentUrl(tab));
}

QCoro::Task<QString> PanelBrowserAgent::agentAction(QString run, QString tool, Json args, std::function<bool()> isActive,
                                                    bool laikeAnalysis) {
  // A guarded pointer becomes null if the panel is deleted during a later co_await, and the stop
  // check then throws the stop sentence.
  QPointer<BrowserPanel> panel = panel_;
  const PageActionTimings timings = timings_;
  // The tab is fixed when the step starts; if the agent moves to another tab, every later check
  // fails.
  const int tab = panel && panel->agent() ? panel->agent()->tab : -1;
  // The step goes on only while this run still holds this tab and the user has not taken over.
  const StopCheck check = [panel, run, tab, isActive] {
    const bool holds = panel && panel->agent() && panel->agent()->run == run && panel->agent()->tab == tab &&
                       !panel->agent()->userControl && panel->tabs().find(tab);
    if (!holds || (isActive && !isActive())) throw LocalFailure(kStopped);
  };
  check();

  // Under laike analysis only the open, read, click and scroll tools are allowed.
  if (laikeAnalysis && tool != QLatin1String("browser_open") && tool != QLatin1String("browser_read") &&
      tool != QLatin1String("browser_click") && tool != QLatin1String("browser_scroll")) {
    throw LocalFailure(QStringLiteral("来客分析只支持浏览和查询"));
  }
  if (!panel->page(tab)) throw LocalFailure(QStringLiteral("网页尚未就绪"));
  // An element must carry the last read's snapshot followed by a dash: with snapshot S, the
  // element "S-7" passes, while an element from an older read, or any element when nothing was
  // read, is refused.
  if (isElementStep(args)) {
    const QString last = panel->agent()->lastSnapshot;
    if (last.isEmpty() || !elementText(args).startsWith(last + QLatin1Char('-'))) {
      throw LocalFailure(QStringLiteral("请先读取当前网页"));
    }
  }
  // Every step except a read drops the snapshot, so after a click or scroll the page has to be
  // read again before any element step.
  if (tool != QLatin1String("browser_read")) panel->agent()->lastSnapshot.clear();

  if (tool == QLatin1String("browser_open")) {
    const Json& text = args.is_object() && args.contains("text") ? args["text"] : Json();
    if (laikeAnalysis && !(text.is_string() && isLaikeAnalysisUrl(jsonText(text)))) {
      throw LocalFailure(QStringLiteral("请选择抖音来客或生意经的经营页面"));
    }
    // Addresses longer than 2048 characters, or ones that are not strings, are refused.
    if (!text.is_string() || jsonText(text).size() > 2048) throw LocalFailure(QStringLiteral("无法打开指定网页"));
    panel->markTabTouched(tab);
    if (!panel->page(tab)->navigate(jsonText(text), true)) throw LocalFailure(QStringLiteral("无法打开指定网页"));
  }

  // The page is looked up again at every use, and yields null once the panel is gone.
  const auto pageNow = [panel, tab] { return panel ? panel->page(tab) : nullptr; };
  {
    BrowserPage* page = pageNow();
    // An empty new tab answers with a hint sentence instead of failing.
    if (!page->hasView() && !page->isLoading() && !page->errorText()) {
      co_return QStringLiteral("新标签页为空，请打开网址或搜索关键词");
    }
  }
  // The loop leaves early once a view exists and is no longer loading. Otherwise it sleeps and
  // checks again that the run still owns the tab.
  for (int wait = 0; wait < kPageWaits; ++wait) {
    BrowserPage* page = pageNow();
    if (page->hasView() && !page->isLoading()) break;
    co_await QCoro::sleepFor(kPageWait);
    check();
  }
  check();
  {
    BrowserPage* page = pageNow();
    if (page->errorText() || !page->hasView() || page->isLoading()) {
      throw LocalFailure(QStringLiteral("网页尚未加载完成，请稍后读取"));
    }
  }
  // An open step never reads the page; the next step has to be a read.
  if (tool == QLatin1String("browser_open")) co_return QStringLiteral("网页已打开，请读取页面");

  // The snapshot number is drawn before the action but stored only after it succeeds, so a read
  // that throws keeps the earlier snapshot.
  const QString snapshot = panel->nextSnapshot();
  const AutomationSource automation = [pageNow]() -> PageAutomation* {
    BrowserPage* page = pageNow();
    WebPage* web = page ? page->webPage() : nullptr;
    return web ? web->automation() : nullptr;
  };
  auto acting = runBrowserPageAction(automation, tool, args, snapshot, check, laikeAnalysis, timings);
  const QString result = co_await std::move(acting);
  // A step that finished after the run lost the tab reports the stop instead of its result.
  check();
  if (tool == QLatin1String("browser_read")) panel->agent()->lastSnapshot = snapshot;
  co_return result;
}

}  // namespace halvex::browser
