/*
 * Table tests for the label helpers: the step, trace and interrupted-step labels derived from a
 * tool name, and the first title a task gets from its message text and an optional skill name.
 */
#include <gtest/gtest.h>

#include "app/session/tool_step_labels.h"
#include "app/session/turn_engine.h"

namespace halvex {
namespace {

// Only the first three names have a step label; some other names and "mcp__" names with a tool
// part get a trace label; the interrupted label falls back to one fixed text for every other name.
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

TEST(InitialTaskTitleTest, OneLinkBecomesItsLabel_ASkillNamesOnlyALinkMessage) {
  struct Case {
    const char* text;
    std::optional<const char*> skill;
    const char* title;
  };
  const std::vector<Case> cases = {
      {"  看看 https://www.example.com/a?b=1 这篇文章  ", std::nullopt, "看看 example.com 链接 这篇文章"},
      {"HTTPS://Docs.Example.com/x", std::nullopt, "docs.example.com 链接"},
      {"比较https://a.example/与https://b.example/", std::nullopt, "比较https://a.example/与https://b.example/"},
      {"打开 https:///nothing", std::nullopt, "打开 https:///nothing"},
      {"7.9 复制打开抖音，看看【作品】 https://v.douyin.com/abc/ a@b.cn", std::nullopt, "抖音视频链接"},
      {"https://www.douyin.com/video/1 请帮我提取这个视频文案。", std::nullopt, "提取抖音视频文案"},
      {"https://v.douyin.com/x 总结一下", std::nullopt, "抖音视频链接 总结一下"},
      {"https://evildouyin.com/x", std::nullopt, "evildouyin.com 链接"},
      {"https://v.douyin.com/x 随便", " 文案提取 ", "文案提取"},
      {"没有链接的消息", "文案提取", "没有链接的消息"},
      {"", "文案提取", ""},
  };
  for (const Case& c : cases) {
    const std::optional<QString> skill = c.skill ? std::optional(QString::fromUtf8(*c.skill)) : std::nullopt;
    EXPECT_EQ(initialTaskTitle(QString::fromUtf8(c.text), skill), QString::fromUtf8(c.title)) << c.text;
  }
  // Cut at 60 code points; a character outside the basic plane counts once.
  EXPECT_EQ(initialTaskTitle(QString(80, QChar(0x5b57))), QString(60, QChar(0x5b57)));
  QString faces;
  // 61 faces are 122 UTF-16 units; cutting at 60 code points leaves 120.
  for (int i = 0; i < 61; ++i) faces += QString::fromUtf8("\U0001F600");
  EXPECT_EQ(initialTaskTitle(faces).size(), 120);
}

}  // namespace
}  // namespace halvex
