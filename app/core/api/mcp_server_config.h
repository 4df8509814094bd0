#pragma once

// The MCP server configuration as every reader takes it: the preference "mcpServers" (a list of
// server entries, each a JSON object read flat) and the switch "mcpEnabled". Entries are kept as
// the user typed them; the readers here check only what they use.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

#include "app/core/api/json.h"

namespace halvex {

inline const QString kMcpServersPreference = QStringLiteral("mcpServers");
inline const QString kMcpEnabledPreference = QStringLiteral("mcpEnabled");

inline constexpr int kMaximumMcpServers = 16;

// Only the value false switches MCP use off; absent or anything else leaves it on.
bool isMcpEnabled(const std::optional<Json>& switchValue);

// An entry is skipped only when its `enabled` is exactly false.
bool isMcpEntryEnabled(const Json& entry);

// The number of entries of the stored list, disabled ones and non-objects included.
int mcpServerCount(const std::optional<Json>& servers);

// The names a local turn tells the service: enabled object entries' trimmed names of 1 to 100
// characters, repeats dropped (the first stays), at most 16.
QStringList mcpServerDisplayNames(const std::optional<Json>& servers);

// The label of one entry in the connector lists: its `name` when that is a text, else its `id`
// when that is, else FALLBACK.
QString mcpServerLabel(const Json& entry, const QString& fallback = {});

// True when ID can name a server ("^[a-z0-9_-]{1,12}$").
bool isMcpServerId(const QString& id);

// How a stdio server is started. readMcpStdioServer throws LocalFailure with the entry's
// fault ("stdio 服务缺少 command", "stdio 服务 args/env 格式无效").
struct McpStdioServer {
  QString command;
  QStringList args;
  std::vector<QPair<QString, QString>> env;  // in the entry's order
  std::optional<QString> cwd;
};
McpStdioServer readMcpStdioServer(const Json& entry);

// Where an http server is reached. readMcpHttpServer throws LocalFailure with the entry's fault
// ("HTTP 服务地址无效或过长", "MCP HTTP 地址必须使用 HTTPS，或仅用于本机回环的 HTTP",
// "HTTP 服务 headers 格式无效").
struct McpHttpServer {
  QUrl url;
  QList<QPair<QByteArray, QByteArray>> headers;
};
McpHttpServer readMcpHttpServer(const Json& entry);

}  // namespace halvex
