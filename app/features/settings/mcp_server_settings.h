#pragma once

// The MCP server settings without their widgets: the text the configuration editor starts with
// and the outer-shape check of what the user saved. The entries themselves are checked by the
// readers when they use them, so that a stored configuration never blocks the editor.

#include <QString>
#include <optional>

#include "app/core/api/json.h"

namespace halvex {

inline constexpr qsizetype kMaximumMcpConfigChars = 65536;

// SERVERS (the stored "mcpServers", none when absent) as the editor shows it: JSON indented by
// two spaces, "[]" when there is none.
QString mcpServersEditorText(const std::optional<Json>& servers);

// The list TEXT holds; throws LocalFailure with the reason ("配置不能超过 64 KB", the JSON
// parser's message, "需要最多包含 16 个对象的 JSON 数组").
Json parseMcpServersText(const QString& text);

// The error line for a refused configuration.
QString mcpConfigErrorLine(const QString& reason);

// "N 个已配置服务", every stored element counted.
QString mcpServerCountText(const std::optional<Json>& servers);

}  // namespace halvex
