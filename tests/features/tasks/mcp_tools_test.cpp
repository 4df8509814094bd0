/*
 * Tests the bridge between configured MCP servers and the task tools. It covers how exposed tool
 * names, server display names and child environments are derived, and how configuration entries
 * and HTTP addresses and headers are checked. It also drives scripted servers through connect,
 * listing, description, execution and close. The helpers turn a LocalFailure into its message, so
 * each case compares plain text. The scripted and reference cases each use a fresh McpTools and
 * end with close. After close, toolNames is empty and execute reports a lost connection.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/core/api/local_failure.h"
#include "app/core/api/mcp_server_config.h"
#include "app/features/tasks/mcp_tools.h"
#include "tests/core/mcp/mcp_test_servers.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;
using tasks::McpTools;

// Builds an enabled stdio entry that runs the test interpreter on the scripted server script in
// the given mode. Its name is "服务 " plus the id, which is why failures below quote 「服务 big」 and
// the like.
Json scripted(const char* id, const char* mode, Json extra = Json::object()) {
  Json entry = {{"id", id}, {"name", std::string("服务 ") + id}, {"transport", "stdio"}, {"command", HALVEX_TEST_PYTHON},
                {"args", {scriptedServerScript().toStdString(), mode}}};
  // Keys in extra replace the defaults outright, so the log-start test swaps in a longer args
  // array this way.
  for (const auto& [key, value] : extra.items()) entry[key] = value;
  return entry;
}

// The message connect fails with, or "" when it succeeds.
QString connectFailure(McpTools& tools, const Json& servers, const QString& root = QStringLiteral("/tmp")) {
  // Only LocalFailure is caught here; any other exception escapes and fails the test instead of
  // becoming a message.
  try {
    runTask(tools.connect(servers, root));
    return {};
  } catch (const LocalFailure& failure) {
    return failure.message();
  }
}

// Also catches std::exception, so a server dying mid-call still yields comparable text rather than
// aborting the test.
QString executeText(McpTools& tools, const QString& name, Json arguments) {
  try {
    return runTask(tools.execute(name, std::move(arguments)));
  } catch (const LocalFailure& failure) {
    return failure.message();
  } catch (const std::exception& failure) {
    return QString::fromUtf8(failure.what());
  }
}

// "search files" becomes search_files, and each of the two characters of 读取 becomes '_', giving
// "__" before ".v2". An empty tool name yields an empty QString, and a 40-character name passes
// unchanged.
TEST(McpToolsNames, ExposedName_FollowsTheCharacterAndLengthRule) {
  EXPECT_EQ(McpTools::exposedName("fs", "search files"), QStringLiteral("mcp__fs__search_files"));
  EXPECT_EQ(McpTools::exposedName("a-1", "读取.v2"), QStringLiteral("mcp__a-1__"
                                                                   "__.v2"));
  EXPECT_EQ(McpTools::exposedName("fs", ""), QString());
  EXPECT_EQ(McpTools::exposedName("fs", QString(40, QLatin1Char('a'))), "mcp__fs__" + QString(40, QLatin1Char('a')));

  // A 41-character name is cut to 40: the first 31 characters, '_' and eight lowercase hex digits
  // (31 + 1 + 8 = 40).
  const QString longName = QString(31, QLatin1Char('x')) + QStringLiteral("0123456789");  // 41 characters
  const QString exposed = McpTools::exposedName("fs", longName);
  const QString part = exposed.mid(QStringLiteral("mcp__fs__").size());
  EXPECT_EQ(part.size(), 40);
  EXPECT_TRUE(part.startsWith(QString(31, QLatin1Char('x')) + QLatin1Char('_')));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(part.right(8)).hasMatch());
  // Differs from longName only in its last character, yet gets another suffix of the same length,
  // so shortening keeps the two apart.
  const QString sibling = McpTools::exposedName("fs", QString(31, QLatin1Char('x')) + QStringLiteral("0123456780"));
  EXPECT_NE(sibling, exposed);
  EXPECT_EQ(sibling.size(), exposed.size());
}

// Only "A" survives: the padded duplicate trims to "A", and the disabled entry, the non-object,
// the blank name, the numeric name and the missing name are all skipped.
TEST(McpToolsNames, DisplayNames_TrimDropRepeatsAndDisabled) {
  const Json servers = Json::parse(R"([{"name":"  A  "},{"name":"A"},{"name":"B","enabled":false},"x",{"name":"   "},
                                        {"name":7},{"id":"c"}])");
  EXPECT_EQ(McpTools::displayNames(servers), QStringList{"A"});
  EXPECT_TRUE(McpTools::displayNames(Json::object()).isEmpty());
  EXPECT_TRUE(McpTools::displayNames(std::nullopt).isEmpty());
  Json many = Json::array();
  for (int n = 0; n < 20; ++n) many.push_back({{"name", "s" + std::to_string(n)}});
  // Twenty valid names are capped at 16.
  EXPECT_EQ(McpTools::displayNames(many).size(), 16);
  // A 101-character name is dropped rather than shortened.
  EXPECT_TRUE(McpTools::displayNames(Json::array({{{"name", std::string(101, 'n')}}})).isEmpty());
}

// Secret-looking names are dropped whatever their case (token, key, password, oauth, credentials).
// PATH, HOME and the display and session variables pass through. The entry's own env overrides
// inherited values, and HALVEX_PROJECT_ROOT comes from the root argument.
TEST(McpToolsEnvironment, SecretsStayBehindDesktopVariablesAndPathGoThrough) {
  QProcessEnvironment own;
  for (const char* name : {"PATH", "SERVICE_TOKEN", "my_api_key", "DB_PASSWORD", "OAUTH_X", "AWS_CREDENTIALS", "HOME",
                           "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
    own.insert(QString::fromLatin1(name), QStringLiteral("v"));
  own.insert(QStringLiteral("LANG"), QStringLiteral("C"));
  const auto result = McpTools::serverEnvironment(own, {{"LANG", "zh_CN.UTF-8"}, {"API_KEY", "given"}}, "/work/p");
  for (const char* kept : {"PATH", "HOME", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                           "XDG_RUNTIME_DIR"})
    EXPECT_TRUE(result.contains(QString::fromLatin1(kept))) << kept;
  for (const char* dropped : {"SERVICE_TOKEN", "my_api_key", "DB_PASSWORD", "OAUTH_X", "AWS_CREDENTIALS"})
    EXPECT_FALSE(result.contains(QString::fromLatin1(dropped))) << dropped;
  EXPECT_EQ(result.value("LANG"), QStringLiteral("zh_CN.UTF-8"));
  EXPECT_EQ(result.value("API_KEY"), QStringLiteral("given"));  // what the entry sets is the user's choice
  EXPECT_EQ(result.value("HALVEX_PROJECT_ROOT"), QStringLiteral("/work/p"));
}

// Each message is matched as a prefix, so text the process adds after it does not matter.
TEST(McpToolsConfiguration, EntryChecks_FailWithTheirMessages) {
  struct Case {
    const char* servers;
    const char* message;
  };
  const Case cases[] = {
      {R"({"id":"a"})", "MCP 服务配置格式无效，最多支持 16 个服务"},
      {R"([{"id":"A","name":"n","transport":"stdio","command":"x"}])", "MCP 服务需要唯一的短 ID 和显示名称"},
      {R"([{"id":"abcdefghijklm","name":"n","transport":"stdio","command":"x"}])", "MCP 服务需要唯一的短 ID 和显示名称"},
      {R"([{"id":"a","name":"  ","transport":"stdio","command":"x"}])", "MCP 服务需要唯一的短 ID 和显示名称"},
      {R"([{"id":"a","name":"n","command":"x"},{"id":"a","name":"m"}])", "MCP 服务 ID 重复：a"},
      {R"([{"id":"a","name":"n","transport":"ws"}])", "MCP 服务「n」连接或读取工具失败：MCP 传输类型必须是 stdio 或 http"},
      {R"([{"id":"a","name":"n","transport":"stdio","command":"  "}])", "MCP 服务「n」连接或读取工具失败：stdio 服务缺少 command"},
      {R"([{"id":"a","name":"n","transport":"stdio","command":"x","args":[1]}])", "MCP 服务「n」连接或读取工具失败：stdio 服务 args/env 格式无效"},
      {R"([{"id":"a","name":"n","transport":"stdio","command":"x","env":{"A":1}}])", "MCP 服务「n」连接或读取工具失败：stdio 服务 args/env 格式无效"},
      {R"([{"id":"a","name":"n","transport":"http","url":"http://192.168.1.2/mcp"}])",
       "MCP 服务「n」连接或读取工具失败：MCP HTTP 地址必须使用 HTTPS，或仅用于本机回环的 HTTP"},
      {R"([{"id":"a","name":"n","transport":"http"}])", "MCP 服务「n」连接或读取工具失败：HTTP 服务地址无效或过长"},
      {R"([{"id":"a","name":"n","transport":"http","url":"https://x.example","headers":{"Host":"y"}}])",
       "MCP 服务「n」连接或读取工具失败：HTTP 服务 headers 格式无效"},
      {R"([{"id":"a","name":"n","transport":"stdio","command":"/no/such/program"}])", "MCP 服务「n」连接或读取工具失败：could not start"},
      // A disabled entry is neither checked nor started.
      {R"([{"id":"BAD!","enabled":false},{"enabled":false,"transport":"ws"}])", ""},
  };
  // Each case gets its own McpTools, so one entry's failure cannot leave connections behind for
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.servers);
    McpTools tools;
    const QString failure = connectFailure(tools, Json::parse(c.servers));
    // An empty message means connect must succeed.
    EXPECT_TRUE(*c.message ? failure.startsWith(QString::fromUtf8(c.message)) : failure.isEmpty()) << failure.toStdString();
  }
  // Seventeen disabled entries still exceed the limit, so the count of 16 includes entries that
  // are never started. A null configuration gets the same message.
  Json seventeen = Json::array();
  for (int n = 0; n < 17; ++n) seventeen.push_back({{"enabled", false}});
  McpTools tools;
  EXPECT_EQ(connectFailure(tools, seventeen), QStringLiteral("MCP 服务配置格式无效，最多支持 16 个服务"));
  EXPECT_EQ(connectFailure(tools, nullptr), QStringLiteral("MCP 服务配置格式无效，最多支持 16 个服务"));
}

TEST(McpToolsConfiguration, HttpAddressesAndHeaders_AcceptOnlyTheSafeForms) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://mcp.example.com/x", true},      {"https://10.0.0.1:8443/mcp", true},
      {"http://localhost:3000/mcp", true},      {"http://LOCALHOST/mcp", true},
      {"http://127.0.0.1:1/a/b", true},         {"http://[::1]:8080/mcp", true},
      {"http://192.168.1.5/mcp", false},        {"http://example.com/mcp", false},
      {"https://user:pw@example.com/mcp", false}, {"https://@example.com/mcp", false},
      {"https://example.com/mcp#part", false},  {"ftp://example.com/mcp", false},
      {"https:/example.com", false},            {"localhost:3000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Json entry = {{"url", c.url}};
    if (c.accepted) {
      EXPECT_NO_THROW(readMcpHttpServer(entry));
    } else {
      EXPECT_THROW(readMcpHttpServer(entry), LocalFailure);
    }
  }
  // The 2040 extra characters plus the prefix put this address past the length limit.
  EXPECT_THROW(readMcpHttpServer({{"url", "https://x.example/" + std::string(2040, 'a')}}), LocalFailure);

  const auto withHeaders = [](Json headers) { return Json{{"url", "https://x.example"}, {"headers", std::move(headers)}}; };
  // Header names may carry '_' and '!'; both headers are kept.
  EXPECT_EQ(readMcpHttpServer(withHeaders({{"Authorization", "Bearer t"}, {"X-Trace_1!", "v"}})).headers.size(), 2);
  Json thirtyThree = Json::object();
  for (int n = 0; n < 33; ++n) thirtyThree["h" + std::to_string(n)] = "v";
  // Refused: Content-Length, Host in any case, CR or LF in a value, a 4097-character value, a
  // space in a name, a non-string value, 33 headers and a non-object.
  for (const Json& bad : {Json{{"Content-Length", "1"}}, Json{{"HOST", "a"}}, Json{{"X", "a\nb"}}, Json{{"X", "a\rb"}},
                          Json{{"X", std::string(4097, 'v')}}, Json{{"Bad Name", "v"}}, Json{{"X", 1}}, thirtyThree,
                          Json::array()}) {
    EXPECT_THROW(readMcpHttpServer(withHeaders(bad)), LocalFailure) << bad.dump();
  }
  // 4096 characters is still accepted, so the value limit is inclusive at 4096.
  EXPECT_NO_THROW(readMcpHttpServer(withHeaders({{"X", std::string(4096, 'v')}})));
}

TEST(McpToolsScriptedServer, ConnectedTools_AreOfferedDescribedAndCalled) {
  // Set in the test's own environment so that the env tool can show it never reaches the server.
  qputenv("SERVICE_TOKEN", "s3cret");
  QTemporaryDir root;
  McpTools tools;
  ASSERT_EQ(connectFailure(tools, Json::array({scripted("fs", "normal", {{"env", {{"EXTRA", "1"}}}, {"cwd", root.path().toStdString()}})}),
                           root.path()), QString());
  // Both pages of the listing, in discovery order.
  EXPECT_EQ(tools.toolNames(), (QStringList{"mcp__fs__echo", "mcp__fs__search_files", "mcp__fs__env", "mcp__fs__cwd"}));
  // Each definition carries the exposed name, the server's description and its input schema.
  const Json definitions = tools.definitions();
  ASSERT_EQ(definitions.size(), 4u);
  EXPECT_EQ(definitions[1].dump(),
            R"({"name":"mcp__fs__search_files","description":"a scripted tool","inputSchema":{"type":"object"}})");

  // The detail line is the display name, " · " and the original tool name, then the arguments
  // pretty-printed with a two-space indent. A name that is not an MCP tool gives nullopt.
  EXPECT_EQ(tools.detail("mcp__fs__search_files", {{"q", "文"}}), QStringLiteral("服务 fs · search files\n{\n  \"q\": \"文\"\n}"));
  EXPECT_EQ(tools.detail("read_file", Json::object()), std::nullopt);

  // A successful call yields the completion heading, a newline, then the tool's text.
  EXPECT_EQ(executeText(tools, "mcp__fs__echo", {{"q", 1}}), QStringLiteral("MCP 工具已完成\n{\"q\": 1}"));
  const QString environment = executeText(tools, "mcp__fs__env", Json::object());
  EXPECT_FALSE(environment.contains(QStringLiteral("s3cret")));
  EXPECT_TRUE(environment.contains(QStringLiteral("\"EXTRA\": \"1\"")));
  EXPECT_TRUE(environment.contains(QStringLiteral("\"HALVEX_PROJECT_ROOT\": \"") + root.path()));
  EXPECT_TRUE(environment.contains(QStringLiteral("\"PATH\"")));
  EXPECT_EQ(executeText(tools, "mcp__fs__cwd", Json::object()), QStringLiteral("MCP 工具已完成\n") + root.path());

  // A result is cut to its first 15000 characters.
  const QString longResult = executeText(tools, "mcp__fs__echo", {{"t", std::string(20000, 'z')}});
  // 20000 characters of output come back as the heading plus exactly 15000.
  EXPECT_EQ(longResult.size(), QStringLiteral("MCP 工具已完成\n").size() + 15000);

  // After close, the tool list is empty and a call reports the lost connection instead of
  // restarting the server.
  runTask(tools.close());
  EXPECT_TRUE(tools.toolNames().isEmpty());
  EXPECT_EQ(executeText(tools, "mcp__fs__echo", Json::object()), QStringLiteral("MCP 工具连接已失效"));
  qunsetenv("SERVICE_TOKEN");
}

// The rich-content result is flagged as an error, so it gets the error heading. Its image,
// resource link and embedded resource each become a tagged line. The no-content server yields a
// placeholder line under the success heading.
TEST(McpToolsScriptedServer, ResultForms_BecomeLinesUnderTheirHeading) {
  McpTools tools;
  ASSERT_EQ(connectFailure(tools, Json::array({scripted("r", "rich-content"), scripted("e", "no-content")})), QString());
  EXPECT_EQ(executeText(tools, "mcp__r__echo", Json::object()),
            QStringLiteral("MCP 工具返回错误\nfirst\n[图片 image/png]\n[资源] notes: file:///notes.txt\n"
                           "[嵌入资源] {\"uri\":\"mem://a\",\"text\":\"inline\"}"));
  EXPECT_EQ(executeText(tools, "mcp__e__echo", Json::object()), QStringLiteral("MCP 工具已完成\n（无文本输出）"));
  runTask(tools.close());
}

// The first call fails with the process's exit message. The second only reports the lost
// connection, so a dead server is not started again.
TEST(McpToolsScriptedServer, ServerThatExitsMidCall_FailsTheStepThenReportsTheLostConnection) {
  McpTools tools;
  ASSERT_EQ(connectFailure(tools, Json::array({scripted("x", "exit-mid-call")})), QString());
  EXPECT_TRUE(executeText(tools, "mcp__x__echo", Json::object()).contains(QStringLiteral("exited with code 3")));
  EXPECT_EQ(executeText(tools, "mcp__x__echo", Json::object()), QStringLiteral("MCP 工具连接已失效"));
  runTask(tools.close());
}

// The 64-tool limit counts across all servers: the second case passes it only because the normal
// server's tools are added to many-tools.
TEST(McpToolsScriptedServer, ListingLimits_FailTheConnect) {
  struct Case {
    std::vector<Json> servers;
    const char* message;
  };
  const Case cases[] = {
      {{scripted("m", "many-tools")}, "已发现的 MCP 工具超过 64 个"},
      {{scripted("a", "normal"), scripted("b", "many-tools")}, "已发现的 MCP 工具超过 64 个"},
      // Named with its server at connect time instead of failing each step request.
      {{scripted("big", "long-description")}, "MCP 服务「服务 big」连接或读取工具失败：MCP 工具描述过大：mcp__big__huge"},
      {{scripted("d", "dup-names")}, "MCP 服务「服务 d」连接或读取工具失败：MCP 工具名称重复：mcp__d__a_b"},
      {{scripted("s", "slow-initialize")}, "MCP 服务「服务 s」连接或读取工具失败：initialize got no answer"},
      {{scripted("b", "broken-line")}, "MCP 服务「服务 b」连接或读取工具失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    McpTools tools;
    // Long enough for python to start on a loaded machine; the slow server sleeps far longer.
    tools.setTimeouts({std::chrono::seconds(6), std::chrono::seconds(6), std::chrono::seconds(6)});
    const QString failure = connectFailure(tools, Json(c.servers));
    EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.message))) << failure.toStdString();
    runTask(tools.close());
  }
}

// Each log-start server appends a start line and an end line to one shared log, so five servers
// give ten lines.
TEST(McpToolsScriptedServer, FiveServers_ConnectAsAGroupOfFourThenOne) {
  QTemporaryDir folder;
  const QString log = folder.filePath("starts.log");
  Json servers = Json::array();
  for (const char* id : {"s1", "s2", "s3", "s4", "s5"})
    servers.push_back(scripted(id, "log-start", {{"args", {scriptedServerScript().toStdString(), "log-start",
                                                          log.toStdString(), id}}}));
  McpTools tools;
  ASSERT_EQ(connectFailure(tools, servers), QString());
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 10) << lines.join(',').toStdString();
  // Never more than four initialise at once, and the fifth starts only after the other four ended.
  // Whether all four overlap depends on how fast each interpreter starts, so that is not asserted.
  int running = 0;
  int most = 0;
  for (const QString& line : lines) {
    running += line.startsWith(QStringLiteral("start ")) ? 1 : -1;
    most = std::max(most, running);
  }
  EXPECT_LE(most, McpTools::kConnectGroupSize) << lines.join(',').toStdString();
  // The fifth start at index 8 means the four earlier servers' eight lines all came first.
  EXPECT_EQ(lines[8], QStringLiteral("start s5")) << lines.join(',').toStdString();
  // Twenty tools: four from each of the five servers.
  EXPECT_EQ(tools.toolNames().size(), 20);
  runTask(tools.close());
}

// Runs the filesystem reference server under node with only the temporary root allowed. A file
// inside is read verbatim, while one in another folder yields the error heading without its
// contents.
TEST(McpToolsReferenceServer, FilesystemServer_ReadsInsideTheProjectAndRefusesOutside) {
  HALVEX_REQUIRE_MCP_SERVERS();
  QTemporaryDir root;
  QTemporaryDir outside;
  QFile inside(root.filePath("notes.txt"));
  ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
  inside.write("项目笔记");
  inside.close();
  QFile other(outside.filePath("secret.txt"));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("outside");
  other.close();

  McpTools tools;
  const Json entry = {{"id", "files"}, {"name", "文件服务"}, {"transport", "stdio"}, {"command", "node"},
                      {"args", {filesystemServerScript().toStdString(), root.path().toStdString()}}};
  ASSERT_EQ(connectFailure(tools, Json::array({entry}), root.path()), QString());
  ASSERT_TRUE(tools.toolNames().contains(QStringLiteral("mcp__files__read_text_file"))) << tools.toolNames().join(',').toStdString();
  EXPECT_EQ(executeText(tools, "mcp__files__read_text_file", {{"path", inside.fileName().toStdString()}}),
            QStringLiteral("MCP 工具已完成\n项目笔记"));
  const QString refused = executeText(tools, "mcp__files__read_text_file", {{"path", other.fileName().toStdString()}});
  EXPECT_TRUE(refused.startsWith(QStringLiteral("MCP 工具返回错误\n"))) << refused.toStdString();
  EXPECT_FALSE(refused.contains(QStringLiteral("outside\n")));
  runTask(tools.close());
}

}  // namespace
}  // namespace halvex::testing
