#include <gtest/gtest.h>

#include "app/session/tool_step_labels.h"

namespace halvex {
namespace {

TEST(ToolStepLabelsTest, NamesMapToTheirLabels_AndEachUserKeepsItsFallback) {
  struct Case {
    const char* name;
    std::optional<QString> step;
    std::optional<QString> trace;
    QString interrupted;
  };
  const std::vector<Case> cases = {
      {"browser_request_desktop", QStringLiteral("切换桌面操作"), QStringLiteral("切换桌面操作"), QStringLiteral("切换桌面操作")},
      {"screenshot", QStringLiteral("截取主屏幕"), QStringLiteral("截取主屏幕"), QStringLiteral("截取主屏幕")},
      {"run_terminal_command", QStringLiteral("运行终端命令"), QStringLiteral("运行终端命令"), QStringLiteral("运行终端命令")},
      {"douyin_publish", std::nullopt, QStringLiteral("提交抖音投稿"), QStringLiteral("任务步骤")},
      {"mcp__files__read", std::nullopt, QStringLiteral("MCP 工具"), QStringLiteral("任务步骤")},
      {"mcp__broken", std::nullopt, std::nullopt, QStringLiteral("任务步骤")},
      {"no_such_tool", std::nullopt, std::nullopt, QStringLiteral("任务步骤")},
  };
  for (const Case& c : cases) {
    const QString name = QString::fromUtf8(c.name);
    EXPECT_EQ(toolStepLabel(name), c.step) << c.name;
    EXPECT_EQ(toolTraceLabel(name), c.trace) << c.name;
    EXPECT_EQ(interruptedStepLabel(name), c.interrupted) << c.name;
  }
}

}  // namespace
}  // namespace halvex
