/*
 * Reads the user's MCP server preference entries into checked stdio and HTTP server descriptions,
 * and answers the switches, counts and names other code shows. The boolean readers treat only an
 * explicit false as off, so missing or malformed values leave things enabled. The two server
 * readers check only the fields they use and throw LocalFailure on the first bad one, so a caller
 * gets either a complete description or an exception, never a partial one.
 */
#include "app/core/api/mcp_server_config.h"

#include "app/core/api/json_members.h"

#include <QRegularExpression>
#include <QSet>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"

namespace halvex {
namespace {

// The token characters of an HTTP field name.
bool isHeaderName(const QString& name) {
  // An empty name would pass the loop below without a single check, so it is refused first.
  if (name.isEmpty()) return false;
  static const QString punctuation = QStringLiteral("!#$%&'*+.^_`|~-");
  for (const QChar c : name) {
    // Each UTF-16 unit is checked against ASCII ranges, so any non-ASCII letter fails; "X-Trace"
    // passes, "X Trace" fails on the space.
    const ushort u = c.unicode();
    const bool alphanumeric = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    if (!alphanumeric && !punctuation.contains(c)) return false;
  }
  return true;
}

}  // namespace

bool isMcpEnabled(const std::optional<Json>& switchValue) {
  // A string "false" or the number 0 still leaves MCP on; only the boolean false turns it off.
  return !(switchValue && switchValue->is_boolean() && !switchValue->get<bool>());
}

bool isMcpEntryEnabled(const Json& entry) {
  const auto found = entry.find("enabled");
  return !(found != entry.end() && found->is_boolean() && !found->get<bool>());
}

int mcpServerCount(const std::optional<Json>& servers) {
  return servers && servers->is_array() ? static_cast<int>(servers->size()) : 0;
}

QStringList mcpServerDisplayNames(const std::optional<Json>& servers) {
  QStringList names;
  if (!servers || !servers->is_array()) return names;
  for (const Json& entry : *servers) {
    if (!entry.is_object() || !isMcpEntryEnabled(entry)) continue;
    const auto name = jsonText(entry, "name");
    if (!name) continue;
    const QString trimmed = name->trimmed();
    // Long or repeated names are skipped, not cut, so a later entry can take the place; contains
    // compares exactly, so "A" and "a" both stay.
    if (trimmed.isEmpty() || trimmed.size() > 100 || names.contains(trimmed)) continue;
    names.append(trimmed);
    // Entries after the sixteenth accepted name are never read.
    if (names.size() == kMaximumMcpServers) break;
  }
  return names;
}

QString mcpServerLabel(const Json& entry, const QString& fallback) {
  if (const auto name = jsonText(entry, "name")) return *name;
  if (const auto id = jsonText(entry, "id")) return *id;
  return fallback;
}

bool isMcpServerId(const QString& id) {
  static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_-]{1,12}$"));
  return pattern.match(id).hasMatch();
}

McpStdioServer readMcpStdioServer(const Json& entry) {
  McpStdioServer server;
  const auto command = jsonText(entry, "command");
  // A command of only whitespace is refused, but the untrimmed text is what gets stored.
  if (!command || command->trimmed().isEmpty()) throw LocalFailure(QStringLiteral("stdio 服务缺少 command"));
  server.command = *command;
  // Built once so every args or env fault throws the same message.
  const LocalFailure badShape(QStringLiteral("stdio 服务 args/env 格式无效"));
  if (entry.contains("args")) {
    const Json& args = entry["args"];
    if (!args.is_array()) throw badShape;
    for (const Json& arg : args) {
      // One non-string item rejects the whole entry rather than being skipped.
      if (!arg.is_string()) throw badShape;
      server.args.append(QString::fromStdString(arg.get<std::string>()));
    }
  }
  if (entry.contains("env")) {
    const Json& env = entry["env"];
    if (!env.is_object()) throw badShape;
    for (const auto& [name, value] : env.items()) {
      if (!value.is_string()) throw badShape;
      server.env.emplace_back(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()));
    }
  }
  server.cwd = jsonText(entry, "cwd");
  return server;
}

McpHttpServer readMcpHttpServer(const Json& entry) {
  const auto address = jsonText(entry, "url");
  // The 2048 cap applies to the raw text, before QUrl parses it.
  if (!address || address->size() > 2048) throw LocalFailure(QStringLiteral("HTTP 服务地址无效或过长"));
  const QUrl url(*address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  const QString host = url.host().toLower();
  // Only these three spellings count as loopback, so plain HTTP to any other host is refused.
  const bool isLoopback = host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1") ||
                          host == QStringLiteral("::1");
  // Also an empty user part ("https://@host"), which the parsed address no longer shows.
  static const QRegularExpression authority(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)"));
  const auto written = authority.match(*address);
  // Text the pattern cannot match, with no scheme followed by "//", also counts as user info and
  // is refused.
  const bool hasUserInfo = !url.userInfo().isEmpty() || !written.hasMatch() || written.captured(1).contains(QLatin1Char('@'));
  if (!url.isValid() || url.host().isEmpty() || hasUserInfo || url.hasFragment() ||
      !(scheme == QStringLiteral("https") || (scheme == QStringLiteral("http") && isLoopback))) {
    throw LocalFailure(QStringLiteral("MCP HTTP 地址必须使用 HTTPS，或仅用于本机回环的 HTTP"));
  }
  McpHttpServer server{url, {}};
  if (!entry.contains("headers")) return server;
  const LocalFailure badHeaders(QStringLiteral("HTTP 服务 headers 格式无效"));
  const Json& headers = entry["headers"];
  // More than 32 headers refuses the entry rather than keeping the first 32.
  if (!headers.is_object() || headers.size() > 32) throw badHeaders;
  for (const auto& [key, value] : headers.items()) {
    const QString name = QString::fromStdString(key);
    const QString lower = name.toLower();
    // Compared in lower case, so "HOST" is refused too.
    if (!isHeaderName(name) || lower == QStringLiteral("host") || lower == QStringLiteral("content-length"))
      throw badHeaders;
    if (!value.is_string()) throw badHeaders;
    const QString text = QString::fromStdString(value.get<std::string>());
    // Length is counted in UTF-16 units; a CR or LF is refused so a value cannot begin another
    // header line.
    if (text.size() > 4096 || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) throw badHeaders;
    server.headers.append({name.toUtf8(), text.toUtf8()});
  }
  return server;
}

}  // namespace halvex
