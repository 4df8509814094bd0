// The sidebar browser on a private Xvfb: opening a browser panel and its first page the first
// time in the process (the browser library mapped, the engine and profile started) and again
// (the engine running), the code view on a 160,000-character file, whose colours are worked
// out on a worker thread, and the assistant's page read on 16,000 text nodes (the page-action
// script's own time in the page, and the step as the UI thread lives it). Each reports the longest step of the UI thread (wall clock and its own
// CPU time between two 1 ms ticks).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>
#include <memory>

#include "app/core/async/detached.h"
#include "app/features/browser/browser_agent.h"
#include "app/features/browser/browser_page.h"
#include "app/features/browser/browser_panel.h"
#include "app/features/browser/page_actions.h"
#include "app/features/browser/source_code_view.h"
#include "app/features/chat/reply/reply_browser.h"
#include "bench/ui_thread_probe.h"
#include "tests/features/browser/page_fixtures.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/xvfb_fixture.h"

namespace {

using namespace halvex;

// Assigned in main to the local page server before any benchmark runs; every benchmark reads its
// base URL through this pointer, so none can run before main sets it.
testing::TestService* service = nullptr;

// Writes the probe's figures as counters; when called inside a loop each iteration overwrites the
// last, so the reported values are those of the final iteration.
void reportFigures(benchmark::State& state, const bench::UiThreadFigures& figures) {
  state.counters["longest_step_ms"] = static_cast<double>(figures.longestStallMs);
  state.counters["longest_busy_ms"] = figures.longestBusyMs;
  state.counters["wall_s"] = figures.wallSeconds;
}

// Shared by both open benchmarks: each iteration builds a fresh shown window, then times creating
// the panel and navigating until the selected tab's page has a view, has stopped loading, and the
// tab is named Bench, the title served at /page.
void openPanel(benchmark::State& state) {
  const QString address = QString::fromStdString(service->baseUrl()) + QStringLiteral("/page");
  // One profile folder for every iteration of this call, so later iterations reuse what earlier
  // ones wrote; it is deleted when the function returns.
  QTemporaryDir profile;
  for (auto _ : state) {
    QWidget window;
    window.resize(900, 700);
    window.show();
    // Waiting for the window to be exposed keeps its mapping out of the measured steps.
    QTest::qWaitForWindowExposed(&window);
    // Declared outside both lambdas so the readiness check can reach the panel that the start step
    // creates.
    std::unique_ptr<browser::BrowserPanel> panel;
    const auto figures = bench::measureUiThread(
        [&] {
          browser::BrowserPanelConfig config;
          config.profileFolder = profile.path();
          panel = std::make_unique<browser::BrowserPanel>(std::move(config), &window);
          panel->setGeometry(window.rect());
          panel->show();
          panel->navigate(address);
        },
        [&] {
          browser::BrowserPage* page = panel->page(panel->tabs().selected());
          return page && page->hasView() && !page->isLoading() && panel->tabs().selectedTab().name == QStringLiteral("Bench");
        });
    reportFigures(state, figures);
    // The panel is deleted here, while its parent window still exists, so no panel outlives the
    // iteration.
    panel.reset();
  }
}

// Both bodies are the same; the difference comes from registration: this one is registered first
// with one iteration, while the next runs three times after the engine has already started in the
// process.
void BM_OpenBrowserPaneFirstTime(benchmark::State& state) { openPanel(state); }
void BM_OpenBrowserPaneAgain(benchmark::State& state) { openPanel(state); }

// The text is built once: each formatted line is appended until there are at least 160000
// characters, then it is cut to exactly 160000, which can split the last line.
void BM_CodeView160k(benchmark::State& state) {
  QString text;
  const QString line = QStringLiteral("def step_%1(value):  # a comment\n    return \"text\" + str(value * 2)\n");
  for (int i = 0; text.size() < 160000; ++i) text += line.arg(i);
  text.truncate(160000);
  for (auto _ : state) {
    QWidget window;
    window.resize(900, 700);
    window.show();
    QTest::qWaitForWindowExposed(&window);
    std::unique_ptr<browser::SourceCodeView> view;
    const auto figures = bench::measureUiThread(
        [&] {
          view = std::make_unique<browser::SourceCodeView>(text, QStringLiteral("python"), &window);
          view->setGeometry(window.rect());
          view->show();
        },
        [&] { return view && view->coloured(); });
    reportFigures(state, figures);
  }
}

// Stores the read result and sets done only after the await completes, which is what the readiness
// check in the read benchmark waits on; report and done are references and must outlive the task.
QCoro::Task<> readInto(browser::PanelBrowserAgent& agent, QString& report, bool& done) {
  auto reading = agent.agentAction(QStringLiteral("bench"), QStringLiteral("browser_read"), Json::object(), [] { return true; }, false);
  report = co_await std::move(reading);
  done = true;
}

// One panel and one agent session are set up outside the loop, and the agent opens the 16000-node
// page once; each iteration then times the script alone and then the full read step.
void BM_BrowserRead16000Nodes(benchmark::State& state) {
  QTemporaryDir profile;
  QWidget window;
  window.resize(1000, 760);
  window.show();
  QTest::qWaitForWindowExposed(&window);
  browser::BrowserPanelConfig config;
  config.profileFolder = profile.path();
  // Owned by the window as its parent widget, so it is deleted when the window goes out of scope.
  auto* panel = new browser::BrowserPanel(std::move(config), &window);
  panel->setGeometry(window.rect());
  panel->show();
  browser::PanelBrowserAgent agent(panel);
  // The session tag bench must match the one passed to each agentAction and to endAgent.
  agent.beginAgent(QStringLiteral("bench"), [] {}, [](bool) {});
  const auto step = [&](const char* tool, Json args) {
    return testing::runTask(agent.agentAction(QStringLiteral("bench"), QString::fromLatin1(tool), std::move(args), [] { return true; }, false));
  };
  step("browser_open", Json{{"text", service->baseUrl() + "/many"}});
  QWebEngineView* view = panel->content(panel->tabs().selected())->findChild<QWebEngineView*>();
  double scriptMs = 0;
  qsizetype reportLength = 0;
  for (auto _ : state) {
    // The script alone, timed inside the page.
    bool answered = false;
    // Wraps the page-action script in a function that times it with performance.now() and returns
    // the elapsed milliseconds, which the callback receives as a QVariant.
    view->page()->runJavaScript(QStringLiteral("(function(){var t=performance.now();(") + browser::pageActionScript() +
                                    QStringLiteral(")('browser_read',{},'e0',false,false);return performance.now()-t;})()"),
                                [&](const QVariant& value) {
                                  scriptMs = value.toDouble();
                                  answered = true;
                                });
    // runJavaScript answers asynchronously, so the event loop is spun until the callback fires,
    // for up to 30 seconds.
    testing::spinUntil([&] { return answered; }, std::chrono::seconds(30));
    QString report;
    bool done = false;
    const auto figures = bench::measureUiThread(
        [&] { startDetached(readInto(agent, report, done), QStringLiteral("bench read")); },
        [&] { return done; });
    reportLength = report.size();
    state.counters["script_ms"] = scriptMs;
    // Seconds converted to milliseconds so step_ms compares directly with script_ms.
    state.counters["step_ms"] = figures.wallSeconds * 1000;
    state.counters["longest_step_ms"] = static_cast<double>(figures.longestStallMs);
    state.counters["longest_busy_ms"] = figures.longestBusyMs;
  }
  // Published once after the loop, holding the report length from the last iteration.
  state.counters["report_chars"] = static_cast<double>(reportLength);
  agent.endAgent(QStringLiteral("bench"));
}

}  // namespace

