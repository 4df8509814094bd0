// One project step, as a plain request and as an event stream.

#include <QRegularExpression>

#include "tests/core/api/api_test_support.h"

namespace halvex::testing {
namespace {

// The step route and the stream route are this action's path followed by /project-step, and then
// by /stream for the stream.
const QString kAction = QStringLiteral("/api/v1/desktop-actions/a1");
const char* kStepPath = "/api/v1/desktop-actions/a1/project-step";
const char* kStreamPath = "/api/v1/desktop-actions/a1/project-step/stream";

// Without stream set, the step posts data as a JSON body to the plain route with no
// Idempotency-Key, and returns the reply's data unchanged.
TEST_F(ApiTest, PlainStepPostsWithoutIdempotencyKey) {
  service.on("POST", kStepPath).data({{"tool", "read_file"}});
  const Outcome outcome = run(api.projectStep(kAction, {.data = Json{{"steps", Json::array()}}}));
  ASSERT_FALSE(outcome.failure);
  EXPECT_EQ(outcome.data, (Json{{"tool", "read_file"}}));
  const auto recorded = service.requests("POST", kStepPath);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(recorded[0].header("Idempotency-Key").has_value());
  EXPECT_EQ(recorded[0].json(), (Json{{"steps", Json::array()}}));
}

// Events arrive 5 ms apart. A progress event calls onProgress with its phase and tool. An activity
// event with an object calls onActivity, and project_text with a string calls onText. A non-object
// activity, a non-string text, a step with non-object data and an unknown type are all skipped.
// The first step whose data is an object ends the call and becomes the result, so the second step
// is never read.
TEST_F(ApiTest, StreamedStepCallsBackAndReturnsTheFirstStep) {
  service.on("POST", kStreamPath)
      .events({{{"type", "progress"}, {"phase", "thinking"}, {"tool", ""}},
               {{"type", "activity"}, {"event", {{"kind", "search"}}}},
               {{"type", "activity"}, {"event", "not an object"}},
               {{"type", "project_text"}, {"text", "正在读取"}},
               {{"type", "project_text"}, {"text", 5}},
               {{"type", "step"}, {"data", "not an object"}},
               {{"type", "unknown"}},
               {{"type", "step"}, {"data", {{"tool", "first"}}}},
               {{"type", "step"}, {"data", {{"tool", "second"}}}}},
              5ms);
  std::vector<std::pair<QString, QString>> progress;
  std::vector<Json> activity;
  std::vector<QString> texts;
  const Outcome outcome = run(api.projectStep(
      kAction, {.onActivity = [&](const Json& event) { activity.push_back(event); },
                .onProgress = [&](const QString& phase, const QString& tool) { progress.emplace_back(phase, tool); },
                .onText = [&](const QString& text) { texts.push_back(text); },
                .stream = true}));
  ASSERT_FALSE(outcome.failure) << outcome.failure->message().toStdString();
  EXPECT_EQ(outcome.data, (Json{{"tool", "first"}}));
  EXPECT_EQ(progress, (std::vector<std::pair<QString, QString>>{{"thinking", ""}}));
  EXPECT_EQ(activity, (std::vector<Json>{{{"kind", "search"}}}));
  EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("正在读取")}));
}

// Each streamed call sends its own Idempotency-Key of 48 lower-case hex characters, along with
// Accept: text/event-stream.
TEST_F(ApiTest, EveryStreamedStepDrawsAFreshKey) {
  service.on("POST", kStreamPath).events({{{"type", "step"}, {"data", Json::object()}}});
  run(api.projectStep(kAction, {.onText = [](const QString&) {}, .stream = true}));
  run(api.projectStep(kAction, {.onText = [](const QString&) {}, .stream = true}));
  const auto recorded = service.requests("POST", kStreamPath);
  ASSERT_EQ(recorded.size(), 2u);
  const QRegularExpression form(QStringLiteral("^[0-9a-f]{48}$"));
  const std::string first = recorded[0].header("Idempotency-Key").value_or("");
  const std::string second = recorded[1].header("Idempotency-Key").value_or("");
  EXPECT_TRUE(form.match(QString::fromStdString(first)).hasMatch());
  EXPECT_NE(first, second);
  EXPECT_EQ(recorded[0].header("Accept"), "text/event-stream");
}

