// The JSON request: headers, body, the data member, time-outs, cancellation and the account id.

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <set>

#include "tests/core/api/api_test_support.h"

namespace halvex::testing {
namespace {

TEST_F(ApiTest, SignedInPostCarriesTokenKeyAndJsonBody) {
  service.on("POST", "/api/v1/orders").data({{"id", "o1"}});
  api.setToken(QStringLiteral("tok-1"));
  const Outcome outcome = run(api.request(QStringLiteral("/api/v1/orders?source=menu"),
                                          {.method = "POST",
                                           .data = Json{{"plan", "pro"}, {"months", 12}},
                                           .idempotencyKey = QStringLiteral("key-1")}));
  ASSERT_FALSE(outcome.failure) << outcome.failure->message().toStdString();
  EXPECT_EQ(outcome.data, (Json{{"id", "o1"}}));

  const auto recorded = service.requests("POST", "/api/v1/orders");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(recorded[0].header("Idempotency-Key"), "key-1");
  EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
  EXPECT_EQ(recorded[0].query("source"), "menu");
  // Member order is kept on the wire.
  EXPECT_EQ(recorded[0].body, R"({"plan":"pro","months":12})");
}

TEST_F(ApiTest, SignedOutRequestWithoutKeySendsNeitherHeaderNorBody) {
  service.on("GET", "/api/v1/models").data(Json::array());
  const Outcome outcome = run(api.request(QStringLiteral("/api/v1/models")));
  ASSERT_FALSE(outcome.failure);
  const auto recorded = service.requests("GET", "/api/v1/models");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(recorded[0].header("Authorization").has_value());
  EXPECT_FALSE(recorded[0].header("Idempotency-Key").has_value());
  EXPECT_TRUE(recorded[0].body.empty());
}

TEST_F(ApiTest, EveryMethodIsSentAsGiven) {
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    service.on(method, "/api/v1/thing").data(method);
    const Outcome outcome = run(api.request(QStringLiteral("/api/v1/thing"), {.method = method}));
    ASSERT_FALSE(outcome.failure) << method;
    EXPECT_EQ(outcome.data, method);
    EXPECT_EQ(service.requests(method, "/api/v1/thing").size(), 1u) << method;
  }
}

TEST_F(ApiTest, AnswerWithoutDataMemberGivesNull) {
  service.on("DELETE", "/api/v1/conversations/c1").json(Json{{"ok", true}});
  const Outcome outcome = run(api.request(QStringLiteral("/api/v1/conversations/c1"), {.method = "DELETE"}));
  ASSERT_FALSE(outcome.failure);
  EXPECT_TRUE(outcome.data.is_null());
}

TEST_F(ApiTest, SuccessBodyThatIsNotAnObjectIsAFormatError) {
  for (const char* body : {"[1,2]", "\"text\"", "not json at all", ""}) {
    service.clearRoutes();
    service.on("GET", "/api/v1/me").body(body);
    const Outcome outcome = run(api.request(QStringLiteral("/api/v1/me")));
    EXPECT_FALSE(outcome.failure) << body;
    EXPECT_TRUE(outcome.otherError.has_value()) << body;
  }
}

// Past a quarter MiB the answer is parsed on a worker: the same data, errors and account id.
TEST_F(ApiTest, LongAnswersReadTheSameAsShortOnes) {
  Json rows = Json::array();
  for (int index = 0; index < 12000; ++index) rows.push_back({{"id", "s" + std::to_string(index)}, {"name", "周报"}});
  ASSERT_GT((Json{{"data", rows}}.dump().size()), 256u * 1024u);
  service.on("GET", "/api/v1/catalog/skills").data(rows);
  const Outcome outcome = run(api.request(QStringLiteral("/api/v1/catalog/skills")));
  ASSERT_FALSE(outcome.failure);
  EXPECT_EQ(outcome.data, rows);

  const std::string padding(300 * 1024, ' ');
  for (const std::string& body : {"[1,2]" + padding, "{\"data\": [" + padding, padding}) {
    service.clearRoutes();
    service.on("GET", "/api/v1/catalog/skills").body(body);
    const Outcome broken = run(api.request(QStringLiteral("/api/v1/catalog/skills")));
    EXPECT_FALSE(broken.failure);
    EXPECT_TRUE(broken.otherError.has_value()) << body.substr(0, 12);
  }

  api.setToken(QStringLiteral("tok-1"));
  service.on("GET", "/api/v1/me").data({{"id", "acc-7"}, {"bio", std::string(300 * 1024, 'x')}});
  run(api.request(QStringLiteral("/api/v1/me")));
  EXPECT_EQ(api.accountId(), QStringLiteral("acc-7"));
}

TEST_F(ApiTest, AccountIdComesFromMeAnsweredUnderTheCurrentToken) {
  api.setToken(QStringLiteral("tok-1"));
  service.on("GET", "/api/v1/me").data({{"id", "acc-7"}, {"nickname", "n"}}).times(1);
  run(api.request(QStringLiteral("/api/v1/me")));
  EXPECT_EQ(api.accountId(), QStringLiteral("acc-7"));

  // An answer without an id sets the empty id.
  service.on("GET", "/api/v1/me").data({{"nickname", "n"}}).times(1);
  run(api.request(QStringLiteral("/api/v1/me")));
  EXPECT_EQ(api.accountId(), QString());

  // Another path answering the same shape leaves it alone.
  service.on("GET", "/api/v1/me/profile").data({{"id", "other"}});
  run(api.request(QStringLiteral("/api/v1/me/profile")));
  EXPECT_EQ(api.accountId(), QString());

  // An id that is not text is a format error, not a silent empty id.
  service.on("GET", "/api/v1/me").data({{"id", 5}}).times(1);
  const Outcome outcome = run(api.request(QStringLiteral("/api/v1/me")));
  EXPECT_TRUE(outcome.otherError.has_value());
}

TEST_F(ApiTest, MeAnsweredAfterTheTokenChangedLeavesTheAccountAlone) {
  service.on("GET", "/api/v1/me").data({{"id", "old-account"}}).delay(300ms);
  api.setToken(QStringLiteral("old"));
  auto pending = capture(api.request(QStringLiteral("/api/v1/me")));
  ASSERT_TRUE(service.waitForRequest("/api/v1/me").has_value());
  api.setToken(QStringLiteral("new"));
  runTask(std::move(pending));
  EXPECT_EQ(api.accountId(), QString());

  // Signed out while it ran: still untouched.
  api.setToken(QStringLiteral("again"));
  auto second = capture(api.request(QStringLiteral("/api/v1/me")));
  api.setToken(QString());
  runTask(std::move(second));
  EXPECT_EQ(api.accountId(), QString());
}

TEST_F(ApiTest, NewTokenForgetsTheAccountId) {
  api.setToken(QStringLiteral("tok"));
  service.on("GET", "/api/v1/me").data({{"id", "acc"}});
  run(api.request(QStringLiteral("/api/v1/me")));
  ASSERT_EQ(api.accountId(), QStringLiteral("acc"));
  api.setToken(QStringLiteral("tok-2"));
  EXPECT_EQ(api.accountId(), QString());
}

TEST(ReceiveTimeoutTest, RulesInOrder) {
  ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:1")));
  struct Case {
    const char* path;
    const char* method;
    std::chrono::seconds expected;
  };
  const Case cases[] = {
      {"/api/v1/agent-voice/session", "POST", 45s},
      {"/api/v1/agent-voice/x/skill-decision", "POST", 45s},  // first rule wins
      {"/api/v1/messages/m1/skill-decision", "POST", 900s},
      {"/api/v1/images", "POST", 300s},
      {"/api/v1/images", "GET", 30s},
      {"/api/v1/images?page=2", "POST", 30s},  // exact path only
      {"/api/v1/desktop-actions/a/project-step", "GET", 180s},
      {"/api/v1/desktop-actions/a/project-step", "PUT", 180s},
      {"/api/v1/desktop-actions/a/project-step/stream", "POST", 30s},
      {"/api/v1/conversations", "GET", 30s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api.receiveTimeoutFor(QString::fromUtf8(c.path), QString::fromUtf8(c.method)), c.expected)
        << c.method << " " << c.path;
  }
}

// Records the transfer time-out each outgoing request carries.
class RecordingNetwork : public QNetworkAccessManager {
 public:
  std::vector<std::pair<QString, int>> sent;

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* body) override {
    sent.emplace_back(request.url().path(), request.transferTimeout());
    return QNetworkAccessManager::createRequest(op, request, body);
  }
};