// Iteration counts are fixed, and real time is used because most of each step is spent waiting in
// the event loop rather than in this thread's CPU.
BENCHMARK(BM_OpenBrowserPaneFirstTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenBrowserPaneAgain)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CodeView160k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrowserRead16000Nodes)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  halvex::testing::XvfbServer server("1280x900x24");
  // Without a running Xvfb display the process exits with status 1 before any benchmark runs.
  if (!server.start()) return 1;
  // These variables are set before the QApplication is created, since the platform plugin and the
  // web engine read them at startup.
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  const QByteArray data = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
  // Points LOCALAPPDATA at a folder named after this process id under TMPDIR, or /tmp when that is
  // unset, so separate runs do not share state; it is removed at the end.
  qputenv("LOCALAPPDATA", data + "/halvex-browser-bench-" + QByteArray::number(QCoreApplication::applicationPid()));
  // Qt WebEngine needs shared OpenGL contexts set before the QApplication exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  halvex::setReplyBrowserLibraryPath(QStringLiteral(HALVEX_REPLY_BROWSER_LIBRARY));
  halvex::testing::TestService pages;
  pages.on("GET", "/page").body("<html><head><title>Bench</title></head><body><p>page</p></body></html>", "text/html");
  pages.on("GET", "/many").body(halvex::testing::manyNodesPage(16000), "text/html; charset=utf-8");
  // The server lives on main's stack until the benchmarks finish, so the pointer stays valid for
  // every benchmark.
  service = &pages;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QDir(QString::fromUtf8(qgetenv("LOCALAPPDATA"))).removeRecursively();
  return 0;
}
