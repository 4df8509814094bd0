// Laike reads asked for during a turn: in the stream, from the polled result path, and by the
// final message; each call claimed and answered once.

#include "tests/session/turn_engine_fixture.h"

namespace halvex::testing {
namespace {

// Fixed turn key, so the result path is known before any turn starts.
const char* kKey = "k0k0k0k0k0k0k0k0k0k0k0k0k0k0k0k0k0k0k0k0k0k0k0k0";
// Per-turn path under the conversation and turn key: claims and results are POSTed here and
// pending reads polled with GET.
const std::string kResultPath = std::string("/api/v1/conversations/c1/messages/stream/") + kKey + "/laike-result";

// Records each read's periods and report and each discovery's menu, and answers both with the same
// text.
class FakeLaike : public LaikeConnector {
 public:
  QCoro::Task<QString> readLaikeChatReport(QString, std::vector<QString> periods, std::function<bool()>, Json report,
                                           std::optional<QString>) override {
    reads.emplace_back(std::move(periods), std::move(report));
    QString text = answer;
    co_return text;
  }
  QCoro::Task<QString> discoverLaikeReports(QString, std::function<bool()>, std::optional<QString> menu) override {
    discovered.push_back(menu.value_or(QString()));
    QString text = answer;
    co_return text;
  }

  QString answer = QStringLiteral("近7天营业额 12,000 元");
  std::vector<std::pair<std::vector<QString>, Json>> reads;
  std::vector<QString> discovered;
};

// A stream event asking the client to read, identified by CALL_ID.
Json readRequest(const std::string& callId, Json query) {
  return Json{{"type", "laike_read"}, {"call_id", callId}, {"query", std::move(query)}};
}

class TurnEngineLaikeTest : public TurnEngineTest {
 protected:
  TurnEngineLaikeTest() {
    // Every turn gets kKey, so its requests land on kResultPath.
    engine.setTurnKeySource([] { return QString::fromLatin1(kKey); });
    // By default every claim and result is accepted with an empty object.
    service.on("POST", kResultPath).data(Json::object());
  }
  std::vector<RecordedRequest> posts() const { return service.requests("POST", kResultPath); }

