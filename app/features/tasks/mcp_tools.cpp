/*
 * Connects the configured MCP servers, collects their tools under exposed names and routes each
 * call to the client of the tool's server. connect checks every enabled entry first, then starts
 * the servers in groups through connectServer. connectServer builds a transport, connects, pages
 * through tools/list and records each tool in tools_ under its server id, while connections_ holds
 * one client per id. definitions and detail read tools_, execute looks a tool up there and calls
 * its server's client, and close empties both containers. A server that fails removes its own
 * client and tools before its failure is rethrown.
 */
#include "app/features/tasks/mcp_tools.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRegularExpression>
#include <exception>
#include <utility>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/mcp_server_config.h"
#include "app/core/mcp/mcp_http_transport.h"
#include "app/core/mcp/mcp_stdio_transport.h"

namespace halvex::tasks {
namespace {

// A longer tool part becomes its first 31 characters, an underscore and 8 hex digits of a hash: 40
// in all, which fits the {1,40} of the name pattern.
constexpr qsizetype kMaximumToolPart = 40;
// A server that keeps handing out cursors would otherwise be followed for ever.
constexpr int kMaximumToolPages = 256;

std::string utf8(const QString& text) { return text.toStdString(); }

// Recovers the text of a captured exception by rethrowing it and catching the known kinds, most
// specific first; anything unrecognised gives a fixed text.
QString failureMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const LocalFailure& local) {
    return local.message();
  } catch (const mcp::McpError& error) {
    return error.message();
  } catch (const std::exception& other) {
    return QString::fromUtf8(other.what());
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

// The text form of one content item of a tool result; none for kinds that carry no text.
std::optional<QString> contentLine(const Json& item) {
  // Text items give their text unchanged; image, link and embedded-resource items give a bracketed
  // marker line instead.
  const QString type = jsonTextOrEmpty(item, "type");
  if (type == QStringLiteral("text")) return jsonTextOrEmpty(item, "text");
  if (type == QStringLiteral("image")) return QStringLiteral("[图片 ") + jsonTextOrEmpty(item, "mimeType") + QStringLiteral("]");
  if (type == QStringLiteral("resource_link"))
    return QStringLiteral("[资源] ") + jsonTextOrEmpty(item, "name") + QStringLiteral(": ") + jsonTextOrEmpty(item, "uri");
  if (type == QStringLiteral("resource")) {
    // Without a "resource" member, a default Json is dumped instead, so the line still appears.
    const Json resource = item.contains("resource") ? item["resource"] : Json();
    return QStringLiteral("[嵌入资源] ") + QString::fromStdString(resource.dump());
  }
  // execute keeps only the lines returned here, so items of any other kind vanish from the result.
  return std::nullopt;
}

// The first MAXIMUM code units of TEXT, without splitting a surrogate pair at the cut.
QString cutText(const QString& text, qsizetype maximum) {
  if (text.size() <= maximum) return text;
  qsizetype length = maximum;
  // A high surrogate at the cut means its low half lies past it, so the whole pair is dropped.
  // With maximum 5 and a pair at positions 4 and 5, only 4 units are returned.
  if (length > 0 && text.at(length - 1).isHighSurrogate()) --length;
  return text.left(length);
}

}  // namespace

McpTools::McpTools(QObject* parent) : QObject(parent) {}

McpTools::~McpTools() = default;

QStringList McpTools::displayNames(const std::optional<Json>& servers) { return mcpServerDisplayNames(servers); }

// Example: tool "read file" on server "fs" becomes mcp__fs__read_file. Each UTF-16 unit outside
// A-Z, a-z, 0-9, _, . and - becomes one underscore.
QString McpTools::exposedName(const QString& serverId, const QString& toolName) {
  QString part = toolName;
  for (QChar& c : part) {
    const ushort u = c.unicode();
    const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
                      u == '.' || u == '-';
    if (!kept) c = QLatin1Char('_');
  }
  if (part.size() > kMaximumToolPart) {
    // The hash is taken of the unsanitised name, so two long names that sanitise alike still get
    // different suffixes.
    const QByteArray digest = QCryptographicHash::hash(toolName.toUtf8(), QCryptographicHash::Sha256).toHex();
    part = part.left(31) + QLatin1Char('_') + QString::fromLatin1(digest.left(8));
  }
  const QString exposed = QStringLiteral("mcp__") + serverId + QStringLiteral("__") + part;
  // The final check turns a server id outside [a-z0-9_-]{1,12}, or an empty tool name, into an
  // empty result, which connectServer skips.
  static const QRegularExpression pattern(QStringLiteral("^mcp__[a-z0-9_-]{1,12}__[A-Za-z0-9_.-]{1,40}$"));
  return pattern.match(exposed).hasMatch() ? exposed : QString();
}

QProcessEnvironment McpTools::serverEnvironment(const QProcessEnvironment& own,
                                                const std::vector<QPair<QString, QString>>& env,
                                                const QString& projectRoot) {
  // Matching is by substring of the upper-cased name, so names such as MY_API_KEY_PATH or AUTHOR
  // are dropped as well.
  static const QStringList secretWords{"KEY", "TOKEN", "SECRET", "PASSWORD", "CREDENTIAL", "AUTH"};
  // A desktop program needs these to reach the display and the session bus; XAUTHORITY would
  // fall to the word rule, though it names a file, not a secret.
  static const QStringList desktopVariables{"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                            "XDG_RUNTIME_DIR"};
  QProcessEnvironment result;
  for (const QString& name : own.keys()) {
    const QString upper = name.toUpper();
    const bool looksSecret = std::any_of(secretWords.begin(), secretWords.end(),
                                         [&](const QString& word) { return upper.contains(word); });
    // The desktop exceptions compare the name exactly and case-sensitively, so only these
    // spellings survive.
    if (looksSecret && !desktopVariables.contains(name)) continue;
    result.insert(name, own.value(name));
  }
  // Configured variables are inserted after the filtering, so an ENV entry is kept even when its
  // name looks secret. It replaces an inherited value of the same name. HALVEX_PROJECT_ROOT goes
  // last and cannot be overridden.
  for (const auto& [name, value] : env) result.insert(name, value);
  result.insert(QStringLiteral("HALVEX_PROJECT_ROOT"), projectRoot);
  return result;
}

// The names come in discovery order, as tools_ keeps them.
QStringList McpTools::toolNames() const {
  QStringList names;
  for (const auto& [name, tool] : tools_) names.append(name);
  return names;
}

QCoro::Task<> McpTools::connect(std::optional<Json> servers, QString projectRoot) {
  // No preference means no MCP tools. An empty array likewise connects nothing.
  if (!servers) co_return;
  if (!servers->is_array() || servers->size() > size_t(kMaximumMcpServers))
    throw LocalFailure(QStringLiteral("MCP 服务配置格式无效，最多支持 16 个服务"));

  // Every entry is checked before any server is started.
  std::vector<Json> entries;
  QStringList collected;
  for (const Json& entry : *servers) {
    // Entries that are not objects, and disabled entries, are skipped without an error.
    if (!entry.is_object() || !isMcpEntryEnabled(entry)) continue;
    const QString id = jsonTextOrEmpty(entry, "id");
    const bool hasName = entry.contains("name") && entry["name"].is_string() && !jsonTextOrEmpty(entry, "name").trimmed().isEmpty();
    if (!isMcpServerId(id) || !hasName) throw LocalFailure(QStringLiteral("MCP 服务需要唯一的短 ID 和显示名称"));
    // An id that an earlier connect call already connected also counts as a duplicate.
    if (collected.contains(id) || connections_.count(id))
      throw LocalFailure(QStringLiteral("MCP 服务 ID 重复：") + id);
    collected.append(id);
    entries.push_back(entry);
  }

  // The QPointer lets each await detect that this object was destroyed in the meantime.
  QPointer<McpTools> self(this);
  // With 10 entries and groups of 4, the groups are 0-3, 4-7 and 8-9. Each group is awaited to its
  // end before the next one starts.
  for (size_t first = 0; first < entries.size(); first += kConnectGroupSize) {
    const size_t end = std::min(entries.size(), first + kConnectGroupSize);
    std::vector<QCoro::Task<>> group;
    for (size_t index = first; index < end; ++index) group.push_back(connectServer(entries[index], projectRoot));
    std::exception_ptr firstFailure;
    // Every task of a group is awaited even after a failure, so no server of the group is left
    // mid-connect. Only the first failure is rethrown, and later groups never start.
    for (auto& task : group) {
      try {
        co_await std::move(task);
      } catch (...) {
        if (!firstFailure) firstFailure = std::current_exception();
      }
    }
    if (!self) throw LocalFailure(QStringLiteral("MCP 工具连接已失效"));
    if (firstFailure) std::rethrow_exception(firstFailure);
  }
  // Checked again after all groups, because connectServer only stops paging past the limit and
  // does not refuse.
  if (tools_.size() > size_t(kMaximumTools)) throw LocalFailure(QStringLiteral("已发现的 MCP 工具超过 64 个"));
}

std::unique_ptr<mcp::McpTransport> McpTools::transportFor(const Json& entry, const QString& projectRoot) const {
  const QString transport = jsonTextOrEmpty(entry, "transport");
  // A stdio server starts with the filtered environment from serverEnvironment, not with the
  // application's own.
  if (transport == QStringLiteral("stdio")) {
    McpStdioServer server = readMcpStdioServer(entry);
    mcp::StdioServer start{server.command, server.args,
                           serverEnvironment(QProcessEnvironment::systemEnvironment(), server.env, projectRoot),
                           server.cwd};
    return std::make_unique<mcp::StdioTransport>(std::move(start));
  }
  if (transport == QStringLiteral("http")) {
    McpHttpServer server = readMcpHttpServer(entry);
    return std::make_unique<mcp::HttpTransport>(mcp::HttpServer{server.url, server.headers});
  }
  // A missing transport value, or any other value, is refused.
  throw LocalFailure(QStringLiteral("MCP 传输类型必须是 stdio 或 http"));
}

QCoro::Task<> McpTools::connectServer(Json entry, QString projectRoot) {
  const QString id = jsonTextOrEmpty(entry, "id");
  const QString name = jsonTextOrEmpty(entry, "name");
  QPointer<McpTools> self(this);
  std::exception_ptr failure;
  mcp::McpClient* client = nullptr;
  try {
    // The client is stored in connections_ before it connects, so close can reach it while connect
    // is pending. The raw pointer is kept for the identity check after a failure.
    auto owned = std::make_unique<mcp::McpClient>(
        mcp::ClientIdentity{QStringLiteral("quendaris-client"), QStringLiteral("1.0.0")}, transportFor(entry, projectRoot));
    client = owned.get();
    connections_[id] = std::move(owned);
    co_await client->connect(timeouts_.connect);
    // Returns without touching any member when this object was destroyed during the await.
    if (!self) co_return;

    std::optional<Json> cursor;
    int pages = 0;
    int listed = 0;
    do {
      // The count is checked before each request, so at most kMaximumToolPages requests are made.
      if (++pages > kMaximumToolPages) throw mcp::McpError(QStringLiteral("tools/list kept handing out cursors"));
      mcp::ToolPage page = co_await client->listTools(cursor, timeouts_.listPage);
      if (!self) co_return;
      for (auto& tool : page.tools) {
        ++listed;
        const QString exposed = exposedName(id, tool.name);
        // Tools whose name cannot form a valid exposed name are left out without failing.
        if (exposed.isEmpty()) continue;
        // A name already taken, by this server or by an earlier one, fails this whole server.
        const bool taken = std::any_of(tools_.begin(), tools_.end(), [&](const auto& known) { return known.first == exposed; });
        if (taken) throw LocalFailure(QStringLiteral("MCP 工具名称重复：") + exposed);
        // Named here, with its server, instead of failing every step request without a hint.
        if (QString::fromStdString(definitionOf(exposed, tool).dump()).size() > kMaximumDefinitionChars)
          throw LocalFailure(QStringLiteral("MCP 工具描述过大：") + exposed);
        tools_.emplace_back(exposed, Tool{id, name, std::move(tool)});
      }
      cursor = page.nextCursor;
      // Past the limit the run fails anyway; further pages would only be held in memory.
      if (tools_.size() > size_t(kMaximumTools) || listed > 1000 * kMaximumTools) break;
    } while (cursor);
  } catch (...) {
    failure = std::current_exception();
  }
  // Nothing is cleaned up here on success, or when this object is gone.
  if (!failure || !self) co_return;

  // The failed server leaves nothing behind: its client is closed and its tools are gone.
  auto connection = connections_.find(id);
  std::unique_ptr<mcp::McpClient> closing;
  // The entry is taken only if it still holds this call's client; close may already have removed
  // it.
  if (connection != connections_.end() && connection->second.get() == client) {
    closing = std::move(connection->second);
    connections_.erase(connection);
  }
  // Every tool of this server is dropped, including those recorded before the failing page.
  std::erase_if(tools_, [&](const auto& known) { return known.second.serverId == id; });
  if (closing) co_await closing->close();
  throw LocalFailure(QStringLiteral("MCP 服务「") + name + QStringLiteral("」连接或读取工具失败：") +
                     failureMessage(failure));
}

// Builds one entry of the definitions list: the exposed name, the description (empty when absent)
// and the server's input schema as received.
Json McpTools::definitionOf(const QString& exposed, const mcp::ToolDescriptor& tool) {
  Json definition = Json::object();
  definition["name"] = utf8(exposed);
  definition["description"] = utf8(tool.description.value_or(QString()));
  definition["inputSchema"] = tool.inputSchema;
  return definition;
}

// The size is measured in UTF-16 units of the dumped JSON, the same measure connectServer applied
// when it recorded the tool.
Json McpTools::definitions() const {
  Json list = Json::array();
  for (const auto& [exposed, tool] : tools_) {
    Json definition = definitionOf(exposed, tool.tool);
    if (QString::fromStdString(definition.dump()).size() > kMaximumDefinitionChars)
      throw LocalFailure(QStringLiteral("MCP 工具描述过大：") + exposed);
    list.push_back(std::move(definition));
  }
  return list;
}

std::optional<QString> McpTools::detail(const QString& name, const Json& arguments) const {
  for (const auto& [exposed, tool] : tools_) {
    if (exposed != name) continue;
    // Gives the server's display name and the tool's own name on one line, then the arguments as
    // JSON indented by two spaces.
    return tool.serverName + QStringLiteral(" · ") + tool.tool.name + QLatin1Char('\n') +
           QString::fromStdString(arguments.dump(2));
  }
  return std::nullopt;
}

QCoro::Task<QString> McpTools::execute(QString name, Json arguments) {
  const auto found = std::find_if(tools_.begin(), tools_.end(), [&](const auto& known) { return known.first == name; });
  if (found == tools_.end()) throw LocalFailure(QStringLiteral("MCP 工具连接已失效"));
  // A copy, so the descriptor stays usable even if close clears tools_ while the call is pending.
  const Tool tool = found->second;
  const auto connection = connections_.find(tool.serverId);
  if (connection == connections_.end() || !connection->second->isConnected())
    throw LocalFailure(QStringLiteral("MCP 工具连接已失效"));

  // The client may go away during the call (the run closes it); the call then fails cleanly.
  QPointer<mcp::McpClient> client = connection->second.get();
  // The server receives the tool's own name, not the exposed one.
  const mcp::CallToolResult result = co_await client->callTool(tool.tool.name, Json(arguments), timeouts_.call);

  QStringList lines;
  for (const Json& item : result.content) {
    if (auto line = contentLine(item)) lines.append(*line);
  }
  const QString joined = lines.join(QLatin1Char('\n'));
  const QString head = result.isError ? QStringLiteral("MCP 工具返回错误") : QStringLiteral("MCP 工具已完成");
  // Only the joined text is cut to kMaximumResultChars; the head line comes on top of that.
  co_return head + QLatin1Char('\n') + (joined.isEmpty() ? QStringLiteral("（无文本输出）") : cutText(joined, kMaximumResultChars));
}

QCoro::Task<> McpTools::close() {
  // The members are emptied first, so execute fails at once and a pending connectServer finds no
  // entry of its own while the clients close one after another.
  auto connections = std::exchange(connections_, {});
  tools_.clear();
  for (auto& [id, client] : connections) co_await client->close();
}

}  // namespace halvex::tasks
