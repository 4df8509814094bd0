/*
 * Exercises TestService over real loopback HTTP. Ordinary requests go through httplib clients; a
 * bare socket (`exchange`) is used where the exact bytes, a dropped connection or a request
 * httplib would not send is what matters. Each test builds its own service, scripts it with `on()`
 * or `loadScenario`, sends requests, then checks both the answers and what the service recorded.
 * The helpers below only build requests and take apart raw responses; all service state lives in
 * the TestService instance and ends with it.
 */
#include "tests/service/test_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace halvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A client bound to the service's loopback port. The 10-second read timeout makes a stalled answer
// come back as a failed result instead of blocking the test for httplib's default wait.
httplib::Client clientFor(const TestService& service) {
  httplib::Client client("127.0.0.1", service.port());
  client.set_read_timeout(10, 0);
  return client;
}

// What came back on a bare socket: every byte, and whether the peer closed the connection.
struct RawExchange {
  // Everything read from the socket, status line and headers included, so tests can check framing
  // byte for byte.
  std::string bytes;
  // True only when recv reported end of stream or an error before the deadline; false means the
  // deadline passed with the connection still open.
  bool isClosedByPeer = false;
};

// Connects a plain TCP socket, sends REQUEST in a single send, then reads until the peer closes or
// TIMEOUT runs out, so a response the server never ends still returns what arrived. MSG_NOSIGNAL
// turns a write to a closed peer into an error return instead of a SIGPIPE that would end the test
// process. When the connection fails, a test failure is added and an empty result is returned.
RawExchange exchange(int port, const std::string& request, std::chrono::milliseconds timeout = 5s) {
  RawExchange result;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    ADD_FAILURE() << "cannot connect to the test service";
    return result;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // One deadline for the whole exchange, so many small reads cannot stretch the wait past TIMEOUT.
  const auto deadline = Clock::now() + timeout;
  char buffer[4096];
  while (Clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Waits at most the time left, but never less than 1 ms, since a 0 would make poll return at
    // once and spin. A poll timeout or error only loops back to the deadline check.
    if (::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 1))) <= 0) continue;
    const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative value a reset or error; both count as the peer
    // ending the connection.
    if (received <= 0) {
      result.isClosedByPeer = true;
      break;
    }
    // Appends exactly the received count, because bodies may hold NUL and other binary bytes.
    result.bytes.append(buffer, static_cast<size_t>(received));
  }
  ::close(fd);
  return result;
}

// The raw body after the first blank line. It is empty when no header block ended, as after a drop
// that sent nothing. A chunked body keeps its frames, which is why tests compare it with
// chunkFrame output.
std::string bodyOf(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// One HTTP/1.1 chunk frame: the size in lowercase hex, CRLF, the payload, CRLF. "da" gives
// "2\r\nda\r\n", and a 26-byte payload gives a size line of "1a". The closing "0\r\n\r\n" is not
// added here.
std::string chunkFrame(const std::string& payload) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", payload.size());
  return std::string(size) + "\r\n" + payload + "\r\n";
}

// A single scripted route is checked end to end: the answer as sent, and the request recorded as
// the client sent it.
TEST(TestService, ScriptedAnswer_IsSentAndTheRequestIsRecordedAsSent) {
  TestService service;
  // The route is scripted with the lowercase "post", yet it answers the client's POST, and the
  // request is recorded as "POST".
  service.on("post", "/api/v1/things").status(201).header("X-Trace", "t-1").data({{"id", 7}});
  auto client = clientFor(service);
  client.set_url_encode(false);  // send the target exactly as written here

  // The percent sign in a header value and the compression offer check that header values are
  // stored raw and that the offer does not make the service compress its answer.
  const httplib::Headers headers = {
      {"X-Custom", "a%41b"}, {"Accept-Encoding", "gzip, br"}, {"Authorization", "Bearer tok"}};
  // The target mixes %20, a plus sign and a flag without a value, so the decoded query and the raw
  // target can be compared.
  auto result = client.Post("/api/v1/things?limit=10&q=a%20b+c&flag", headers,
                            R"({"name":"名字"})", "application/json");

  ASSERT_TRUE(result) << static_cast<int>(result.error());
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, R"({"data":{"id":7}})");
  EXPECT_EQ(result->get_header_value("X-Trace"), "t-1");
  // `data()` defaults the type to application/json when no header overrides it.
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  EXPECT_FALSE(result->has_header("Content-Encoding")) << "answers must never be compressed";

  const auto recorded = service.waitForRequest("/api/v1/things", 1s);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->method, "POST");
  EXPECT_EQ(recorded->path, "/api/v1/things");
  // The target is kept exactly as sent while `query()` decodes: both %20 and + become spaces in
  // "q".
  EXPECT_EQ(recorded->target, "/api/v1/things?limit=10&q=a%20b+c&flag");
  EXPECT_EQ(recorded->header("X-CUSTOM"), "a%41b") << "header values are kept as sent";
  EXPECT_EQ(recorded->header("accept-encoding"), "gzip, br");
  EXPECT_EQ(recorded->header("Authorization"), "Bearer tok");
  EXPECT_EQ(recorded->headers.count("x-custom"), 1u);
  // Only the headers on the wire are recorded, not server-side pseudo headers such as the peer
  // address that httplib adds.
  EXPECT_EQ(recorded->headers.count("remote_addr"), 0u);
  EXPECT_EQ(recorded->query("limit"), "10");
  EXPECT_EQ(recorded->query("q"), "a b c");
  // A key without "=" gives an empty text, while a key that is absent gives nullopt.
  EXPECT_EQ(recorded->query("flag"), "");
  EXPECT_EQ(recorded->query("missing"), std::nullopt);
  EXPECT_EQ(recorded->body, R"({"name":"名字"})");
  EXPECT_EQ(recorded->json()["name"], "名字");
  // `requests(method, path)` filters on both, so the same path under GET yields nothing.
  EXPECT_EQ(service.requests("POST", "/api/v1/things").size(), 1u);
  EXPECT_TRUE(service.requests("GET", "/api/v1/things").empty());
}

