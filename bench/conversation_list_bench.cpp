// The recent-task list with 2,000 conversations: building the rows, filtering by search text,
// moving one conversation to the top after a new message, and the refresh a streaming reply
// causes (nothing changed), each through the model and through the whole sidebar.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>

#include "app/core/api/api_client.h"
#include "app/session/conversation_list.h"
#include "app/shell/sidebar/recent_task_model.h"
#include "app/shell/sidebar/workspace_sidebar.h"
#include "app/session/workspace_state.h"
#include "tests/support/scripted_workspace_state.h"
#include "qt_bench_main.h"

namespace halvex {
namespace {

constexpr int kConversations = 2000;

// Builds the 2,000 conversations newest first: conversation-i is updated i × 600 s before now, so
// conversation-1999 is 1,199,400 s (about 14 days) older than conversation-0, and only the first
// five (i < 5) are pinned.
std::vector<Json> conversations() {
  std::vector<Json> tasks;
  tasks.reserve(kConversations);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < kConversations; ++i) {
    tasks.push_back(Json{{"id", "conversation-" + std::to_string(i)},
                         {"title", "项目周报整理与数据分析 第 " + std::to_string(i) + " 个任务"},
                         {"pinned", i < 5},
                         {"updated_at", now.addSecs(-i * 600).toString(Qt::ISODate).toStdString()},
                         {"created_at", "2026-01-01T00:00:00Z"}});
  }
  return tasks;
}

void BM_ModelBuild(benchmark::State& run) {
  // The JSON is built once outside the loop, so each iteration times only a fresh model taking all
  // 2,000 tasks.
  const std::vector<Json> tasks = conversations();
  for (auto _ : run) {
    RecentTaskModel model;
    model.setTasks(tasks);
    benchmark::DoNotOptimize(model.rowCount());
  }
}
BENCHMARK(BM_ModelBuild)->Unit(benchmark::kMillisecond);

void BM_ModelFilterKeystrokes(benchmark::State& run) {
  RecentTaskModel model;
  model.setTasks(conversations());
  // One setFilter call per keystroke: typing 1, 19, 199, then erasing the field.
  const QStringList typed{QStringLiteral("1"), QStringLiteral("19"), QStringLiteral("199"), QString()};
  for (auto _ : run) {
    for (const QString& text : typed) model.setFilter(text);
    benchmark::DoNotOptimize(model.rowCount());
  }
}
BENCHMARK(BM_ModelFilterKeystrokes)->Unit(benchmark::kMillisecond);

// A screen state that hands the sidebar the real workspace state, as the window's does.
class BenchScreen : public testing::ScriptedWorkspaceState {
 public:
  // Hands the sidebar the real state rather than a scripted one, so the sidebar reads the rows the
  // conversation list holds.
  BenchScreen(ApiClient* api, WorkspaceState* state) : ScriptedWorkspaceState(api), state_(state) { followChanges(*state, nullptr); }
  WorkspaceState* workspaceState() const override { return state_; }

 private:
  WorkspaceState* state_;
};

// The sidebar over a real workspace state, as the window shows it.
struct SidebarFixture {
  // Members are built in declaration order: state needs api, and screen needs both, so this order
  // must stay; sidebar, declared last, is destroyed first, while screen and state still exist.
  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  WorkspaceState state{&api, QString()};
  BenchScreen screen{&api, &state};
  std::unique_ptr<WorkspaceSidebar> sidebar;

  SidebarFixture() {
    api.setToken(QStringLiteral("token"));
    state.userId = QStringLiteral("u1");
    // The tasks go in before the sidebar is built, so its first build already holds all 2,000
    // rows.
    state.conversations().replaceTasks(conversations());
    sidebar = std::make_unique<WorkspaceSidebar>(screen, false);
    sidebar->resize(260, 900);
  }
};

void BM_SidebarBuild(benchmark::State& run) {
  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  WorkspaceState state{&api, QString()};
  // The state is filled once; only constructing the sidebar over it is timed.
  state.conversations().replaceTasks(conversations());
  BenchScreen screen{&api, &state};
  for (auto _ : run) {
    WorkspaceSidebar sidebar(screen, false);
    benchmark::DoNotOptimize(&sidebar);
  }
}
BENCHMARK(BM_SidebarBuild)->Unit(benchmark::kMillisecond);

void BM_SidebarUnchangedRefresh(benchmark::State& run) {
  SidebarFixture fixture;
  // Nothing changes between calls, so this times a refresh that finds the same rows.
  for (auto _ : run) fixture.sidebar->refresh();
}
BENCHMARK(BM_SidebarUnchangedRefresh)->Unit(benchmark::kMillisecond);

void BM_SidebarNewMessageToTop(benchmark::State& run) {
  SidebarFixture fixture;
  ConversationList& list = fixture.state.conversations();
  // Counts down from conversation-1999, the oldest, and wraps from 0 back to 1999, so no
  // conversation is moved twice in a row.
  int next = kConversations - 1;
  for (auto _ : run) {
    const std::string id = "conversation-" + std::to_string(next);
    next = next == 0 ? kConversations - 1 : next - 1;
    // Only id and a fresh updated_at are sent, as a new message would give them.
    list.placeConversationFirst(
        Json{{"id", id}, {"updated_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()}});
    fixture.sidebar->refresh();
  }
}
BENCHMARK(BM_SidebarNewMessageToTop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvex

int main(int argc, char** argv) {
  return halvex::bench::runQtBenchmarks<QApplication>(argc, argv);
}
