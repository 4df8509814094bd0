// Event streams over real HTTP: framing, headers, error events, transport failures, ending early.

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

#include "tests/core/api/api_test_support.h"
#include "tests/support/qt_messages.h"

namespace halvex::testing {
namespace {

// Every test here streams from the same conversation route.
const char* kPath = "/api/v1/conversations/c1/stream";

// Fills in a new request key unless the caller chose one, so every stream opened here carries an
// Idempotency-Key.
QCoro::AsyncGenerator<Json> openStream(ApiClient& api, StreamOptions options = {}) {
  if (options.requestKey.isEmpty()) options.requestKey = ApiClient::newRequestKey();
  return api.requestStream(QString::fromLatin1(kPath), std::move(options));
}

// Events sent 20 ms apart arrive as the same JSON values and in the same order. The request
// carries Accept, the chosen key, the bearer token and the JSON body.
TEST_F(ApiTest, StreamDeliversEventsInOrderWithItsHeaders) {
  const std::vector<Json> events = {{{"type", "delta"}, {"text", "你"}},
                                    {{"type", "status"}, {"text", "thinking"}},
                                    {{"type", "done"}, {"message", {{"id", "m1"}}}}};
  service.on("POST", kPath).events(events, 20ms);
  api.setToken(QStringLiteral("tok"));
  const StreamOutcome outcome =
      runStream(openStream(api, {.data = Json{{"content", "hello"}}, .requestKey = QStringLiteral("rk-1")}));
  ASSERT_FALSE(outcome.failure) << outcome.failure->message().toStdString();
  ASSERT_FALSE(outcome.otherError) << *outcome.otherError;
  EXPECT_EQ(outcome.events, events);

  const auto recorded = service.requests("POST", kPath);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(recorded[0].header("Idempotency-Key"), "rk-1");
  EXPECT_EQ(recorded[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(recorded[0].json(), (Json{{"content", "hello"}}));
}

// The stream is a generator that does not start on its own: after 200 ms nothing has reached the
// service, and the POST goes out only when reading begins.
TEST_F(ApiTest, StreamIsSentOnlyWhenReadingStarts) {
  service.on("POST", kPath).events({{{"type", "done"}}});
  auto stream = openStream(api);
  spinUntil([] { return false; }, 200ms);
  EXPECT_TRUE(service.requests().empty());
  const StreamOutcome outcome = runStream(std::move(stream));
  EXPECT_EQ(outcome.events.size(), 1u);
  EXPECT_EQ(service.requests().size(), 1u);
}

// The chunks split JSON in the middle and split \r\n pairs across reads. Lines may end in \n, \r\n
// or \r, a blank line ends an event, and the ": ping" comment and the "event:" field are ignored.
// "data:" without a space is accepted, and the final event is delivered at end of stream without a
// blank line. Of the three data lines before the second blank line, only the last comes out as an
// event.
TEST_F(ApiTest, StreamFramingSurvivesArbitraryNetworkChunks) {
  service.on("POST", kPath)
      .chunks({"data: {\"type\":\"delta\",\"te", "xt\":\"a\"}\r", "\n\r\n: ping\r", "data:{\"type\":\"skipped\"}\n",
               "data: [1]\ndata: {\"type\":\"delta\",\"text\":\"b\"}\r\r", "event: x\ndata: {\"type\":\"done\"}"},
              10ms);
  const StreamOutcome outcome = runStream(openStream(api));
  ASSERT_FALSE(outcome.failure);
  ASSERT_FALSE(outcome.otherError) << *outcome.otherError;
  const std::vector<Json> expected = {{{"type", "delta"}, {"text", "a"}},
                                      {{"type", "delta"}, {"text", "b"}},
                                      {{"type", "done"}}};
  EXPECT_EQ(outcome.events, expected);
}

TEST_F(ApiTest, ABurstOfEventsInOneReadLetsTheEventLoopRunBetweenThem) {
  // Forty events in one read, each holding its consumer 1 ms: the window's other work (here a
  // zero timer set at the first event) runs before the last, and every event comes in order.
  std::string burst;
  std::vector<Json> expected;
  for (int index = 0; index < 40; ++index) {
    const Json event{{"type", "delta"}, {"text", std::to_string(index)}};
    burst += "data: " + event.dump() + "\n\n";
    expected.push_back(event);
  }
  service.on("POST", kPath).chunks({burst});
  std::vector<Json> events;
  int timerRanAfter = -1;
  auto read = [&]() -> QCoro::Task<> {
    auto stream = openStream(api);
    QCORO_FOREACH(const Json& event, stream) {
      // The zero timer is set during the first event; timerRanAfter records how many events had
      // already been delivered when it ran.
      if (events.empty()) QTimer::singleShot(0, [&] { timerRanAfter = static_cast<int>(events.size()); });
      events.push_back(event);
      QElapsedTimer busy;
      busy.start();
      // A busy wait that never yields, so the timer can run only where the stream itself yields
      // between events.
      while (busy.nsecsElapsed() < 1'000'000) {
      }
    }
  };
  runTask(read());
  EXPECT_EQ(events, expected);
  // The timer ran after the first event and before the fortieth, which shows the event loop got a
  // turn in the middle of the burst.
  ASSERT_GE(timerRanAfter, 1);
  EXPECT_LT(timerRanAfter, 40);
}

struct StreamErrorRow {
  int row;
  const char* code;
  const char* message;
};

// Each code listed here maps to a fixed message on a stream.
const StreamErrorRow kStreamErrorRows[] = {
    {2, "SKILL_PROVIDER_TIMEOUT", "技能服务响应超时，请稍后重试"},
    {3, "SKILL_DOWNLOAD_UNAVAILABLE", "视频解析失败，技能服务未提供可用下载地址"},
    {4, "SKILL_DOWNLOAD_RUNNING", "这条下载请求仍在处理中，请稍后查看结果"},
    {5, "SKILL_PROVIDER_ERROR", "技能服务暂时无法处理请求，请稍后重试"},
    {6, "SKILL_CREDENTIAL_MISSING", "技能密钥尚未配置，请联系管理员"},
    {7, "SKILL_INPUT_REQUIRED", "请提供技能所需的链接"},
    {8, "SKILL_REQUIRES_WINDOWS_SIDEBAR", "请在 Windows 客户端的侧栏浏览器使用此技能"},
    {9, "LAIKE_USE_LOCAL_CONNECTOR", "请从「连接器 → 抖音来客」在本机分析"},
    {10, "SKILL_NOT_EXECUTABLE", "该技能尚未发布或暂不可用"},
    {11, "PROVIDER_TIMEOUT", "模型响应超时，请稍后重试"},
    {12, "PROVIDER_CONNECTION_FAILED", "无法连接模型渠道"},
    {13, "INSUFFICIENT_CREDITS", "算力余额不足，本次请求未扣费"},
    {14, "CONTEXT_INPUT_TOO_LARGE", "本次输入超过上下文窗口，请选择更大的窗口或缩短输入"},
    {15, "CONTEXT_WINDOW_TOO_LARGE", "上下文窗口超过模型上限，请重新选择"},
    {16, "TASK_BUDGET_REACHED", "下一步所需算力超过任务预算"},
    {17, "VIDEO_PRICE_CHANGED", "视频单价已更新，请重新选择模型并确认价格"},
    {19, "INVALID_DESKTOP_TOOL_CALL", "桌面操作参数无效，本次操作未执行。"},
    {20, "INVALID_CLARIFICATION", "模型未返回完整的问题，请在当前对话中重试。"},
    {21, "PROVIDER_ERROR", "模型服务暂时不可用，请稍后重试"},
    {22, "IMAGE_PROVIDER_ERROR", "图片生成失败，请稍后重试"},
    {23, "IMAGE_MODEL_UNAVAILABLE", "当前厂商的生图模型暂不可用"},
    {24, "MODEL_UNAVAILABLE", "当前模型已停用，请同步模型列表"},
    {25, "IDEMPOTENCY_CONFLICT", "请求标识冲突，请重新输入消息"},
};

// The delta before the error is delivered and the one after it never is. The error becomes an
// ApiFailure carrying its code and that code's message, not marked unauthorized and not asking for
// a new key.
TEST_F(ApiTest, StreamErrorEventsEndTheStreamWithTheirRow) {
  for (const StreamErrorRow& row : kStreamErrorRows) {
    SCOPED_TRACE(row.code);
    service.clearRoutes();
    service.on("POST", kPath).events({{{"type", "delta"}, {"text", "x"}}, {{"type", "error"}, {"code", row.code}},
                                      {{"type", "delta"}, {"text", "never"}}});
    const StreamOutcome outcome = runStream(openStream(api));
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.events.size(), 1u);  // delivered before the failure stays delivered
    EXPECT_EQ(outcome.failure->message().toStdString(), row.message);
    EXPECT_EQ(outcome.failure->code(), QString::fromUtf8(row.code));
    EXPECT_FALSE(outcome.failure->retryWithNewKey());
    EXPECT_FALSE(outcome.failure->unauthorized());
  }
}

// SKILL_FAILED uses the event's own message when it is a string and a fallback otherwise. For
// STREAM_ALREADY_ATTEMPTED the message follows retry_with_new_key, and a missing flag counts as
// false. An error with no code gets a generic message and no code. An unknown code gets the
// generic message but keeps its code and its retry flag.
TEST_F(ApiTest, StreamErrorEventsWithTheirOwnWording) {
  struct Case {
    Json event;
    const char* message;
    std::optional<QString> code;
    bool retryWithNewKey;
  };
  const Case cases[] = {
      {{{"type", "error"}, {"code", "SKILL_FAILED"}, {"message", "链接无法解析"}}, "链接无法解析",
       QStringLiteral("SKILL_FAILED"), false},
      {{{"type", "error"}, {"code", "SKILL_FAILED"}}, "技能执行失败", QStringLiteral("SKILL_FAILED"), false},
      {{{"type", "error"}, {"code", "SKILL_FAILED"}, {"message", 3}}, "技能执行失败", QStringLiteral("SKILL_FAILED"),
       false},
      {{{"type", "error"}, {"code", "STREAM_ALREADY_ATTEMPTED"}, {"retry_with_new_key", true}},
       "上一条回复已中断，可以重新发送。", QStringLiteral("STREAM_ALREADY_ATTEMPTED"), true},
      {{{"type", "error"}, {"code", "STREAM_ALREADY_ATTEMPTED"}, {"retry_with_new_key", false}},
       "原请求已提交，请刷新对话查看结果。", QStringLiteral("STREAM_ALREADY_ATTEMPTED"), false},
      {{{"type", "error"}, {"code", "STREAM_ALREADY_ATTEMPTED"}}, "原请求已提交，请刷新对话查看结果。",
       QStringLiteral("STREAM_ALREADY_ATTEMPTED"), false},
      {{{"type", "error"}}, "回复中断，请重试", std::nullopt, false},
      {{{"type", "error"}, {"code", "SOMETHING_NEW"}, {"retry_with_new_key", true}}, "回复中断，请重试",
       QStringLiteral("SOMETHING_NEW"), true},
      // The request table's wording does not apply to streams.
      {{{"type", "error"}, {"code", "SKILL_CREDENTIAL_MISSING"}}, "技能密钥尚未配置，请联系管理员",
       QStringLiteral("SKILL_CREDENTIAL_MISSING"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.dump());
    service.clearRoutes();
    service.on("POST", kPath).events({c.event});
    const StreamOutcome outcome = runStream(openStream(api));
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->message().toStdString(), c.message);
    EXPECT_EQ(outcome.failure->code(), c.code);
    EXPECT_EQ(outcome.failure->retryWithNewKey(), c.retryWithNewKey);
  }
}

// A stream refused with a non-2xx status delivers no events. A 402 with an error envelope keeps
// its code but gets the generic message. A 401 is marked unauthorized and drops the envelope's
// code. A 500 with a non-JSON body has no code.
TEST_F(ApiTest, RefusedStreamsMapTheirTransportFailure) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* message;
    std::optional<QString> code;
    bool unauthorized;
  };
  const Case cases[] = {
      {"credits envelope", 402, R"({"error":{"code":"INSUFFICIENT_CREDITS"}})", "请求失败，请稍后重试",
       QStringLiteral("INSUFFICIENT_CREDITS"), false},
      {"expired sign-in", 401, R"({"error":{"code":"UNAUTHENTICATED"}})", "登录已过期，请重新登录", std::nullopt, true},
      {"no envelope", 500, "oops", "请求失败，请稍后重试", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRoutes();
    service.on("POST", kPath).status(c.status).body(c.body);
    const StreamOutcome outcome = runStream(openStream(api));
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_EQ(outcome.failure->message().toStdString(), c.message);
    EXPECT_EQ(outcome.failure->code(), c.code);
    EXPECT_EQ(outcome.failure->unauthorized(), c.unauthorized);
    EXPECT_FALSE(outcome.failure->retryWithNewKey());
  }
}

// The first event is complete and the second is cut off before the connection drops. The first is
// kept, and the stream fails with CONNECTION_LOST.
TEST_F(ApiTest, StreamDroppedMidwayKeepsItsEventsAndLosesTheConnection) {
  service.on("POST", kPath)
      .chunks({"data: {\"type\":\"delta\",\"text\":\"a\"}\n\n", "data: {\"type\":\"delta\",\"te"}, 10ms)
      .dropAfterBody();
  const StreamOutcome outcome = runStream(openStream(api));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.events.size(), 1u);
  EXPECT_EQ(outcome.failure->message(), QStringLiteral("无法连接服务器，请检查网络后重试"));
  EXPECT_EQ(outcome.failure->code(), QStringLiteral("CONNECTION_LOST"));
}

TEST(RequestStreamTest, NoServiceIsAConnectionLoss) {
  // With nothing answering on the port, the stream fails with CONNECTION_LOST.
  ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort())));
  const StreamOutcome outcome = runStream(openStream(api));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.failure->code(), QStringLiteral("CONNECTION_LOST"));
}

