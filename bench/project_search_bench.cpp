// The search tool of the project folder against ripgrep on the same trees, in one run: a
// generated source tree of about 15,000 files and the installed Qt headers. The queries match
// nothing, so both read every file. The search reads on its worker pool and is held against
// ripgrep with its default threads; ripgrep with one thread shows what a single reader costs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <qcoro/qcorotask.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdlib>

#include "app/core/api/json.h"
#include "app/features/projects/project_files.h"

// The process environment, passed to each ripgrep child by posix_spawnp.
extern char** environ;

namespace {

// None of the generated words contain this token, so every file is read to its end.
constexpr const char* kQuery = "HALVEX_NEVER_PRESENT_TOKEN";
const QString kQtHeaders = QStringLiteral("/usr/include/x86_64-linux-gnu/qt6");

// Set by main before any benchmark runs; the benchmark functions read it through this accessor.
QString& generatedTree() {
  static QString path;
  return path;
}

// 200 folders of 75 files each, 2 to 12 KB of source-like lines.
void generateTree(const QString& root) {
  // The extension is picked by file % 6; for example file7 gets extensions[1] and is named
  // file7.h.
  const char* extensions[] = {"cpp", "h", "md", "txt", "py", "ts"};
  const char* words[] = {"return", "value", "const", "auto",        "struct",  "template", "namespace",
                         "if",     "for",   "while", "std::vector", "QString", "int",      "void",
                         "=",      "+",     "(",     ")",           "{",       "}"};
  // A fixed seed yields the same tree, with the same sizes, on every run.
  QRandomGenerator random(42);
  for (int folder = 0; folder < 200; ++folder) {
    const QString dir = root + QStringLiteral("/module%1/src").arg(folder);
    QDir().mkpath(dir);
    for (int file = 0; file < 75; ++file) {
      QByteArray text;
      // Target size is 2,048 to 12,287 bytes; the loop stops after the line that reaches it, so
      // files overshoot by at most one line.
      const int size = 2048 + int(random.bounded(10240));
      while (text.size() < size) {
        // Each line holds 4 to 13 words, each followed by a space.
        const int count = 4 + int(random.bounded(10));
        for (int w = 0; w < count; ++w) {
          text += words[random.bounded(int(std::size(words)))];
          text += ' ';
        }
        text += '\n';
      }
      QFile out(dir + QStringLiteral("/file%1.%2").arg(file).arg(QLatin1String(extensions[file % 6])));
      out.open(QIODevice::WriteOnly);
      out.write(text);
    }
  }
}

// QCoro::waitFor blocks by running an event loop until the tool's task completes, then returns the
// tool's text result.
QString searchOnce(halvex::projects::ProjectFiles& project) {
  halvex::Json arguments = halvex::Json::object();
  arguments["path"] = ".";
  arguments["query"] = kQuery;
  return QCoro::waitFor(project.run(QStringLiteral("search_project"), arguments));
}

void searchTool(benchmark::State& state, const QString& root) {
  halvex::projects::ProjectFiles project(root);
  const QString first = searchOnce(project);  // warms the page cache for both contenders
  // Anything other than the tool's no-match text, such as an error or a match, marks the benchmark
  // as skipped with at most the first 200 characters of it.
  if (!first.startsWith(QStringLiteral("未找到匹配"))) state.SkipWithError(first.left(200).toStdString().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(searchOnce(project));
}

void ripgrep(benchmark::State& state, const QString& root, bool headersOnly, bool oneThread = false) {
  const QByteArray path = QFile::encodeName(root);
  // Output is never parsed; these flags only shape what ripgrep would print.
  std::vector<const char*> arguments = {"rg", "--fixed-strings", "--line-number", "--no-heading"};
  if (oneThread) arguments.push_back("--threads=1");
  if (headersOnly) {
    arguments.push_back("--glob");
    arguments.push_back("*.h");
  }
  // Passing the query through --regexp keeps it from being read as an option.
  arguments.push_back("--regexp");
  arguments.push_back(kQuery);
  arguments.push_back(path.constData());
  // posix_spawnp requires a null-terminated argument vector.
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t child = 0;
    // A failed spawn ends the loop at once, so the remaining iterations are not timed.
    if (posix_spawnp(&child, "rg", &actions, nullptr, const_cast<char* const*>(arguments.data()), environ) != 0) {
      state.SkipWithError("ripgrep is not installed");
      break;
    }
    int status = 0;
    // The exit status is not examined; ripgrep exits non-zero when nothing matches, which is the
    // expected outcome here. Waiting puts the child's whole run, including its start-up, inside
    // each iteration.
    waitpid(child, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_SearchTool_GeneratedTree(benchmark::State& state) { searchTool(state, generatedTree()); }
void BM_Ripgrep_GeneratedTree(benchmark::State& state) { ripgrep(state, generatedTree(), false); }
void BM_RipgrepOneThread_GeneratedTree(benchmark::State& state) { ripgrep(state, generatedTree(), false, true); }
void BM_SearchTool_QtHeaders(benchmark::State& state) { searchTool(state, kQtHeaders); }
void BM_Ripgrep_QtHeaders(benchmark::State& state) { ripgrep(state, kQtHeaders, false); }
void BM_Ripgrep_QtHeadersOnlyH(benchmark::State& state) { ripgrep(state, kQtHeaders, true); }

// Real time is measured because the reading happens on the tool's worker pool or in a child
// process, whose CPU time the main thread would not see.
BENCHMARK(BM_SearchTool_GeneratedTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ripgrep_GeneratedTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RipgrepOneThread_GeneratedTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchTool_QtHeaders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ripgrep_QtHeaders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ripgrep_QtHeadersOnlyH)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A QCoreApplication exists before any Qt or QCoro work.
  QCoreApplication application(argc, argv);
  QTemporaryDir tree;
  // If no temporary folder can be created, the program exits with 1 before any benchmark runs.
  if (!tree.isValid()) return 1;
  generatedTree() = tree.path();
  // The tree is built before benchmarks start, so generating it is never timed; QTemporaryDir
  // removes it when main returns.
  generateTree(tree.path());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