// waitForRequest has to return nullopt on an empty record, block until a late request arrives, and
// forget requests that clearRequests removed.
TEST(TestService, WaitForRequest_WakesWhenTheRequestArrivesAndTimesOutOtherwise) {
  TestService service;
  service.on("GET", "/late").data(true);

  EXPECT_EQ(service.waitForRequest("/late", 50ms), std::nullopt);

  // The request is sent 100 ms later from another thread, so the following wait must actually
  // block and then wake.
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    auto client = clientFor(service);
    client.Get("/late");
  });
  const auto recorded = service.waitForRequest("/late", 5s);
  // Joined before the assertions; the thread holds a reference to the service and must not outlive
  // it.
  late.join();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->method, "GET");

  service.clearRequests();
  EXPECT_TRUE(service.requests().empty());
  // After clearRequests the earlier /late request no longer satisfies a wait.
  EXPECT_EQ(service.waitForRequest("/late", 10ms), std::nullopt);
}

// The first two GETs use up the times(2) route, which then stops matching; later GETs fall through
// to the unlimited route added after it.
TEST(TestService, Times_AnswersInOrderThenFallsThroughToTheNextRoute) {
  TestService service;
  service.on("GET", "/x").times(2).data(1);
  service.on("GET", "/x").data(2);
  service.on("GET", "/once").times(1).data("only");
  auto client = clientFor(service);

  std::vector<std::string> bodies;
  // Four GETs give two answers from the first route and two from the second, as the expected list
  // shows.
  for (int i = 0; i < 4; ++i) bodies.push_back(client.Get("/x")->body);
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"data":1})", R"({"data":1})", R"({"data":2})",
                                              R"({"data":2})"}));

  EXPECT_EQ(client.Get("/once")->status, 200);
  // Once the times(1) route runs out there is no fallback, so the request is unscripted and gets
  // 404.
  EXPECT_EQ(client.Get("/once")->status, 404);
  EXPECT_EQ(client.Post("/x", "", "application/json")->status, 404) << "the method is part of the route";

  service.clearRoutes();
  EXPECT_EQ(client.Get("/x")->status, 404);
  // Five /x GETs are recorded: four answered and one after clearRoutes. Unscripted requests are
  // recorded too, and clearRoutes leaves the record alone. The POST /x is excluded by the method
  // filter.
  EXPECT_EQ(service.requests("GET", "/x").size(), 5u);
}

// Bodies must be stored byte for byte whatever their type: a multipart form, a 20,000-byte
// urlencoded form, and binary with NUL and CRLF.
TEST(TestService, Body_IsRecordedVerbatimWhateverItsContentType) {
  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
  };
  // None of these bodies is parsed: the form stays encoded and the binary bytes keep their
  // embedded NUL.
  const Case cases[] = {
      {"multipart", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\nhello\r\n--XyZ--\r\n"},
      {"large form", "application/x-www-form-urlencoded", "a=" + std::string(20000, 'x')},
      {"binary", "application/octet-stream", std::string("\0\x01\xff\r\n", 5)},
  };
  TestService service;
  service.on("POST", "/upload").data("stored");
  auto client = clientFor(service);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before each case makes index 0 this case's request.
    service.clearRequests();
    auto result = client.Post("/upload", c.body, c.contentType.c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].body, c.body);
    EXPECT_EQ(service.requests()[0].header("Content-Type"), c.contentType);
  }
}

// A POST with neither Content-Length nor chunked encoding has no body, so the service must answer
// without waiting for one. With Connection: close the server ends the exchange itself, well inside
// the 2 s limit.
TEST(TestService, RequestWithoutLength_HasAnEmptyBodyAndIsAnsweredAtOnce) {
  TestService service;
  service.on("POST", "/bare").data("ok");

  const auto raw = exchange(service.port(), "POST /bare HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 2s);

  // rfind with position 0 is a starts-with test on the status line.
  EXPECT_EQ(raw.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw.bytes;
  EXPECT_EQ(bodyOf(raw.bytes), R"({"data":"ok"})");
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].body, "");
  EXPECT_EQ(service.requests()[0].header("content-length"), std::nullopt) << "recorded as sent";
}

// An unscripted request still gets a well-formed JSON 404 and is recorded with its query stripped
// from the path.
TEST(TestService, Unscripted_AnswersNotScripted404AndIsRecorded) {
  TestService service;
  auto client = clientFor(service);

  auto result = client.Delete("/api/v1/nothing?x=1");

  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(Json::parse(result->body), Json::parse(R"({"error":{"code":"NOT_SCRIPTED"}})"));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].method, "DELETE");
  EXPECT_EQ(service.requests()[0].path, "/api/v1/nothing");
}