TEST(ReceiveTimeoutTest, RequestsGoOutWithTheirTimeout) {
  TestService service;
  RecordingNetwork network;
  ApiClient api(QUrl(QString::fromStdString(service.baseUrl())), {}, &network);
  service.on("POST", "/api/v1/images").data(Json::object());
  service.on("POST", "/api/v1/desktop-actions/a/project-step").data(Json::object());
  service.on("GET", "/api/v1/me").data(Json::object());
  service.on("POST", "/api/v1/conversations/c/stream").events({{{"type", "done"}}});

  run(api.request(QStringLiteral("/api/v1/images"), {.method = "POST", .data = Json::object()}));
  run(api.projectStep(QStringLiteral("/api/v1/desktop-actions/a"), {}));
  run(api.request(QStringLiteral("/api/v1/me")));
  runStream(api.requestStream(QStringLiteral("/api/v1/conversations/c/stream"), {.requestKey = "k"}));

  const std::vector<std::pair<QString, int>> expected = {
      {"/api/v1/images", 300'000},
      {"/api/v1/desktop-actions/a/project-step", 180'000},
      {"/api/v1/me", 30'000},
      {"/api/v1/conversations/c/stream", 900'000},
  };
  EXPECT_EQ(network.sent, expected);
}

TEST(ReceiveTimeoutTest, SilentServiceTimesOutAsConnectionLoss) {
  TestService service;
  ApiClient api(QUrl(QString::fromStdString(service.baseUrl())), {.receive = 300ms});
  service.on("GET", "/api/v1/me").delay(3s).data(Json::object());
  const Outcome outcome = run(api.request(QStringLiteral("/api/v1/me")));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.failure->message(), QStringLiteral("无法连接服务器，请检查网络后重试"));
  EXPECT_EQ(outcome.failure->code(), QStringLiteral("CONNECTION_LOST"));
}

TEST_F(ApiTest, CancellationFailsWithoutCode) {
  service.on("GET", "/api/v1/slow").delay(3s).data(Json::object());
  CancelToken cancel;
  auto pending = capture(api.request(QStringLiteral("/api/v1/slow"), {.cancelToken = cancel}));
  ASSERT_TRUE(service.waitForRequest("/api/v1/slow").has_value());
  cancel.cancel();
  const Outcome outcome = runTask(std::move(pending));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.failure->message(), QStringLiteral("无法连接服务器，请检查网络后重试"));
  EXPECT_FALSE(outcome.failure->code().has_value());
}

TEST_F(ApiTest, AlreadyCancelledRequestIsNeverSent) {
  CancelToken cancel;
  cancel.cancel();
  const Outcome outcome = run(api.request(QStringLiteral("/api/v1/me"), {.cancelToken = cancel}));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_FALSE(outcome.failure->code().has_value());
  EXPECT_TRUE(service.requests().empty());
}

TEST(RequestKeyTest, FortyEightLowercaseHexDigitsFreshEachTime) {
  const QRegularExpression form(QStringLiteral("^[0-9a-f]{48}$"));
  std::set<QString> seen;
  for (int i = 0; i < 200; ++i) {
    const QString key = ApiClient::newRequestKey();
    EXPECT_TRUE(form.match(key).hasMatch()) << key.toStdString();
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace halvex::testing
