/*
 * Drives ToolStepExecutor with the project tools registered over a temporary project folder. Each
 * step is called by name with JSON arguments and returns a ToolStepResult whose text is either the
 * tool's result or a failure text with a fixed prefix. The tests cover the registered tool names
 * and results and refusals from file, batch and terminal tools. They also cover unknown tools,
 * exceptions from a tool body, and the screenshot refusal on a screenless platform.
 */
#include "app/features/tasks/tool_step_executor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

#include "app/core/api/local_failure.h"
#include "app/features/projects/project_files.h"
#include "tests/support/coro_test.h"

// Lets gtest print a QString as quoted text when a comparison fails.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::tasks {
namespace {

using halvex::testing::runTask;

// Builds a JSON object from key and value pairs; a repeated key keeps its last value.
Json object(std::initializer_list<std::pair<const char*, Json>> members) {
  Json value = Json::object();
  for (const auto& [key, member] : members) value[key] = member;
  return value;
}

class ToolStepExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    root_ = QDir(folder_.path()).canonicalPath();
    project_ = std::make_unique<projects::ProjectFiles>(root_);
    ProjectToolHooks hooks;
    // Full access is granted so no tool is refused for lack of permission.
    hooks.hasFullAccess = [] { return true; };
    hooks.onTerminalOutput = [this](const QString& output) { terminal_ = output; };
    // Registers every project tool on the executor, bound to this project and these hooks.
    registerProjectTools(executor_, *project_, hooks);
  }

  // Runs one named step to completion and returns its result, which carries failures as text
  // rather than throwing.
  ToolStepResult execute(const char* tool, const Json& arguments) {
    return runTask(executor_.execute(QString::fromLatin1(tool), arguments));
  }

  QTemporaryDir folder_;
  QString root_;
  std::unique_ptr<projects::ProjectFiles> project_;
  ToolStepExecutor executor_;
  QString terminal_;
};

// Sorted because the order in which tools() lists them is not what is being checked.
TEST_F(ToolStepExecutorTest, TheProjectToolsAreRegistered) {
  QStringList tools = executor_.tools();
  tools.sort();
  EXPECT_EQ(tools,
            (QStringList{QStringLiteral("create_directory"), QStringLiteral("create_file"), QStringLiteral("edit_file"),
                         QStringLiteral("edit_file_batch"), QStringLiteral("list_files"), QStringLiteral("read_file"),
                         QStringLiteral("read_project_batch"), QStringLiteral("run_terminal_command"),
                         QStringLiteral("screenshot"), QStringLiteral("search_project")}));
}

TEST_F(ToolStepExecutorTest, StepsGiveTheirResultsOrTheirFailureTexts) {
  ToolStepResult created = execute("create_file", object({{"path", "a.md"}, {"text", "hello"}}));
  EXPECT_FALSE(created.failed);
  // The reply reports the five characters written and that the file was read back to check it.
  EXPECT_EQ(created.text, QStringLiteral("已创建文件，共 5 个字符；已读回核对"));

  ToolStepResult refused = execute("read_file", object({{"path", "../a.md"}}));
  EXPECT_TRUE(refused.failed);
  // A path that leaves the project is refused, with the failure prefix before the reason.
  EXPECT_EQ(refused.text, QStringLiteral("失败 · 需要项目内的相对路径"));

  ToolStepResult missing = execute("read_file", object({{"path", "none.md"}}));
  EXPECT_TRUE(missing.failed);
  EXPECT_TRUE(missing.text.startsWith(QStringLiteral("失败 · 无法打开「"))) << missing.text.toStdString();

  ToolStepResult batch = execute(
      "read_project_batch", object({{"requests", Json::array({object({{"name", "read_file"}, {"path", "a.md"}}),
                                                              object({{"name", "list_files"}, {"path", "."}})})}}));
  // The batch joins each request's heading and result, with blank lines between requests.
  EXPECT_EQ(batch.text,
            QStringLiteral("读取文件 · a.md\n已读取，共 1 行\n1: hello\n\n\n列出目录 · .\n已读取目录\na.md"));

  ToolStepResult command = execute("run_terminal_command", object({{"command", "echo hi"}}));
  EXPECT_EQ(command.text, QStringLiteral("退出码：0\nhi"));
  // A non-string command gets the same refusal as an empty one.
  EXPECT_EQ(execute("run_terminal_command", object({{"command", 5}})).text,
            QStringLiteral("失败 · 命令为空或超过 4096 个字符"));

  // A name with no registered tool fails instead of throwing.
  EXPECT_EQ(execute("open_window", Json::object()).text, QStringLiteral("失败 · 此工具在本机不可用"));
}

TEST_F(ToolStepExecutorTest, UnexpectedFailuresGiveTheirFullDescription) {
  // The co_return is never reached; it only makes the lambda a coroutine.
  executor_.registerTool(QStringLiteral("broken"), [](Json) -> QCoro::Task<ToolStepResult> {
    throw std::runtime_error("disk on fire");
    co_return ToolStepResult();
  });
  // Any std exception from a tool becomes a failure text with its what() message after the prefix.
  EXPECT_EQ(execute("broken", Json::object()).text, QStringLiteral("失败 · disk on fire"));
}

TEST_F(ToolStepExecutorTest, TheScreenshotRefusesWithoutAScreen) {
  // The tests run on Qt's offscreen platform, which has no real screen to capture.
  ToolStepResult shot = execute("screenshot", Json::object());
  // The failure leaves no image attached to the result.
  EXPECT_TRUE(shot.failed);
  EXPECT_EQ(shot.text, QStringLiteral("失败 · 截屏失败或图片过大"));
  EXPECT_FALSE(shot.image.has_value());
}

}  // namespace
}  // namespace halvex::tasks