// Each event must reach the client as its own chunk, at least roughly `pace` after the one before
// it.
TEST(TestService, Events_ArePacedAndArriveAsSeparateChunks) {
  TestService service;
  const std::vector<Json> events = {{{"type", "delta"}, {"content", "你"}},
                                    {{"type", "delta"}, {"content", "好"}},
                                    {{"type", "done"}, {"message", {{"id", "m1"}}}}};
  service.on("GET", "/stream").events(events, 150ms);
  // A Content-Type given with header() must replace the event stream's default, not be added
  // beside it.
  service.on("GET", "/typed").header("Content-Type", "text/event-stream; charset=utf-8").events(events);
  auto client = clientFor(service);

  std::vector<std::pair<Clock::time_point, std::string>> arrivals;
  std::string contentType;
  // This Get takes a response handler and a content receiver; httplib calls the receiver per
  // arriving piece, so the arrivals show how the service split its writes.
  auto result = client.Get(
      "/stream", httplib::Headers{},
      [&](const httplib::Response& response) {
        contentType = response.get_header_value("Content-Type");
        return true;
      },
      [&](const char* data, size_t length) {
        arrivals.emplace_back(Clock::now(), std::string(data, length));
        return true;
      });

  ASSERT_TRUE(result) << static_cast<int>(result.error());
  // Without an explicit header the stream's type is exactly text/event-stream, with no charset.
  EXPECT_EQ(contentType, "text/event-stream");
  EXPECT_EQ(result->get_header_value("Transfer-Encoding"), "chunked");
  ASSERT_EQ(arrivals.size(), 3u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(arrivals[i].second, "data: " + events[i].dump() + "\n\n");
  }
  for (size_t i = 1; i < arrivals.size(); ++i) {
    // Events are paced 150 ms apart, but the check only asks for 100 ms so scheduler jitter cannot
    // fail the test.
    EXPECT_GE(arrivals[i].first - arrivals[i - 1].first, 100ms) << "event " << i << " was not paced";
  }

  auto typed = client.Get("/typed");
  EXPECT_EQ(typed->get_header_value("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(typed->get_header_value_count("Content-Type"), 1u);
  EXPECT_FALSE(typed->has_header("Content-Encoding"));
}

// The chunks split an SSE line across writes and leave a lone CR at a chunk's end, so client
// framing can be tested. The service must send each chunk as one frame, unchanged, then end the
// body.
TEST(TestService, Chunks_AreFramedExactlyAsScriptedAndEndTheBody) {
  TestService service;
  const std::vector<std::string> chunks = {"da", "ta: {\"a\":1}\r", "\n\r\n", "data: 2\n", "\n"};
  service.on("GET", "/framing").chunks(chunks, 20ms);

  const auto raw = exchange(service.port(), "GET /framing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");

  std::string expected;
  for (const auto& chunk : chunks) expected += chunkFrame(chunk);
  expected += "0\r\n\r\n";
  // The expected body is one chunkFrame per scripted chunk plus the terminating zero-size chunk.
  // That chunk only appears when the stream ended normally.
  EXPECT_EQ(bodyOf(raw.bytes), expected);
  EXPECT_NE(raw.bytes.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_TRUE(raw.isClosedByPeer);
}

// A drop must send nothing at all, both at once and after a delay, even though the route also
// scripts a data body.
TEST(TestService, DropBeforeAnswer_ClosesTheConnectionWithoutAByte) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
  };
  for (const Case& c : {Case{"at once", 0ms}, Case{"after a delay", 100ms}}) {
    SCOPED_TRACE(c.name);
    TestService service;
    service.on("POST", "/drop").delay(c.delay).data("never").dropBeforeAnswer();

    // A real two-byte body is sent, so the drop happens after the request was fully read and
    // recorded.
    const auto raw = exchange(service.port(),
                              "POST /drop HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_TRUE(raw.isClosedByPeer);
    EXPECT_EQ(raw.bytes, "");

    auto client = clientFor(service);
    auto result = client.Post("/drop", "{}", "application/json");
    // The httplib client, on a fresh connection, must report a transport error rather than any
    // status.
    EXPECT_FALSE(result) << "the client must see a connection failure, not a status";
    // Two records: the raw exchange and the client's attempt. Dropped requests are recorded like
    // answered ones.
    EXPECT_EQ(service.requests("POST", "/drop").size(), 2u);
  }
}

// The body is sent in chunked form even for plain data, so leaving out the zero-size last chunk
// makes the truncation visible to the client.
TEST(TestService, DropAfterBody_SendsTheBodyThenClosesWithoutTheLastChunk) {
  TestService service;
  const std::vector<Json> events = {{{"type", "delta"}, {"content", "a"}},
                                    {{"type", "delta"}, {"content", "b"}}};
  service.on("GET", "/events").events(events).dropAfterBody();
  service.on("GET", "/plain").data("partial").dropAfterBody();

  // No Connection: close is sent, so the peer closing can only come from the scripted drop.
  const auto raw = exchange(service.port(), "GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(raw.isClosedByPeer);
  EXPECT_EQ(bodyOf(raw.bytes),
            chunkFrame("data: " + events[0].dump() + "\n\n") + chunkFrame("data: " + events[1].dump() + "\n\n"));

  const auto plain = exchange(service.port(), "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(plain.isClosedByPeer);
  // The plain data reply is also framed as a single chunk, and no end chunk follows.
  EXPECT_EQ(bodyOf(plain.bytes), chunkFrame(R"({"data":"partial"})"));

  auto client = clientFor(service);
  std::string received;
  auto result = client.Get("/events", [&](const char* data, size_t length) {
    received.append(data, length);
    return true;
  });
  // Every byte of the body arrived, yet httplib reports a failure because the chunked body never
  // ended.
  EXPECT_FALSE(result) << "a body without its last chunk is a dropped connection";
  EXPECT_EQ(received, "data: " + events[0].dump() + "\n\n" + "data: " + events[1].dump() + "\n\n");
}

// Destroying the service has to cut off a 60 s delayed answer, a stream paced 60 s apart and an
// idle keep-alive connection, all within 2 s.
TEST(TestService, Stop_ReturnsPromptlyWhileAnswersAreRunningAndConnectionsAreOpen) {
  auto service = std::make_unique<TestService>();
  service->on("GET", "/idle").data("ok");
  service->on("GET", "/slow").delay(60s).data("late");
  service->on("GET", "/stream").events({{{"n", 1}}, {{"n", 2}}}, 60s);
  const int port = service->port();

  httplib::Client idle("127.0.0.1", port);
  idle.set_keep_alive(true);
  ASSERT_EQ(idle.Get("/idle")->status, 200);  // its connection now waits for a next request

  // These start true so the test only passes if each thread really sees its request fail.
  bool isSlowAnswered = true;
  std::thread slow([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    // The client timeout of 30 s is far above the 2 s bound, so a failure here comes from the
    // service closing the connection, not from the client giving up.
    isSlowAnswered = static_cast<bool>(client.Get("/slow"));
  });
  std::atomic<bool> isFirstEventIn{false};
  bool isStreamComplete = true;
  std::thread stream([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    isStreamComplete = static_cast<bool>(client.Get("/stream", [&](const char*, size_t) {
      isFirstEventIn = true;
      return true;
    }));
  });
  ASSERT_TRUE(service->waitForRequest("/slow"));
  ASSERT_TRUE(service->waitForRequest("/stream"));
  // Polls for up to 5 s until the first event is in, so the service is stopped mid-stream between
  // paced writes.
  for (int i = 0; i < 500 && !isFirstEventIn; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(isFirstEventIn);

  const auto started = Clock::now();
  // reset() runs the destructor, and only that is timed.
  service.reset();
  const auto stopping = Clock::now() - started;
  // The joins come after the timing, so the threads' own wind-down does not count toward the 2 s.
  slow.join();
  stream.join();

  EXPECT_LT(stopping, 2s);
  EXPECT_FALSE(isSlowAnswered);
  EXPECT_FALSE(isStreamComplete);
}

// A single scenario builds each kind of route the loader supports, including a lowercase method,
// an error that is only a code, a whole error object, raw text, a raw JSON document, events,
// chunks, base64 bytes and a delayed drop.
TEST(TestService, LoadScenario_BuildsEveryKindOfRoute) {
  TestService service;
  service.loadScenario(Json::parse(R"({
    "description": "every kind",
    "routes": [
      {"method": "GET", "path": "/api/v1/me", "data": {"id": "u1"}, "headers": {"X-Mark": "m"}},
      {"method": "POST", "path": "/fail", "status": 409, "error": "CONFLICT", "times": 1},
      {"method": "POST", "path": "/fail", "status": 422, "error": {"code": "BAD", "detail": "d"}},
      {"method": "get", "path": "/text", "body": "plain words", "headers": {"Content-Type": "text/plain"}},
      {"method": "GET", "path": "/doc", "status": 202, "body": {"raw": true}},
      {"method": "GET", "path": "/events", "events": [{"type": "delta"}, {"type": "done"}], "paceMs": 10},
      {"method": "GET", "path": "/chunks", "chunks": ["a", "b"]},
      {"method": "GET", "path": "/bytes", "bodyBase64": "AP+AZg==", "headers": {"Content-Type": "image/png"}},
      {"method": "GET", "path": "/gone", "drop": "before", "delayMs": 5}
    ]
  })"));
  auto client = clientFor(service);

  auto me = client.Get("/api/v1/me");
  EXPECT_EQ(me->body, R"({"data":{"id":"u1"}})");
  EXPECT_EQ(me->get_header_value("X-Mark"), "m");
  // The first POST uses up the times-1 CONFLICT route, so the second reaches the 422 route listed
  // after it.
  auto first = client.Post("/fail", "", "application/json");
  EXPECT_EQ(first->status, 409);
  EXPECT_EQ(first->body, R"({"error":{"code":"CONFLICT"}})");
  auto second = client.Post("/fail", "", "application/json");
  EXPECT_EQ(second->status, 422);
  EXPECT_EQ(second->body, R"({"error":{"code":"BAD","detail":"d"}})");
  auto text = client.Get("/text");
  EXPECT_EQ(text->body, "plain words");
  EXPECT_EQ(text->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(text->get_header_value_count("Content-Type"), 1u);
  auto doc = client.Get("/doc");
  EXPECT_EQ(doc->status, 202);
  // A "body" given as a JSON object is written as the document itself, without a "data" wrapper,
  // and the route's own status applies.
  EXPECT_EQ(doc->body, R"({"raw":true})");
  // Without a receiver httplib joins every chunk into one body, so the two events arrive back to
  // back.
  EXPECT_EQ(client.Get("/events")->body, "data: {\"type\":\"delta\"}\n\ndata: {\"type\":\"done\"}\n\n");
  EXPECT_EQ(client.Get("/chunks")->body, "ab");
  auto bytes = client.Get("/bytes");
  // The decoded bytes, including NUL and high bytes, must come back exactly; the type comes from
  // the route's headers.
  EXPECT_EQ(bytes->body, std::string("\x00\xff\x80\x66", 4));
  EXPECT_EQ(bytes->get_header_value("Content-Type"), "image/png");
  // A "drop": "before" route, even after its delayMs, is a transport failure for the client.
  EXPECT_FALSE(client.Get("/gone"));
}

// A remembering stream stores the request's content as a user row and the stream's final message
// as the reply. The history route lists its scripted rows first and then the remembered ones,
// paged by after, before and limit.
TEST(TestService, RememberedMessages_AppearInTheHistoryAndPageLikeTheService) {
  TestService service;
  service.loadScenario(Json::parse(R"({"routes": [
    {"method": "POST", "path": "/api/v1/conversations/c1/messages/stream/interactive", "remember": true,
     "events": [{"type": "delta", "content": "你"}, {"type": "delta", "content": "好"},
                {"type": "done", "message": {"id": "x", "content": "你好", "model_name": "M"}}]},
    {"method": "GET", "path": "/api/v1/conversations/c1/messages", "history": true,
     "data": [{"id": "old", "role": "user", "content": "早"}]}
  ]})"));
  auto client = clientFor(service);
  // The request's Idempotency-Key later shows up as the remembered reply's request_id.
  httplib::Headers key{{"Idempotency-Key", "k1"}};
  client.Post("/api/v1/conversations/c1/messages/stream/interactive", key, R"({"content":"问候"})", "application/json");

  const Json all = Json::parse(client.Get("/api/v1/conversations/c1/messages?limit=50")->body)["data"];
  // Three rows: the scripted "old" row, the user row made from the request's content, and the
  // reply.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1]["content"], "问候");
  EXPECT_EQ(all[1]["role"], "user");
  EXPECT_EQ(all[2]["content"], "你好");
  EXPECT_EQ(all[2]["request_id"], "k1");
  EXPECT_EQ(all[2]["model_name"], "M");  // the final message's other members come along

  // The reply's id is read back from the history instead of assuming it equals the scripted one.
  const std::string replyId = all[2]["id"];
  // after= the first row's id leaves the two rows that follow it.
  const Json after = Json::parse(client.Get(("/api/v1/conversations/c1/messages?limit=50&after=" + all[0]["id"].get<std::string>()).c_str())->body)["data"];
  EXPECT_EQ(after.size(), 2u);
  // before= the reply's id with limit=1 gives only the row right before it, the user's message.
  const Json before = Json::parse(client.Get(("/api/v1/conversations/c1/messages?limit=1&before=" + replyId).c_str())->body)["data"];
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["content"], "问候");
}

// A remembered reply is the service's record of its message: the end of a project run below its
// id leaves the run's last words and its completed state on it.
TEST(TestService, RememberedReply_TakesTheEndOfItsRun) {
  TestService service;
  service.loadScenario(Json::parse(R"({"routes": [
    {"method": "POST", "path": "/api/v1/conversations/c1/messages/stream/interactive", "remember": true,
     "events": [{"type": "done", "message": {"id": "run-1", "content": "先看看",
                                             "desktop_action": {"kind": "project", "target": "@select-project"}}}]},
    {"method": "GET", "path": "/api/v1/conversations/c1/messages", "history": true, "data": []}
  ]})"));
  // The plan has no steps, so the first step request is already answered with `finished`.
  ProjectRunPlan plan;
  plan.finished = Json{{"finished", true}, {"content", "整理好了"}};
  // The concrete path ends in the remembered message's id, which ties the run to that reply.
  service.playProjectRun("/api/v1/conversations/c1/desktop-actions/run-1", plan);
  auto client = clientFor(service);
  client.Post("/api/v1/conversations/c1/messages/stream/interactive", R"({"content":"整理"})", "application/json");
  const auto history = [&client] {
    return Json::parse(client.Get("/api/v1/conversations/c1/messages")->body)["data"];
  };
  Json rows = history();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["id"], "run-1");
  EXPECT_EQ(rows[1]["content"], "先看看");
  // While the run has not ended, the remembered reply carries no state.
  EXPECT_FALSE(rows[1].contains("desktop_action_state"));

  // A step request carrying zero steps gets the answer at index 0 of the steps; with none planned,
  // that is `finished`.
  const auto step = client.Post("/api/v1/conversations/c1/desktop-actions/run-1/project-step", R"({"steps":[]})",
                                "application/json");
  ASSERT_TRUE(step);
  EXPECT_EQ(Json::parse(step->body)["data"], plan.finished);
  rows = history();
  // The run's end replaces the reply's content with the closing content and marks it completed.
  EXPECT_EQ(rows[1]["content"], "整理好了");
  EXPECT_EQ(rows[1]["desktop_action_state"], "completed");
}

// idPerRequest numbers the created conversation's id, and actionPerRun numbers the message id and
// carries the request's project_root into the folder target.
TEST(TestService, ActionPerRun_GivesEachRunItsOwnActionInTheConversationsFolder) {
  TestService service;
  service.loadScenario(Json::parse(R"({"routes": [
    {"method": "POST", "path": "/api/v1/conversations", "data": {"id": "c", "title": "新"}, "idPerRequest": true},
    {"method": "POST", "path": "/api/v1/conversations/c1/messages/stream/interactive", "remember": true,
     "actionPerRun": true,
     "events": [{"type": "done", "message": {"id": "run", "content": "先看看",
                                             "desktop_action": {"kind": "project", "target": "@halvex-project"}}}]},
    {"method": "GET", "path": "/api/v1/conversations/c1/messages", "history": true, "data": []}
  ]})"));
  ProjectRunPlan plan;
  plan.steps = {Json{{"name", "list_files"}, {"args", {{"path", "."}}}}};
  // The star part matches both run-1 and run-2, so one plan serves every numbered run.
  service.playProjectRun("/api/v1/conversations/c1/desktop-actions/run-*", plan);
  auto client = clientFor(service);
  // Reads only the first SSE event: it skips the 6 characters of "data: " and parses up to the
  // blank line. That is enough here because the route sends a single event.
  const auto doneMessage = [&client](const char* body) {
    const auto answer = client.Post("/api/v1/conversations/c1/messages/stream/interactive", body, "application/json");
    const std::string& text = answer->body;
    const size_t at = text.find("data: ");
    return Json::parse(text.substr(at + 6, text.find("\n\n", at) - at - 6))["message"];
  };

  for (const char* id : {"c-1", "c-2"}) {
    // Two creations give "c-1" and "c-2": the scripted id "c" plus the request's ordinal.
    EXPECT_EQ(Json::parse(client.Post("/api/v1/conversations", "{}", "application/json")->body)["data"]["id"], id);
  }

  const Json first = doneMessage(R"({"content":"建一个项目"})");
  const Json second = doneMessage(R"({"content":"再来一次","project_root":"/home/u/项目"})");
  EXPECT_EQ(first["id"], "run-1");
  // The first request sends no project_root, so the target stays the scripted one.
  EXPECT_EQ(first["desktop_action"]["target"], "@halvex-project");
  EXPECT_EQ(second["id"], "run-2");
  // The second request's project_root replaces the scripted folder target, and the remembered
  // reply keeps the replaced target.
  EXPECT_EQ(second["desktop_action"]["target"], "/home/u/项目");
  const Json rows = Json::parse(client.Get("/api/v1/conversations/c1/messages")->body)["data"];
  // Four rows: for each run, its user row and its reply.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3]["id"], "run-2");
  EXPECT_EQ(rows[3]["desktop_action"]["target"], "/home/u/项目");

  // Both runs are played; the folder the client prepared itself is no step of the plan.
  const auto step = [&client](const std::string& run, const char* body) {
    // Builds the step path for the given run and returns the "data" of its answer.
    return Json::parse(client.Post(("/api/v1/conversations/c1/desktop-actions/" + run + "/project-step").c_str(), body,
                                   "application/json")
                           ->body)["data"];
  };
  EXPECT_EQ(step("run-1", R"({"steps":[{"name":"create_directory","path":".","arguments":"{}","result":"好"}]})"),
            plan.steps[0]);
  // A run with no saved steps gets the first planned step as well.
  EXPECT_EQ(step("run-2", R"({"steps":[]})"), plan.steps[0]);
}

// Step answers fill in placeholders: {{service}} becomes the service's base URL, and {{read:NAME}}
// becomes the element id of the control NAME in the latest browser_read result the request
// carries.
TEST(TestService, BrowserSteps_NameTheServiceAndTheControlsOfTheLastRead) {
  TestService service;
  ProjectRunPlan plan;
  plan.steps = {Json{{"name", "browser_open"}, {"args", {{"text", "{{service}}/demo/search"}}}},
                Json{{"name", "browser_read"}, {"args", Json::object()}},
                Json{{"name", "browser_fill"},
                     {"commentary", "搜索框是 {{read:关键词}}，按钮是 {{read:搜索}}。{{read:没有}}"},
                     {"args", {{"element", "{{read:关键词}}"}, {"text", "{{read:没有}}"}}}}};
  service.playProjectRun("/api/v1/conversations/c1/desktop-actions/run-1", plan);
  auto client = clientFor(service);
  const auto step = [&client](const Json& body) {
    return Json::parse(client.Post("/api/v1/conversations/c1/desktop-actions/run-1/project-step", body.dump(),
                                   "application/json")
                           ->body)["data"];
  };
  EXPECT_EQ(step(Json{{"steps", Json::array()}})["args"]["text"],
            "http://127.0.0.1:" + std::to_string(service.port()) + "/demo/search");

  // The later read counts; a name no control line holds stays as written.
  const auto read = [](const std::string& result) {
    // A finished browser_read step as the client carries it; only its result text matters for the
    // placeholders.
    return Json{{"name", "browser_read"}, {"path", ""}, {"arguments", "{}"}, {"result", result}};
  };
  // Two steps carried select steps[2], the fill step. Only the second read is searched, so "关键词"
  // resolves to e2-1 and "搜索" to e2-2. The page-text line that mentions the name is not taken as a
  // control.
  const Json fill = step(Json{{"steps",
                               {read("搜索\nhttp://x/\nprofile=null\n关键词\ne1-1 input 关键词"),
                                read("搜索\nhttp://x/\nprofile=null\n页面里也有关键词\ne2-1 input 关键词\ne2-2 button 搜索")}}});
  EXPECT_EQ(fill["args"]["element"], "e2-1");
  // A name that no control line holds is left as the literal placeholder, in both args and
  // commentary.
  EXPECT_EQ(fill["args"]["text"], "{{read:没有}}");
  EXPECT_EQ(fill["commentary"], "搜索框是 e2-1，按钮是 e2-2。{{read:没有}}");
}

// The literal route is listed first and wins over the star route. A star part needs a non-empty
// part, matches exactly one part, and a trailing "-*" needs a non-empty rest after its fixed
// prefix.
TEST(TestService, StarPart_MatchesAnyOneNonEmptyPartAfterTheRoutesBeforeIt) {
  TestService service;
  service.loadScenario(Json::parse(R"({"routes": [
    {"method": "GET", "path": "/c/special/m", "data": "special"},
    {"method": "GET", "path": "/c/*/m", "data": "any"},
    {"method": "GET", "path": "/a/run-*", "data": "numbered"}
  ]})"));
  struct Case {
    const char* path;
    const char* answer;  // nullptr: unscripted
  };
  // The rejected paths cover an empty part, an extra part in the middle, an extra part at the end,
  // a missing part, a trailing slash, an empty star suffix and a wrong prefix.
  const Case cases[] = {
      {"/c/special/m", "special"}, {"/c/c1/m", "any"}, {"/c//m", nullptr},
      {"/c/c1/x/m", nullptr},      {"/c/c1/m/x", nullptr}, {"/c/m", nullptr},   {"/c/c1/m/", nullptr},
      {"/a/run-2", "numbered"},    {"/a/run-", nullptr},   {"/a/walk-2", nullptr}, {"/a/run-2/x", nullptr},
  };
  auto client = clientFor(service);
  for (const Case& c : cases) {
    const auto response = client.Get(c.path);
    ASSERT_TRUE(response) << c.path;
    if (c.answer) {
      EXPECT_EQ(Json::parse(response->body)["data"], c.answer) << c.path;
    } else {
      EXPECT_EQ(response->status, 404) << c.path;
    }
  }
}

