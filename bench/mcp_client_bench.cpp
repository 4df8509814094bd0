// 1,000 sequential tools/call round trips to server-everything's echo, over stdio and over
// streamable HTTP. The CPU time is this process's (the server runs in another), so it is the
// client's own cost per call: framing, JSON, the transport and the event loop.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "tests/core/mcp/mcp_test_servers.h"
#include "qt_bench_main.h"

namespace {

using namespace std::chrono_literals;
using namespace halvex;
using namespace halvex::testing;

void callEcho(benchmark::State& state, mcp::McpClient& client) {
  const Json arguments = {{"message", "benchmark message of an ordinary length"}};
  for (auto _ : state) {
    auto result = runTask(client.callTool(QStringLiteral("echo"), arguments, 10s));
    benchmark::DoNotOptimize(result);
  }
}

void EchoOverStdio(benchmark::State& state) {
  auto client = clientOf(std::make_unique<mcp::StdioTransport>(everythingStdioServer()));
  runTask(client->connect(15s));
  callEcho(state, *client);
  runTask(client->close());
}

void EchoOverStreamableHttp(benchmark::State& state) {
  EverythingHttpServer server;
  auto client = clientOf(std::make_unique<mcp::HttpTransport>(mcp::HttpServer{server.url(), {}}));
  runTask(client->connect(15s));
  callEcho(state, *client);
  runTask(client->close());
}

BENCHMARK(EchoOverStdio)->Iterations(1000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EchoOverStreamableHttp)->Iterations(1000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvex::bench::runQtBenchmarks<QCoreApplication>(argc, argv);
}
