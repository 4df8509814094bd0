// The client program the MCP conformance suite drives: it connects to the address given last on
// its command line, lists the tools, calls what the scenario (MCP_CONFORMANCE_SCENARIO) asks for
// and exits 0 when every step succeeded.

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "app/core/mcp/mcp_client.h"
#include "app/core/mcp/mcp_http_transport.h"

namespace {

using namespace std::chrono_literals;
using halvex::Json;

// Connects with a 15 s limit, gathers every tool page, then calls each tool in list order and
// prints its content to stderr. Only `add_numbers` gets arguments (a=2, b=3); every other tool
// gets an empty object. The first `McpError` from any step stops the run and returns 1, with the
// message labelled by the scenario name, which serves only as that label. Reaching `close()`
// without an error returns 0.
QCoro::Task<int> run(QUrl url, QString scenario) {
  halvex::mcp::McpClient client({QStringLiteral("quendaris-client"), QStringLiteral("1.0.0")},
                                std::make_unique<halvex::mcp::HttpTransport>(halvex::mcp::HttpServer{url, {}}));
  try {
    co_await client.connect(15s);
    std::vector<halvex::mcp::ToolDescriptor> tools;
    std::optional<Json> cursor;
    // The first request goes out with no cursor, and the loop goes on while the server returns a
    // `nextCursor`. Tools from all pages build up in one list before any call is made.
    do {
      auto page = co_await client.listTools(cursor, 20s);
      for (auto& tool : page.tools) tools.push_back(std::move(tool));
      cursor = page.nextCursor;
    } while (cursor);
    for (const auto& tool : tools) {
      Json arguments = Json::object();
      if (tool.name == QStringLiteral("add_numbers")) arguments = {{"a", 2}, {"b", 3}};
      const auto result = co_await client.callTool(tool.name, arguments, 30s);
      std::fprintf(stderr, "%s: %s\n", qPrintable(tool.name), result.content.dump().c_str());
    }
    co_await client.close();
  } catch (const halvex::mcp::McpError& error) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(scenario), qPrintable(error.message()));
    co_return 1;
  }
  co_return 0;
}

}  // namespace

// Fewer than one argument exits with 2. Otherwise the last argument is the server URL, so options
// placed before it are ignored. `code` starts at 1, so the process reports failure unless the
// coroutine finishes and stores its result.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() < 2) {
    std::fprintf(stderr, "usage: %s SERVER-URL\n", argv[0]);
    return 2;
  }
  int code = 1;
  QTimer::singleShot(0, [&] {
    // The URL and scenario are passed by value so they live in the coroutine frame after the timer
    // lambda returns. `exitCode` refers to main's `code`, which outlives `exec()`. The zero-delay
    // timer starts the coroutine only once the event loop runs, and `quit()` ends that loop once
    // the result is stored.
    [](QUrl url, QString scenario, int& exitCode) -> QCoro::Task<> {
      exitCode = co_await run(std::move(url), std::move(scenario));
      QCoreApplication::quit();
    }(QUrl(arguments.last()), qEnvironmentVariable("MCP_CONFORMANCE_SCENARIO"), code);
  });
  application.exec();
  return code;
}
