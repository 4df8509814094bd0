/*
 * Maps tool names to fixed display labels held in four static hash tables, one for each
 * ToolLabelTable value. toolLabelIn looks a name up in a single table. toolStepLabel tries the
 * local, browser and project-file tables in that order and takes the first hit. toolTraceLabel
 * adds the trace-only table and a generic label for names shaped like MCP tools, and
 * interruptedStepLabel never comes back empty. Lookups are exact and case-sensitive, and each
 * table is built once, on the first call.
 */
#include "app/session/tool_step_labels.h"

#include <QHash>

namespace halvex {
namespace {

using LabelTable = QHash<QString, QString>;

// Function-local statics are built on the first call and shared by every later one, so the
// returned reference stays valid for the rest of the program.
const LabelTable& tableOf(ToolLabelTable table) {
  static const LabelTable local = {
      {QStringLiteral("office_file"), QStringLiteral("处理办公文件")},
      {QStringLiteral("live_excel"), QStringLiteral("操作 Excel 工作簿")},
      {QStringLiteral("parallel_tasks"), QStringLiteral("并行处理子任务")},
      {QStringLiteral("read_volume"), QStringLiteral("读取系统音量")},
      {QStringLiteral("set_volume"), QStringLiteral("设置系统音量")},
      {QStringLiteral("observe_app"), QStringLiteral("查看应用画面并发送给当前模型")},
      {QStringLiteral("click_point"), QStringLiteral("点击应用画面")},
      {QStringLiteral("type_text"), QStringLiteral("输入文字")},
      {QStringLiteral("press_key"), QStringLiteral("按键")},
      {QStringLiteral("scroll_app"), QStringLiteral("滚动应用画面")},
      {QStringLiteral("run_terminal_command"), QStringLiteral("运行终端命令")},
      {QStringLiteral("list_windows"), QStringLiteral("查找窗口")},
      {QStringLiteral("inspect_window"), QStringLiteral("读取窗口控件")},
      {QStringLiteral("close_window"), QStringLiteral("关闭窗口")},
      {QStringLiteral("invoke_control"), QStringLiteral("操作窗口控件")},
      {QStringLiteral("set_control_text"), QStringLiteral("填写控件")},
      {QStringLiteral("git_changes"), QStringLiteral("审查 Git 改动")},
      {QStringLiteral("generate_image"), QStringLiteral("生成图片")},
      {QStringLiteral("create_skill"), QStringLiteral("创建技能")},
      {QStringLiteral("install_skill"), QStringLiteral("安装技能")},
      {QStringLiteral("list_skills"), QStringLiteral("查看本地技能")},
      {QStringLiteral("read_skill"), QStringLiteral("读取技能")},
  };
  static const LabelTable projectFiles = {
      {QStringLiteral("read_project_batch"), QStringLiteral("并行读取项目")},
      {QStringLiteral("list_files"), QStringLiteral("列出目录")},
      {QStringLiteral("read_file"), QStringLiteral("读取文件")},
      {QStringLiteral("search_project"), QStringLiteral("搜索代码")},
      {QStringLiteral("edit_file_batch"), QStringLiteral("批量编辑文件")},
      {QStringLiteral("create_directory"), QStringLiteral("创建目录")},
      {QStringLiteral("create_file"), QStringLiteral("创建文件")},
      {QStringLiteral("edit_file"), QStringLiteral("编辑文件")},
      {QStringLiteral("screenshot"), QStringLiteral("截取主屏幕")},
  };
  static const LabelTable browser = {
      {QStringLiteral("browser_upload"), QStringLiteral("上传对话文件")},
      {QStringLiteral("browser_open"), QStringLiteral("打开网页")},
      {QStringLiteral("browser_read"), QStringLiteral("读取网页")},
      {QStringLiteral("browser_click"), QStringLiteral("点击网页元素")},
      {QStringLiteral("browser_fill"), QStringLiteral("填写网页输入框")},
      {QStringLiteral("browser_scroll"), QStringLiteral("滚动网页")},
      {QStringLiteral("browser_drag"), QStringLiteral("拖动网页元素")},
      {QStringLiteral("browser_request_desktop"), QStringLiteral("切换桌面操作")},
  };
  static const LabelTable traceOnly = {
      {QStringLiteral("open_installed_app"), QStringLiteral("启动应用")},
      {QStringLiteral("resolve_generated_file"), QStringLiteral("取得任务文件")},
      {QStringLiteral("douyin_list"), QStringLiteral("查看抖音作品")},
      {QStringLiteral("douyin_publish"), QStringLiteral("提交抖音投稿")},
      {QStringLiteral("douyin_upload"), QStringLiteral("上传抖音视频")},
  };
  // Each enumerator returns its own table. The return after the switch runs only for a value
  // outside the four enumerators, which then reads as the local table.
  switch (table) {
    case ToolLabelTable::local: return local;
    case ToolLabelTable::projectFiles: return projectFiles;
    case ToolLabelTable::browser: return browser;
    case ToolLabelTable::traceOnly: return traceOnly;
  }
  return local;
}

// A name counts as an MCP tool only in the form mcp__SERVER__TOOL, with both SERVER and TOOL
// non-empty.
bool isMcpToolName(const QString& name) {
  if (!name.startsWith(QLatin1String("mcp__"))) return false;
  // The search for the second separator starts at index 5, just past the prefix. For
  // "mcp__fs__read" it finds 7, and both 7 > 5 and 9 < 13 hold. "mcp____x" finds 5, an empty
  // server, so it fails. "mcp__fs__" gives 9 < 9, an empty tool, so it fails too.
  const qsizetype separator = name.indexOf(QLatin1String("__"), 5);
  return separator > 5 && separator + 2 < name.size();
}

}  // namespace

// An unknown name reaches the end iterator and becomes none; no default label is given here.
std::optional<QString> toolLabelIn(ToolLabelTable table, const QString& name) {
  const LabelTable& labels = tableOf(table);
  const auto found = labels.constFind(name);
  if (found == labels.constEnd()) return std::nullopt;
  return *found;
}

std::optional<QString> toolStepLabel(const QString& name) {
  for (const ToolLabelTable table : {ToolLabelTable::local, ToolLabelTable::browser, ToolLabelTable::projectFiles}) {
    if (auto label = toolLabelIn(table, name)) return label;
  }
  return std::nullopt;
}

// The step tables come first, so a name reads the same in a trace as in a step. The MCP shape is
// checked only for names that no table lists.
std::optional<QString> toolTraceLabel(const QString& name) {
  if (auto label = toolStepLabel(name)) return label;
  if (auto label = toolLabelIn(ToolLabelTable::traceOnly, name)) return label;
  if (isMcpToolName(name)) return QStringLiteral("MCP 工具");
  return std::nullopt;
}

// Trace-only names and MCP names also get the generic label here, because only the three step
// tables are consulted.
QString interruptedStepLabel(const QString& name) {
  return toolStepLabel(name).value_or(QStringLiteral("任务步骤"));
}

}  // namespace halvex
