/*
 * Converts the stored MCP server list to and from the editor's text. Parsing checks only the outer
 * shape: size first, then JSON syntax, then an array of at most kMaximumMcpServers objects. Each
 * failure throws LocalFailure with a user-facing reason.
 */
#include "app/features/settings/mcp_server_settings.h"

#include <QRegularExpression>

#include "app/core/api/json_parse.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/mcp_server_config.h"

namespace halvex {

namespace {

// The parser's reason as the user reads it: where the text stops being JSON, in their words.
QString jsonSyntaxReason(const std::string& whyNot) {
  static const QRegularExpression place(QStringLiteral("at line (\\d+), column (\\d+)"));
  const QRegularExpressionMatch found = place.match(QString::fromStdString(whyNot));
  if (found.hasMatch()) {
    return QStringLiteral("第 %1 行第 %2 列不是有效的 JSON").arg(found.captured(1), found.captured(2));
  }
  return QStringLiteral("不是有效的 JSON");
}

}  // namespace

QString mcpServersEditorText(const std::optional<Json>& servers) {
  // An absent list is shown as an empty array, so the editor always starts with valid JSON.
  return QString::fromStdString((servers ? *servers : Json::array()).dump(2));
}

Json parseMcpServersText(const QString& text) {
  // Counted before parsing, so an oversized text costs no parse.
  if (text.size() > kMaximumMcpConfigChars) throw LocalFailure(QStringLiteral("配置不能超过 64 KB"));
  std::string whyNot;
  auto parsed = parseJson(text.toStdString(), &whyNot);
  if (!parsed) throw LocalFailure(jsonSyntaxReason(whyNot));
  // An empty array passes; 17 objects, or an array holding a number, fails.
  const bool isObjectList = parsed->is_array() && parsed->size() <= size_t(kMaximumMcpServers) &&
                            std::all_of(parsed->begin(), parsed->end(), [](const Json& entry) { return entry.is_object(); });
  if (!isObjectList) throw LocalFailure(QStringLiteral("需要最多包含 16 个对象的 JSON 数组"));
  return std::move(*parsed);
}

QString mcpConfigErrorLine(const QString& reason) { return QStringLiteral("MCP 配置格式错误：") + reason; }

QString mcpServerCountText(const std::optional<Json>& servers) {
  return QString::number(mcpServerCount(servers)) + QStringLiteral(" 个已配置服务");
}

}  // namespace halvex