// A stream that closes before any usable step fails with CONNECTION_LOST. It is not marked
// unauthorized, and it does not ask for a retry with a new key.
TEST_F(ApiTest, StreamEndingWithoutStepIsAnInterruptedConnection) {
  service.on("POST", kStreamPath)
      .events({{{"type", "progress"}, {"phase", "p"}, {"tool", "t"}}, {{"type", "activity"}, {"event", Json::object()}}});
  const Outcome outcome = run(api.projectStep(kAction, {.onText = [](const QString&) {}, .stream = true}));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.failure->message(), QStringLiteral("项目响应中断，请重试"));
  EXPECT_EQ(outcome.failure->code(), QStringLiteral("CONNECTION_LOST"));
  EXPECT_FALSE(outcome.failure->unauthorized());
  EXPECT_FALSE(outcome.failure->retryWithNewKey());
}

// An error event ends the step with its code's message. A progress event with a non-string phase
// does not raise an ApiFailure; it ends the step with otherError instead, unlike the skipped
// malformed activity and text events.
TEST_F(ApiTest, StreamedStepFailuresPassThrough) {
  service.on("POST", kStreamPath).events({{{"type", "error"}, {"code", "TASK_BUDGET_REACHED"}}});
  Outcome outcome = run(api.projectStep(kAction, {.onText = [](const QString&) {}, .stream = true}));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.failure->message(), QStringLiteral("下一步所需算力超过任务预算"));

  service.clearRoutes();
  service.on("POST", kStreamPath).events({{{"type", "progress"}, {"phase", 1}, {"tool", "t"}}});
  outcome = run(api.projectStep(kAction, {.onText = [](const QString&) {}, .stream = true}));
  EXPECT_FALSE(outcome.failure.has_value());
  EXPECT_TRUE(outcome.otherError.has_value());
}

// A long run's step list makes bodies of many upload pieces: each arrives whole, plain or
// streamed, and a stop during the upload ends the step as a cancellation.
TEST_F(ApiTest, ALargeStepBodyArrivesWhole_AndAStopDuringItsUploadCancelsIt) {
  // 4000 entries of about 140 bytes each; the ASSERT_GT makes sure the body really does exceed
  // 400,000 bytes.
  Json steps = Json::array();
  for (int index = 0; index < 4000; ++index) steps.push_back(Json{{"name", "list_files"}, {"result", std::string(100, 'r')}});
  const Json body{{"steps", steps}};
  const std::string encoded = body.dump();
  ASSERT_GT(encoded.size(), 400'000u);
  service.on("POST", kStepPath).data({{"tool", "plain"}});
  service.on("POST", kStreamPath).events({{{"type", "step"}, {"data", {{"tool", "streamed"}}}}});

  // encodedData is sent as the body exactly as given, on both the plain and the streamed route.
  EXPECT_EQ(run(api.projectStep(kAction, {.encodedData = QByteArray::fromStdString(encoded)})).data,
            (Json{{"tool", "plain"}}));
  EXPECT_EQ(run(api.projectStep(kAction, {.encodedData = QByteArray::fromStdString(encoded),
                                          .onText = [](const QString&) {},
                                          .stream = true}))
                .data,
            (Json{{"tool", "streamed"}}));
  // Each route received one request, and its body matches the encoded bytes byte for byte.
  for (const char* path : {kStepPath, kStreamPath}) {
    const auto recorded = service.requests("POST", path);
    ASSERT_EQ(recorded.size(), 1u) << path;
    EXPECT_EQ(recorded[0].body, encoded) << path;
  }

  // capture starts the step without waiting for it, and cancelling at once stops it during the
  // upload. It fails with the same message as a lost connection but with no code, and that missing
  // code is what sets a stop apart from CONNECTION_LOST.
  CancelToken stop;
  auto pending = capture(api.projectStep(
      kAction, {.cancelToken = stop, .encodedData = QByteArray::fromStdString(encoded), .onText = [](const QString&) {},
                .stream = true}));
  stop.cancel();
  const Outcome stopped = runTask(std::move(pending));
  ASSERT_TRUE(stopped.failure.has_value());
  EXPECT_EQ(stopped.failure->message(), QStringLiteral("无法连接服务器，请检查网络后重试"));
  EXPECT_FALSE(stopped.failure->code().has_value());
}

}  // namespace
}  // namespace halvex::testing
