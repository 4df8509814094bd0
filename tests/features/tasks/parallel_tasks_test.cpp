// Parallel workers against a real git repository: the request checks, the worktree rule, the
// branches and commits they leave, their refusals and their stop.

#include "app/features/tasks/parallel_tasks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

#include "app/core/api/local_failure.h"
#include "tests/support/coro_test.h"

// Lets gtest print a QString in a failed expectation as its UTF-8 text in double quotes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::tasks {
namespace {

using halvex::testing::runTask;

// Runs git with -C on the folder and returns its standard output, trimmed. Standard error and the
// exit code are dropped, so a failed command or an empty listing both come back as an empty
// string.
QString git(const QString& folder, const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("git"), QStringList{QStringLiteral("-C"), folder} + arguments);
  process.waitForFinished();
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class ParallelTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = QDir(folder_.path()).canonicalPath();
    git(root_, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    QFile readme(QDir(root_).filePath(QStringLiteral("README.md")));
    ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.write("说明\n");
    readme.close();
    git(root_, {QStringLiteral("add"), QStringLiteral("-A")});
    // The name and email are passed with -c, so the base commit succeeds even where no git
    // identity is configured.
    git(root_, {QStringLiteral("-c"), QStringLiteral("user.name=t"), QStringLiteral("-c"), QStringLiteral("user.email=t@t"),
                QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("base")});
    // The project is opened on the repository's top folder, which worktree mode requires; a
    // subfolder is refused.
    project_ = std::make_unique<projects::ProjectFiles>(root_);
  }

  // Each worker's answers in order; a worker past its answers is done with "完成".
  ParallelTaskHooks hooks() {
    ParallelTaskHooks made;
    // Worktrees go under "Worktrees" in a temp folder of their own, away from the repository. The
    // stop test rebuilds this same path to find the worktrees that were kept.
    made.worktreesFolder = QDir(worktrees_.path()).filePath(QStringLiteral("Worktrees"));
    // running_ is cleared only by a "stop" answer in requestStep, so the run reads as stopped from
    // that request on.
    made.isRunning = [this] { return running_; };
    // Records each request under the worker's 0-based index, then pops that worker's next queued
    // answer. With answers_[1] = {A}, the first call returns A and every later call returns the
    // default done answer.
    made.requestStep = [this](int index, Json steps) -> QCoro::Task<Json> {
      requests_[index].push_back(steps);
      auto& answers = answers_[index];
      if (answers.empty()) co_return Json{{"answer", "完成"}};
      Json answer = answers.front();
      answers.erase(answers.begin());
      // A "stop" entry clears running_ and returns a throwaway answer. In the stop test, each
      // result is the stopped message, not this answer.
      if (answer.is_string() && answer == "stop") {
        running_ = false;
        co_return Json{{"answer", "不会被采用"}};
      }
      co_return answer;
    };
    // The worker number here is 1-based: worker index 0's edit of a.txt is recorded as "1:a.txt".
    // Finish records the tool name, with "!" added when the call failed.
    made.startTrace = [this](int worker, QString name, Json) -> QCoro::Task<WorkerTrace> {
      WorkerTrace trace;
      trace.edit = [this, worker](const QString& path, const std::optional<QByteArray>&, const QByteArray&) {
        edits_.push_back(QString::number(worker) + QLatin1Char(':') + path);
      };
      trace.finish = [this, worker, name](bool, bool failed, const QString&) {
        finished_.push_back(QString::number(worker) + QLatin1Char(':') + name + (failed ? QStringLiteral("!") : QString()));
      };
      co_return trace;
    };
    return made;
  }
  // Runs the coroutine to its end and parses the returned text as JSON. The default run key
  // "turn-1-0" leads to branches named halvex/turn-1-0-<index>.
  Json runTasks(Json arguments, const QString& runKey = QStringLiteral("turn-1-0")) {
    return Json::parse(runTask(parallelTasks(*project_, std::move(arguments), runKey, hooks())).toStdString());
  }
  // tasks(3) gives three distinct texts: the default text with 0, 1 and 2 appended.
  static Json tasks(int count, const std::string& text = "检查") {
    Json list = Json::array();
    for (int index = 0; index < count; ++index) list.push_back(text + std::to_string(index));
    return list;
  }

  QTemporaryDir folder_;
  QTemporaryDir worktrees_;
  QString root_;
  std::unique_ptr<projects::ProjectFiles> project_;
  bool running_ = true;
  // Queued answers keyed by 0-based worker index; a worker with no entry, or with its entries used
  // up, is done at once.
  std::map<int, std::vector<Json>> answers_;
  // Every steps JSON each worker sent, in order, keyed by 0-based worker index.
  std::map<int, std::vector<Json>> requests_;
  std::vector<QString> edits_;
  std::vector<QString> finished_;
};