// Messages remembered through a star route are kept per concrete conversation part, so a's and b's
// histories do not mix.
TEST(TestService, RememberedMessagesOfAStarRoute_StayWithTheirOwnConversation) {
  TestService service;
  service.loadScenario(Json::parse(R"({"routes": [
    {"method": "POST", "path": "/c/*/messages/stream", "remember": true,
     "events": [{"type": "done", "message": {"id": "x", "content": "好"}}]},
    {"method": "GET", "path": "/c/*/messages", "history": true, "data": []}
  ]})"));
  auto client = clientFor(service);
  client.Post("/c/a/messages/stream", R"({"content":"问 a"})", "application/json");
  client.Post("/c/b/messages/stream", R"({"content":"问 b"})", "application/json");

  for (const std::string conversation : {"a", "b"}) {
    const Json rows = Json::parse(client.Get(("/c/" + conversation + "/messages").c_str())->body)["data"];
    ASSERT_EQ(rows.size(), 2u) << conversation;
    // Each history starts with its own user row, built from the content sent to that conversation.
    EXPECT_EQ(rows[0]["content"], "问 " + conversation);
  }
  // A conversation that never streamed gets only the scripted rows, which here are none.
  EXPECT_TRUE(Json::parse(client.Get("/c/none/messages")->body)["data"].empty());
}

