// The file changes of a reply of 1,000 files: undoing them through the journal (created files
// removed, edited ones restored), and opening its card with every row and the diff of all files,
// measured as the longest step of the UI thread.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QTemporaryDir>

#include "app/core/async/detached.h"
#include "app/features/chat/view/file_changes_card.h"
#include "app/features/chat/view/file_changes_preview.h"
#include "app/features/projects/file_change_journal.h"
#include "bench/qt_bench_main.h"
#include "bench/timed_application.h"
#include "bench/ui_thread_probe.h"

namespace {

using namespace halvex;

QString fileName(int index) { return QStringLiteral("src/part%1/file%2.txt").arg(index % 10).arg(index); }

QByteArray lines(int index, const char* word) {
  QByteArray text;
  for (int line = 0; line < 20; ++line) text += QByteArray(word) + ' ' + QByteArray::number(index * 100 + line) + '\n';
  return text;
}

// A project folder whose reply created every even file and edited every odd one.
void writeRun(const QString& root, const projects::FileChangeJournal& journal, int count) {
  for (int index = 0; index < count; ++index) {
    const QString path = fileName(index);
    QDir().mkpath(QFileInfo(root + QLatin1Char('/') + path).absolutePath());
    const std::optional<QByteArray> before = index % 2 == 0 ? std::nullopt : std::optional(lines(index, "old"));
    const QByteArray after = lines(index, "new");
    QFile file(root + QLatin1Char('/') + path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(after);
    file.close();
    journal.recordNow(root, path, before, after);
  }
}

void BM_UndoOfAThousandFileRun(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<QTemporaryDir>();
    const QString root = QFileInfo(folder->path()).canonicalFilePath() + QStringLiteral("/project");
    QDir().mkpath(root);
    const projects::FileChangeJournal journal(folder->path() + QStringLiteral("/journal/reply.json"));
    writeRun(root, journal, count);
    state.ResumeTiming();
    const QStringList left = journal.undoNow();
    state.PauseTiming();
    if (!left.isEmpty()) state.SkipWithError("some files were not undone");
    // Removing the test folder is no part of the undo.
    folder.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = count;
}
BENCHMARK(BM_UndoOfAThousandFileRun)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OpenTheCardOfAThousandFileReply(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  FileChangesCardInputs inputs;
  inputs.changesAddress = QStringLiteral("/api/v1/conversations/c/desktop-actions/m/changes");
  inputs.completed = true;
  Json files = Json::array();
  for (int index = 0; index < count; ++index) {
    inputs.fileChanges.push_back({fileName(index), 20, index % 2 == 0 ? 0 : 20});
    std::string patch = "@@ -1,20 +1,20 @@\n";
    for (int line = 0; line < 20; ++line) patch += "-old " + std::to_string(line) + "\n+new " + std::to_string(line) + "\n";
    files.push_back(Json{{"path", fileName(index).toStdString()}, {"patch", patch}});
  }
  const Json loaded{{"files", files}};
  for (auto _ : state) {
    // The card sits in a scrolled list, as in the message view, which paints what is in view.
    QScrollArea list;
    list.setWidgetResizable(true);
    list.resize(760, 600);
    list.show();
    // The list's window is on screen before the card opens in it, as the message view is: its
    // first expose and paint are no part of opening the card.
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    FileChangesCard* card = nullptr;
    std::unique_ptr<FileChangesPreview> preview;
    const auto figures = halvex::bench::measureUiThread(
        [&] {
          halvex::bench::TimedApplication::timed("first step", [&] {
            card = new FileChangesCard(nullptr, inputs);
            list.setWidget(card);
            card->toggleExpanded();
            preview = std::make_unique<FileChangesPreview>(nullptr, QString(), loaded);
            preview->resize(720, 500);
            preview->show();
          });
        },
        [&] { return card && card->isListComplete() && preview && preview->isComplete(); });
    state.SetIterationTime(figures.wallSeconds);
    state.counters["longest_ui_step_ms"] = static_cast<double>(figures.longestStallMs);
    // The step's own CPU time, which a loaded machine's preemption does not inflate.
    state.counters["longest_busy_ms"] = figures.longestBusyMs;
    state.counters["rows"] = card->shownRowCount();
  }
}
BENCHMARK(BM_OpenTheCardOfAThousandFileReply)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return halvex::bench::runQtBenchmarks<halvex::bench::TimedApplication>(argc, argv); }