// Each case must throw the same refusal before any worker asks. Two to four tasks are allowed, so
// 1 and 5 are refused. A task is refused if it has 4001 characters, is blank, or is not a string;
// so are the mode "review" and the run key "Turn_1".
TEST_F(ParallelTasksTest, BadRequestsAreRefusedBeforeAnythingStarts) {
  const std::string long4001(4001, 'x');
  struct Case {
    const char* what;
    Json arguments;
    QString runKey = QStringLiteral("turn-1-0");
  };
  const std::vector<Case> cases{
      {"one task", Json{{"tasks", tasks(1)}, {"mode", "analysis"}}},
      {"five tasks", Json{{"tasks", tasks(5)}, {"mode", "analysis"}}},
      {"a task of 4001", Json{{"tasks", Json::array({"a", long4001})}, {"mode", "analysis"}}},
      {"a blank task", Json{{"tasks", Json::array({"a", "  \n"})}, {"mode", "analysis"}}},
      {"a task that is no text", Json{{"tasks", Json::array({"a", 2})}, {"mode", "analysis"}}},
      {"mode review", Json{{"tasks", tasks(2)}, {"mode", "review"}}},
      {"a run key out of form", Json{{"tasks", tasks(2)}, {"mode", "analysis"}}, QStringLiteral("Turn_1")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    try {
      runTasks(test.arguments, test.runKey);
      // Reached only when runTasks returned instead of throwing.
      ADD_FAILURE() << "accepted";
    } catch (const LocalFailure& failure) {
      EXPECT_EQ(failure.message(), QStringLiteral("并行任务需要 2 至 4 个独立的任务说明"));
    }
    // requests_ is filled only by requestStep, so an empty map shows that no worker was started.
    EXPECT_TRUE(requests_.empty());
  }
  // 4,000 characters are still one task.
  const Json answer = runTasks(Json{{"tasks", Json::array({"a", std::string(4000, 'x')})}, {"mode", "analysis"}});
  // Both workers have nothing queued, so each finishes with the default answer and the run gives
  // two results.
  EXPECT_EQ(answer["results"].size(), 2u);
}

// In analysis mode, worker 0's tool call fails only its own result, and worker 1's 3000-character
// answer is cut to 2800. There is no base commit, and finished_ stays empty because no tool was
// traced.
TEST_F(ParallelTasksTest, AnalysisWorkersOnlyAnswer_AToolIsRefusedInThatWorkersResult) {
  answers_[0] = {Json{{"name", "read_file"}, {"args", {{"path", "README.md"}}}}};
  answers_[1] = {Json{{"answer", std::string(3000, 'y')}}};
  const Json answer = runTasks(Json{{"tasks", tasks(3)}, {"mode", "analysis"}});
  EXPECT_TRUE(answer["base_commit"].is_null());
  ASSERT_EQ(answer["results"].size(), 3u);
  // Results carry 1-based worker numbers, in task order.
  EXPECT_EQ(answer["results"][0], (Json{{"worker", 1}, {"result", "子任务未完成 · 子任务返回了不支持的操作"}}));
  EXPECT_EQ(answer["results"][1]["result"], std::string(2800, 'y'));
  EXPECT_EQ(answer["results"][2], (Json{{"worker", 3}, {"result", "完成"}}));
  EXPECT_TRUE(finished_.empty());
}

// Worker 0 creates a.txt, reads a file that does not exist, then answers; worker 1 only reads.
TEST_F(ParallelTasksTest, WorktreeWorkersCommitWhatTheyChangedOnTheirOwnBranch) {
  const QString base = git(root_, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
  answers_[0] = {Json{{"name", "create_file"}, {"args", {{"path", "a.txt"}, {"text", "甲\n"}}}},
                 Json{{"name", "read_file"}, {"args", {{"path", "missing.txt"}}}}, Json{{"answer", "写好了 a.txt"}}};
  answers_[1] = {Json{{"name", "read_file"}, {"args", {{"path", "README.md"}}}}, Json{{"answer", "无需修改"}}};
  const Json answer = runTasks(Json{{"tasks", tasks(2)}, {"mode", "worktree"}});
  // base_commit is main's HEAD from before the run.
  EXPECT_EQ(answer["base_commit"], base.toStdString());

  const QString changed = QString::fromStdString(answer["results"][0]["result"].get<std::string>());
  // The branch name is halvex/ + run key + "-" + 0-based index: "turn-1-0" with index 0 gives
  // halvex/turn-1-0-0.
  const QString commit = git(root_, {QStringLiteral("rev-parse"), QStringLiteral("halvex/turn-1-0-0")});
  EXPECT_EQ(changed, QStringLiteral("写好了 a.txt（分支 halvex/turn-1-0-0，提交 ") + commit + QStringLiteral("）"));
  // The parent of the branch tip is the base, so the worker's changes form exactly one commit on
  // top of it.
  EXPECT_EQ(git(root_, {QStringLiteral("rev-parse"), QStringLiteral("halvex/turn-1-0-0~1")}), base);
  EXPECT_EQ(git(root_, {QStringLiteral("show"), QStringLiteral("halvex/turn-1-0-0:a.txt")}), QStringLiteral("甲"));
  EXPECT_EQ(answer["results"][1]["result"], "无需修改");
  // Neither worktree stays, nor the branch of the worker that changed nothing; the project's own
  // checkout is untouched.
  EXPECT_EQ(git(root_, {QStringLiteral("worktree"), QStringLiteral("list")}).count(QLatin1Char('\n')), 0);
  // An empty listing shows that the branch of the worker that changed nothing was removed.
  EXPECT_EQ(git(root_, {QStringLiteral("branch"), QStringLiteral("--list"), QStringLiteral("halvex/turn-1-0-1")}), QString());
  EXPECT_FALSE(QFile::exists(QDir(root_).filePath(QStringLiteral("a.txt"))));

  // Worker 1's steps as the service heard them, and the traces of both workers' calls.
  ASSERT_EQ(requests_[0].size(), 3u);
  // Worker 0's third request lists both earlier steps with name, path, the raw arguments JSON and
  // the result. The result is compared with itself because its text is not fixed here.
  EXPECT_EQ(requests_[0][2][0], (Json{{"name", "create_file"}, {"path", "a.txt"},
                                      {"arguments", R"({"path":"a.txt","text":"甲\n"})"}, {"result", requests_[0][2][0]["result"]}}));
  // rfind from position 0 is a prefix test: the failed read's result begins with the failure
  // prefix.
  EXPECT_EQ(requests_[0][2][1]["result"].get<std::string>().rfind("失败 · ", 0), 0u);
  // Reads never call edit, so only the create is recorded.
  EXPECT_EQ(edits_, (std::vector<QString>{QStringLiteral("1:a.txt")}));
  // Workers finish in no fixed order, so the list is sorted before comparing. The "!" marks worker
  // 1's failed read.
  std::sort(finished_.begin(), finished_.end());
  EXPECT_EQ(finished_, (std::vector<QString>{QStringLiteral("1:create_file"), QStringLiteral("1:read_file!"),
                                             QStringLiteral("2:read_file")}));
}

// The project is opened one folder below the repository's top, which worktree mode refuses before
// any worker asks.
TEST_F(ParallelTasksTest, WorktreeModeNeedsTheRepositorysTopFolder) {
  ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("sub")));
  projects::ProjectFiles below(QDir(root_).filePath(QStringLiteral("sub")));
  try {
    runTask(parallelTasks(below, Json{{"tasks", tasks(2)}, {"mode", "worktree"}}, QStringLiteral("turn-1-0"), hooks()));
    ADD_FAILURE() << "accepted";
  } catch (const LocalFailure& failure) {
    EXPECT_EQ(failure.message(), QStringLiteral("请选择 Git 仓库根目录"));
  }
  EXPECT_TRUE(requests_.empty());
}

TEST_F(ParallelTasksTest, AStopFailsEveryWorker_KeptWorktreesAreNamed) {
  // Whichever worker asks first sees the stop; the workers ask in no fixed order.
  answers_[0] = {Json("stop")};
  // Both workers get a stop, since either one may ask first.
  answers_[1] = {Json("stop")};
  const Json answer = runTasks(Json{{"tasks", tasks(2)}, {"mode", "worktree"}});
  for (int worker = 0; worker < 2; ++worker) {
    // The kept worktree is the worktrees folder plus "Worktrees/turn-1-0-<index>"; the result
    // names it along with the branch.
    const QString folder = QDir(QDir(worktrees_.path()).filePath(QStringLiteral("Worktrees")))
                               .filePath(QStringLiteral("turn-1-0-") + QString::number(worker));
    EXPECT_EQ(answer["results"][worker]["result"],
              (QStringLiteral("子任务未完成 · 任务已停止；已保留 ") + folder + QStringLiteral(" 和分支 halvex/turn-1-0-") +
               QString::number(worker))
                  .toStdString());
    EXPECT_TRUE(QDir(folder).exists());
  }
}

}  // namespace
}  // namespace halvex::tasks