// Three kinds of broken input: invalid UTF-8 in a data line, JSON cut short in a data line, and
// invalid bytes in a comment line. Each one ends the stream with otherError after the "ok" event,
// and the final event is never delivered.
TEST_F(ApiTest, StreamWithBrokenBytesEndsWithAFormatError) {
  for (const std::string& bad : {std::string("data: {\"type\":\"delta\",\"text\":\"\xC3\x28\"}\n"),
                                 std::string("data: {\"type\":\"delta\"\n"), std::string(": \xFF\xFE\n")}) {
    service.clearRoutes();
    service.on("POST", kPath).chunks({"data: {\"type\":\"delta\",\"text\":\"ok\"}\n", bad, "data: {\"type\":\"done\"}\n"});
    const StreamOutcome outcome = runStream(openStream(api));
    EXPECT_FALSE(outcome.failure.has_value());
    EXPECT_TRUE(outcome.otherError.has_value());
    EXPECT_EQ(outcome.events.size(), 1u);
  }
}

TEST_F(ApiTest, CancellingAStreamEndsItWithoutCode) {
  service.on("POST", kPath).events({{{"type", "delta"}}, {{"type", "delta"}}, {{"type", "done"}}}, 400ms);
  // The aborted reply is not read again (Qt would warn "device not open", as it did at every quit).
  const CapturedQtMessages qtMessages;
  CancelToken cancel;
  auto pending = readStream(openStream(api, {.cancelToken = cancel}));
  // The stream is cancelled only after the request has reached the service and 100 ms have passed,
  // so the cancel lands while events are still being sent 400 ms apart.
  ASSERT_TRUE(spinUntil([&] { return !service.requests().empty(); }));
  spinUntil([] { return false; }, 100ms);
  cancel.cancel();
  const StreamOutcome outcome = runTask(std::move(pending));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_LT(outcome.events.size(), 3u);
  // The same message as a lost connection, but with no code, which is how a cancel is told apart
  // from CONNECTION_LOST.
  EXPECT_EQ(outcome.failure->message(), QStringLiteral("无法连接服务器，请检查网络后重试"));
  EXPECT_FALSE(outcome.failure->code().has_value());
  // Spins again so that any late Qt warning about the aborted reply would land in qtMessages.
  spinUntil([] { return false; }, 100ms);
  EXPECT_TRUE(qtMessages.messages().isEmpty()) << qtMessages.messages().join(u'\n').toStdString();
}

