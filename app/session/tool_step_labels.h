#pragma once

// The fixed Chinese label of every tool name a project step can carry. Each user decides what
// to show for a name that has no label.

#include <QString>
#include <optional>

namespace halvex {

enum class ToolLabelTable { local, projectFiles, browser, traceOnly };

// The label of NAME in one table, or none.
std::optional<QString> toolLabelIn(ToolLabelTable table, const QString& name);

// The label from the three step tables (local tools, browser steps, project file tools).
std::optional<QString> toolStepLabel(const QString& name);

// The label a run trace shows: the step tables, then the trace-only names, "MCP 工具" for a
// discovered MCP tool ("mcp__" server "__" tool), else none.
std::optional<QString> toolTraceLabel(const QString& name);

// The label in a turn's interruption line and failure summary: "任务步骤" when no table has it.
QString interruptedStepLabel(const QString& name);

}  // namespace halvex