// Each bad document must throw std::invalid_argument whose text contains the expected fragment.
// Messages name the route by index and, once known, by method and path.
TEST(TestService, LoadScenario_RejectsBadDocumentsWithAClearMessageAndScriptsNothing) {
  struct Case {
    const char* document;
    const char* message;
  };
  // One service is shared by all cases, so a route added by any rejected document would show up in
  // the final check.
  const Case cases[] = {
      {R"([])", "must be a JSON object"},
      {R"({"routes": {}})", "\"routes\" must be an array"},
      {R"({"routs": []})", "unknown member \"routs\""},
      {R"({"routes": [{"path": "/a", "data": 1}]})", "routes[0]: \"method\""},
      {R"({"routes": [{"method": "GET", "path": "a"}]})", "\"path\" must start with"},
      {R"({"routes": [{"method": "GET", "path": "/a?x=1"}]})", "carry no query"},
      {R"({"routes": [{"method": "GET", "path": "/ok", "data": 1},
                      {"method": "GET", "path": "/a", "data": 1, "body": "x"}]})", "routes[1] (GET /a): give only one"},
      {R"({"routes": [{"method": "GET", "path": "/a", "error": "E"}]})", "\"error\" needs a \"status\""},
      {R"({"routes": [{"method": "GET", "path": "/a", "events": [], "paceMs": -1}]})", "\"paceMs\" must be a non-negative"},
      {R"({"routes": [{"method": "GET", "path": "/a", "data": 1, "paceMs": 5}]})", "\"paceMs\" needs"},
      {R"({"routes": [{"method": "GET", "path": "/a", "drop": "sideways"}]})", "\"drop\" must be"},
      {R"({"routes": [{"method": "GET", "path": "/a", "times": 0}]})", "\"times\" must be a positive"},
      {R"({"routes": [{"method": "GET", "path": "/a", "chunks": ["a", 1]}]})", "\"chunks\" must be an array of texts"},
      {R"({"routes": [{"method": "GET", "path": "/a", "headers": {"X": 1}}]})", "header \"X\" must be a text"},
      {R"({"routes": [{"method": "GET", "path": "/a", "status": 42}]})", "between 100 and 599"},
      {R"({"routes": [{"method": "GET", "path": "/a", "pace": 5}]})", "unknown member \"pace\""},
      {R"({"routes": [{"method": "GET", "path": "/a", "bodyBase64": "not base64!"}]})", "must be a base64 text"},
      {R"({"routes": [], "account": {"announcements": {}}})", "\"announcements\" must be a list"},
      {R"({"routes": [], "account": {"security": {"cooldown": 5}}})", "unknown or malformed key \"cooldown\""},
  };
  TestService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    try {
      service.loadScenario(Json::parse(c.document));
      // Reaching this line means loadScenario returned without throwing.
      ADD_FAILURE() << "accepted a bad document";
    } catch (const std::invalid_argument& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos) << failure.what();
    }
  }
  auto client = clientFor(service);
  // "/ok" came from the first, valid route of a document whose second route was bad. A 404 here
  // shows nothing from that document was kept.
  EXPECT_EQ(client.Get("/ok")->status, 404) << "a rejected document must script nothing";
}


