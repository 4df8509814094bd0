// A terminal command of a project run that prints 50 MB as fast as it can, its live output shown
// in a reply's command transcript as the run shows it (every report of the command's output
// becomes the running entry of the reply's message). Reports the longest stall of the UI thread,
// its CPU time, and how much the process grew while the command ran: the kept output is capped
// (the last 14,000 characters), so the growth must stay far below the 50 MB printed.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "app/core/async/detached.h"
#include "app/features/chat/message/chat_message.h"
#include "app/features/projects/project_files.h"
#include "app/features/tasks/terminal_runner.h"
#include "bench/ui_thread_probe.h"
#include "qt_bench_main.h"

namespace {

using namespace halvex;

// The resident set now, in kB (from /proc: ru_maxrss only ever grows).
long residentKilobytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  }
  return 0;
}

void BM_TerminalCommandOf50MB(benchmark::State& state) {
  for (auto _ : state) {
    QTemporaryDir folder;
    projects::ProjectFiles project(QDir(folder.path()).canonicalPath());
    ChatMessageInputs inputs;
    inputs.content = QStringLiteral("接下来运行构建命令。");
    inputs.status = QStringLiteral("正在运行终端命令 · make");
    inputs.terminalCommand = QStringLiteral("make");
    inputs.terminalOutput = QString();
    ChatMessage message(inputs);
    message.resize(860, 600);
    message.show();
    QCoreApplication::processEvents();

    int reports = 0;
    qint64 longestViewUpdateMs = 0;
    qsizetype longestShown = 0;
    bool finished = false;
    QString result;
    const long residentBefore = residentKilobytes();
    long residentPeak = residentBefore;
    auto run = [&]() -> QCoro::Task<> {
      const QString command = QStringLiteral("yes 'compiling unit 0123456789 of the project, please wait' | head -c 52428800");
      try {
        result = co_await project.runTerminalCommand(
            command,
            [&](const QString& output) {
              ++reports;
              longestShown = std::max(longestShown, output.size());
              inputs.terminalOutput = output;
              QElapsedTimer shown;
              shown.start();
              message.setInputs(inputs);
              // The paint the update asks for, here rather than later in the event loop, so that
              // the view's whole share of a report is timed.
              message.repaint();
              longestViewUpdateMs = std::max(longestViewUpdateMs, shown.elapsed());
              residentPeak = std::max(residentPeak, residentKilobytes());
            },
            [] { return false; });
      } catch (const std::exception& failure) {
        qWarning("command failed: %s", failure.what());
      }
      finished = true;
    };
    const auto figures = bench::measureUiThread([&] { startDetached(run()); }, [&] { return finished; });
    residentPeak = std::max(residentPeak, residentKilobytes());

    state.SetIterationTime(figures.wallSeconds);
    state.counters["longest_stall_ms"] = static_cast<double>(figures.longestStallMs);
    state.counters["longest_busy_ms"] = figures.longestBusyMs;
    state.counters["ui_cpu_ms"] = figures.cpuSeconds * 1000.0;
    state.counters["output_reports"] = reports;
    state.counters["longest_view_update_ms"] = static_cast<double>(longestViewUpdateMs);
    state.counters["longest_shown_chars"] = static_cast<double>(longestShown);
    state.counters["kept_output_cap_chars"] = static_cast<double>(tasks::TerminalOutput::kKeptOutput);
    state.counters["resident_growth_mb"] = static_cast<double>(residentPeak - residentBefore) / 1024.0;
    state.counters["result_ok"] = result.startsWith(QStringLiteral("退出码：0")) ? 1 : 0;
  }
}
BENCHMARK(BM_TerminalCommandOf50MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runQtBenchmarks<QApplication>(argc, argv);
}