// The client can go while an exchange waits (a window's client at shutdown): its network
// manager deletes the replies, and the waiting reader ends quietly instead of touching them.
TEST(RequestStreamTest, ClientDestroyedWhileAStreamIsReadEndsItWithoutCode) {
  TestService service;
  service.on("POST", kPath).events({{{"type", "delta"}}, {{"type", "delta"}}, {{"type", "done"}}}, 300ms);
  auto api = std::make_unique<ApiClient>(QUrl(QString::fromStdString(service.baseUrl())));
  auto pending = readStream(openStream(*api));
  ASSERT_TRUE(spinUntil([&] { return !service.requests().empty(); }));
  spinUntil([] { return false; }, 100ms);
  // Destroys the client while the reader waits for its next event; the reader still ends with a
  // failure that has no code.
  api.reset();
  const StreamOutcome outcome = runTask(std::move(pending));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_FALSE(outcome.failure->code().has_value());
}

// The consumer itself may destroy the client while it holds an event; reading on would touch
// the reply the client's network manager deleted with it.
TEST(RequestStreamTest, ClientDestroyedWhileTheConsumerHoldsAnEventEndsItWithoutCode) {
  TestService service;
  service.on("POST", kPath).events({{{"type", "delta"}}, {{"type", "delta"}}, {{"type", "done"}}}, 100ms);
  auto api = std::make_unique<ApiClient>(QUrl(QString::fromStdString(service.baseUrl())));
  StreamOutcome outcome;
  auto reading = [](QCoro::AsyncGenerator<Json> stream, std::unique_ptr<ApiClient>& client,
                    StreamOutcome& seen) -> QCoro::Task<> {
    try {
      QCORO_FOREACH(const Json& event, stream) {
        seen.events.push_back(event);
        // The consumer destroys the client during the first event. The loop then asks for the next
        // event, and that read must fail without a code.
        client.reset();
      }
    } catch (const ApiFailure& failure) {
      seen.failure = failure;
    }
  };
  runTask(reading(openStream(*api), api, outcome));
  EXPECT_EQ(outcome.events.size(), 1u);
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_FALSE(outcome.failure->code().has_value());
}