// An account scenario plays announcement paging, reads and the unread flag, then the security
// codes and the phone change through to the profile.
TEST(TestService, AccountScenario_PlaysAnnouncementPagesReadsAndTheProfile) {
  TestService service;
  service.loadScenario(Json::parse(R"({"routes": [], "account": {
      "profile": {"id": "acct", "destination": "+8613800000000", "channel": "sms"},
      "pageSize": 2,
      "announcements": [
        {"id": 3, "title": "三", "published_at": "2025-03-03T00:00:00Z", "body": "正文三", "unread": true},
        {"id": 2, "title": "二", "published_at": "2025-03-02T00:00:00Z", "preview": "预览二", "unread": false},
        {"id": 1, "title": "一", "published_at": "2025-03-01T00:00:00Z", "unread": false}],
      "security": {"codes": {"old_phone": "123456"}}}})"));
  auto client = clientFor(service);
  const auto data = [&](httplib::Result result) { return Json::parse(result->body)["data"]; };
  // A page size of 2 over three announcements gives a first page of two with `more`, and a second
  // page with `more` false.
  const Json first = data(client.Get("/api/v1/announcements?page=1"));
  EXPECT_EQ(first["items"].size(), 2u);
  EXPECT_FALSE(first["items"][0].contains("body")) << "the body comes with the read";
  EXPECT_TRUE(first["more"].get<bool>());
  EXPECT_FALSE(data(client.Get("/api/v1/announcements?page=2"))["more"].get<bool>());
  EXPECT_TRUE(data(client.Get("/api/v1/announcements/unread")).get<bool>());
  // Reading the one unread announcement returns its body and clears the unread flag; an unknown id
  // gets 404.
  EXPECT_EQ(data(client.Post("/api/v1/announcements/3/read", "", "application/json"))["body"], "正文三");
  EXPECT_FALSE(data(client.Get("/api/v1/announcements/unread")).get<bool>());
  EXPECT_EQ(client.Post("/api/v1/announcements/9/read", "", "application/json")->status, 404);

  // The codes need the bearer token; a second send of one purpose is refused within its cooldown.
  const std::string codeBody = R"({"purpose": "old_phone"})";
  // Without a bearer token the code request is refused with 401.
  EXPECT_EQ(client.Post("/api/v1/auth/security-codes", codeBody, "application/json")->status, 401);
  client.set_bearer_token_auth("tok");
  // The code configured for this purpose is handed back in the answer as local_verification_code.
  EXPECT_EQ(data(client.Post("/api/v1/auth/security-codes", codeBody, "application/json"))["local_verification_code"], "123456");
  // A second request for the same purpose within its cooldown gets 429, while a different purpose
  // is still accepted.
  EXPECT_EQ(client.Post("/api/v1/auth/security-codes", codeBody, "application/json")->status, 429);
  EXPECT_EQ(client.Post("/api/v1/auth/security-codes", R"({"purpose": "new_phone", "new_phone": "+8613911112222"})",
                        "application/json")->status, 200);
  // The first phone change carries a new code that the played rules refuse with 400. The second is
  // accepted and answers the changed destination.
  EXPECT_EQ(client.Post("/api/v1/auth/change-phone",
                        R"({"new_phone": "+8613911112222", "old_code": "123456", "new_code": "000000"})",
                        "application/json")->status, 400);
  EXPECT_EQ(data(client.Post("/api/v1/auth/change-phone",
                             R"({"new_phone": "+8613911112222", "old_code": "123456", "new_code": "222222"})",
                             "application/json"))["destination"], "+8613911112222");
  // The accepted change also reaches the played profile, so GET /api/v1/me now answers the new
  // destination.
  EXPECT_EQ(data(client.Get("/api/v1/me"))["destination"], "+8613911112222");
}

}  // namespace
}  // namespace halvex::testing