  FakeLaike laike;
};

// With no connector the stream body carries no support flag and read requests get no claim or
// result.
TEST_F(TurnEngineLaikeTest, WithoutAConnector_NoSupportIsClaimedAndReadRequestsAreIgnored) {
  service.on("POST", streamPathOf("c1")).events({readRequest("call-1", Json::object()), {{"type", "done"}}});
  send(QStringLiteral("看看经营数据"));
  ASSERT_EQ(streams().size(), 1u);
  EXPECT_FALSE(streams()[0].json().contains("supports_laike_connector"));
  EXPECT_TRUE(posts().empty());
}

TEST_F(TurnEngineLaikeTest, AStreamedRequest_IsClaimedReadAndAnsweredOnce) {
  engine.setLaikeConnector(&laike);
  laike.answer.clear();  // an empty report is answered with the fixed sentence
  service.on("POST", streamPathOf("c1"))
      .events({readRequest("call-1", {{"periods", {"近7天"}}, {"report", "overview"}}),
               readRequest("call-1", {{"periods", {"近7天"}}}),
               readRequest("call-2", {{"operation", "discover"}, {"menu", "经营"}}),
               {{"type", "done"}, {"message", {{"content", "分析完成"}}}}});
  send(QStringLiteral("看看经营数据"));

  const Json body = streams()[0].json();
  EXPECT_EQ(body["supports_laike_connector"], true);
  EXPECT_EQ(body["supports_laike_results"], true);
  // The second call-1 event repeats an answered call and is not read again.
  ASSERT_EQ(laike.reads.size(), 1u);  // the repeated call is not read again
  EXPECT_EQ(laike.reads[0].first, std::vector<QString>{QStringLiteral("近7天")});
  EXPECT_EQ(laike.reads[0].second, "overview");
  EXPECT_EQ(laike.discovered, std::vector<QString>{QStringLiteral("经营")});
  const auto sent = posts();
  ASSERT_EQ(sent.size(), 4u);  // claim and result, for each of the two calls
  // A claim is the call id alone; the result follows with the same id.
  EXPECT_EQ(sent[0].json(), Json({{"call_id", "call-1"}}));
  // The empty report is replaced by the fixed sentence.
  EXPECT_EQ(sent[1].json(), Json({{"call_id", "call-1"}, {"result", "客户端未取得报表数据。"}}));
  EXPECT_EQ(sent[2].json(), Json({{"call_id", "call-2"}}));
  ASSERT_TRUE(lastTurn);
  EXPECT_FALSE(lastTurn->failure);
  EXPECT_EQ(lastTurn->reply, QStringLiteral("分析完成"));
}

TEST_F(TurnEngineLaikeTest, AFailedClaim_LeavesTheCallForALaterAttempt) {
  engine.setLaikeConnector(&laike);
  // Routes are cleared so the conflict route is tried first; after its one use, claims fall
  // through to the accepting route.
  service.clearRoutes();
  service.on("POST", kResultPath).error(409, "CLAIMED_ELSEWHERE").times(1);
  service.on("POST", kResultPath).data(Json::object());
  service.on("POST", streamPathOf("c1"))
      .events({readRequest("call-1", Json::object()), readRequest("call-1", Json::object()), {{"type", "done"}}});
  send(QStringLiteral("看看经营数据"));
  // The first event's claim fails, so only the repeated call-1 is read.
  EXPECT_EQ(laike.reads.size(), 1u);
  EXPECT_EQ(posts().size(), 3u);  // the failed claim, then claim and result
}

TEST_F(TurnEngineLaikeTest, TheResultPathIsPolledWhileTheReplyRuns) {
  engine.setLaikeConnector(&laike);
  // Each poll returns a pending read for call-9.
  service.on("GET", kResultPath).data(readRequest("call-9", {{"periods", {"近30天"}}}));
  // The stream stays open past one poll period.
  service.on("POST", streamPathOf("c1"))
      .events({{{"type", "status"}, {"phase", "reasoning"}}, {{"type", "done"}}},
              TurnEngine::kLaikePollPeriod + 1500ms);
  send(QStringLiteral("看看经营数据"));
  // At least one poll happened while the reply ran.
  EXPECT_GE(service.requests("GET", kResultPath).size(), 1u);
  ASSERT_EQ(laike.reads.size(), 1u);
  EXPECT_EQ(laike.reads[0].first, std::vector<QString>{QStringLiteral("近30天")});
  // Claim and result for call-9 only.
  EXPECT_EQ(posts().size(), 2u);
}

// A report asked for in the done message is read once and its text stored under the message id.
TEST_F(TurnEngineLaikeTest, AFinalMessageReport_IsReadAndKeptWithItsMessage) {
  engine.setLaikeConnector(&laike);
  service.on("POST", streamPathOf("c1"))
      .events({{{"type", "done"},
                {"message", {{"id", "m-7"}, {"content", "报告如下"},
                             {"laike_connector", {{"periods", {"近7天", "近30天"}}, {"report", "full"}}}}}}});
  send(QStringLiteral("做一份经营报告"));
  ASSERT_EQ(laike.reads.size(), 1u);
  EXPECT_EQ(laike.reads[0].first.size(), 2u);
  // reportTexts is keyed by the final message's id "m-7".
  EXPECT_EQ(state.reportTexts[QStringLiteral("m-7")], laike.answer);
  ASSERT_TRUE(lastTurn);
  // Reading a report does not mark the turn as handling the desktop.
  EXPECT_FALSE(lastTurn->handlingDesktop);
}

TEST_F(TurnEngineLaikeTest, McpSwitchedOff_NeverAnswers) {
  engine.setLaikeConnector(&laike);
  // With mcpEnabled false the stream claims no support and read requests go unanswered.
  runTask(api.setPreference(QStringLiteral("mcpEnabled"), Json(false)));
  service.on("POST", streamPathOf("c1")).events({readRequest("call-1", Json::object()), {{"type", "done"}}});
  send(QStringLiteral("看看经营数据"));
  EXPECT_FALSE(streams()[0].json().contains("supports_laike_connector"));
  EXPECT_TRUE(laike.reads.empty());
  EXPECT_TRUE(posts().empty());
}

}  // namespace
}  // namespace halvex::testing