TEST(RequestStreamTest, ClientDestroyedWhileARequestWaitsEndsItWithoutCode) {
  TestService service;
  service.on("GET", "/api/v1/slow").data(Json::object()).delay(500ms);
  auto api = std::make_unique<ApiClient>(QUrl(QString::fromStdString(service.baseUrl())));
  std::optional<ApiFailure> failure;
  // The coroutine lambda captures nothing and takes everything as parameters, because the closure
  // object is a temporary that dies at the end of this statement, while the coroutine frame keeps
  // its parameters.
  auto waiting = [](ApiClient& client, std::optional<ApiFailure>& seen) -> QCoro::Task<> {
    try {
      co_await client.request(QStringLiteral("/api/v1/slow"));
    } catch (const ApiFailure& thrown) {
      seen = thrown;
    }
  }(*api, failure);
  ASSERT_TRUE(spinUntil([&] { return !service.requests().empty(); }));
  api.reset();
  // The reply would have taken 500 ms, but destroying the client ends the wait with an ApiFailure
  // that has no code.
  ASSERT_TRUE(spinUntil([&] { return failure.has_value(); }, 2s));
  EXPECT_FALSE(failure->code().has_value());
}

TEST_F(ApiTest, ConsumerThatStopsReadingReleasesTheAnswer) {
  std::vector<Json> many(50, Json{{"type", "delta"}, {"text", "x"}});
  service.on("POST", kPath).events(many, 50ms);
  QElapsedTimer clock;
  clock.start();
  // The limit of 2 stops reading after two events without any failure. The other 48 events would
  // take 2.4 s, so finishing in under 2 s shows the reply was released rather than read to its
  // end.
  const StreamOutcome outcome = runStream(openStream(api), 2);
  EXPECT_EQ(outcome.events.size(), 2u);
  EXPECT_FALSE(outcome.failure.has_value());
  // The remaining 48 events (2.4 s) are not waited for.
  EXPECT_LT(clock.elapsed(), 2000);
}

TEST_F(ApiTest, UploadProgressReachesTheCallback) {
  service.on("POST", kPath).events({{{"type", "done"}}});
  std::vector<std::pair<qint64, qint64>> progress;
  // A body large enough that the upload reports progress more than once.
  const Json body = {{"content", std::string(200000, 'a')}};
  const StreamOutcome outcome = runStream(openStream(
      api, {.data = body, .onSendProgress = [&](qint64 sent, qint64 total) { progress.emplace_back(sent, total); }}));
  ASSERT_FALSE(outcome.failure);
  ASSERT_FALSE(progress.empty());
  const qint64 size = static_cast<qint64>(body.dump().size());
  // The last report is (size, size), where size is the length of the compact JSON: 200000 a's plus
  // the 14 characters of {"content":""}, so 200014.
  EXPECT_EQ(progress.back(), std::make_pair(size, size));
}

}  // namespace
}  // namespace halvex::testing
