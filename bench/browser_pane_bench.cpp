// The sidebar browser on a private Xvfb: opening a browser panel and its first page the first
// time in the process (the browser library mapped, the engine and profile started) and again
// (the engine running), and the code view on a 160,000-character file, whose colours are worked
// out on a worker thread. Each reports the longest step of the UI thread (wall clock and its own
// CPU time between two 1 ms ticks).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/features/browser/browser_page.h"
#include "app/features/browser/browser_panel.h"
#include "app/features/browser/source_code_view.h"
#include "app/features/chat/reply/reply_browser.h"
#include "bench/ui_thread_probe.h"
#include "tests/service/test_service.h"
#include "tests/support/xvfb_fixture.h"

namespace {

using namespace halvex;

testing::TestService* service = nullptr;

void reportFigures(benchmark::State& state, const bench::UiThreadFigures& figures) {
  state.counters["longest_step_ms"] = static_cast<double>(figures.longestStallMs);
  state.counters["longest_busy_ms"] = figures.longestBusyMs;
  state.counters["wall_s"] = figures.wallSeconds;
}

void openPanel(benchmark::State& state) {
  const QString address = QString::fromStdString(service->baseUrl()) + QStringLiteral("/page");
  QTemporaryDir profile;
  for (auto _ : state) {
    QWidget window;
    window.resize(900, 700);
    window.show();
    QTest::qWaitForWindowExposed(&window);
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
    panel.reset();
  }
}

void BM_OpenBrowserPaneFirstTime(benchmark::State& state) { openPanel(state); }
void BM_OpenBrowserPaneAgain(benchmark::State& state) { openPanel(state); }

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

}  // namespace

BENCHMARK(BM_OpenBrowserPaneFirstTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenBrowserPaneAgain)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CodeView160k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  halvex::testing::XvfbServer server("1280x900x24");
  if (!server.start()) return 1;
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  const QByteArray data = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
  qputenv("LOCALAPPDATA", data + "/halvex-browser-bench-" + QByteArray::number(QCoreApplication::applicationPid()));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  halvex::setReplyBrowserLibraryPath(QStringLiteral(HALVEX_REPLY_BROWSER_LIBRARY));
  halvex::testing::TestService pages;
  pages.on("GET", "/page").body("<html><head><title>Bench</title></head><body><p>page</p></body></html>", "text/html");
  service = &pages;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QDir(QString::fromUtf8(qgetenv("LOCALAPPDATA"))).removeRecursively();
  return 0;
}
