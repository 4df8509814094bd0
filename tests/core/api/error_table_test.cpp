// Every row of the error-code table, exercised over real HTTP: the service answers with the
// code on the row's path and the client must choose exactly that row's sentence.

#include "tests/core/api/api_test_support.h"

namespace halvex::testing {
namespace {

// One row of the table: ROW is its number, CODE is what the service sends, PATH is where it is
// sent, and MESSAGE is the sentence the client must produce.
struct CodeRow {
  int row;
  const char* code;
  const char* path;
  const char* message;
};

// Rows are keyed by code and path together. VALIDATION_ERROR gets its own sentence on the
// password, registration and desktop-action paths and falls back to row 37 elsewhere. Row 34
// appears twice for its two paths, and several codes share one sentence. Row 62's code is itself a
// sentence with the skill-failure prefix, and on the skill-decision path it is shown as sent.
const CodeRow kCodeRows[] = {
    {1, "VOICE_PROVIDER_AUTH", "/api/v1/some/resource", "火山语音鉴权失败，请在后台核对语音 API Key"},
    {2, "VOICE_PROVIDER_ACCESS", "/api/v1/some/resource", "当前语音凭据无权调用此服务，请在火山控制台核对资源权限"},
    {3, "VOICE_PROVIDER_BUSY", "/api/v1/some/resource", "语音服务繁忙，请稍后再试"},
    {4, "VOICE_PROVIDER_FAILED", "/api/v1/some/resource", "语音服务暂时未能处理请求"},
    {5, "VOICE_DISABLED", "/api/v1/some/resource", "管理员已关闭语音聊天"},
    {6, "QR_LOGIN_EXPIRED", "/api/v1/some/resource", "二维码已过期或已使用，请在电脑端刷新"},
    {7, "INSUFFICIENT_CREDITS", "/api/v1/some/resource", "算力余额不足，本次请求未扣费"},
    {8, "CONTEXT_INPUT_TOO_LARGE", "/api/v1/some/resource", "本次输入超过上下文窗口，请选择更大的窗口或缩短输入"},
    {9, "CONTEXT_WINDOW_TOO_LARGE", "/api/v1/some/resource", "上下文窗口超过模型上限，请重新选择"},
    {10, "TASK_BUDGET_REACHED", "/api/v1/some/resource", "下一步所需算力超过任务预算"},
    {11, "TASK_CHECKPOINT_CONFLICT", "/api/v1/some/resource", "任务进度已变更，请重新连接任务"},
    {12, "PRODUCT_CHANGED", "/api/v1/some/resource", "商品已变更，请重新选择商品并确认价格"},
    {13, "INVALID_PAYMENT", "/api/v1/some/resource", "支付信息未通过校验，请重新打开订单"},
    {14, "PAYMENT_QUERY_FAILED", "/api/v1/some/resource", "支付渠道暂时无法查单，请稍后重试"},
    {15, "PAYMENT_BASE_MISSING", "/api/v1/some/resource", "支付回调地址尚未配置"},
    {16, "IMAGE_PROVIDER_ERROR", "/api/v1/some/resource", "图片供应商未返回可用图片，请检查模型配置或稍后重试"},
    {17, "IMAGE_MODEL_UNAVAILABLE", "/api/v1/some/resource", "图片模型不可用，请刷新模型列表"},
    {18, "MUSIC_MODEL_UNAVAILABLE", "/api/v1/some/resource", "音乐模型不可用，请刷新或检查后台路由"},
    {19, "INVALID_MUSIC_INPUT", "/api/v1/some/resource", "请填写音乐风格或歌词，纯音乐需要风格描述"},
    {20, "MULTIPLE_REFERENCE_IMAGES", "/api/v1/some/resource", "当前一次支持一张参考图，请选择一张后重试"},
    {21, "INVALID_IMAGE_REQUEST", "/api/v1/some/resource", "请检查描述和参考图，支持 PNG、JPEG、WebP 或 GIF"},
    {22, "INVALID_ATTACHMENTS", "/api/v1/some/resource", "请检查描述和参考图，支持 PNG、JPEG、WebP 或 GIF"},
    {23, "ATTACHMENT_STORAGE_UNAVAILABLE", "/api/v1/some/resource", "附件存储暂时不可用，请稍后重试或联系管理员检查 COS 配置"},
    {24, "INVALID_CODE", "/api/v1/some/resource", "验证码无效、已使用或已过期"},
    {25, "PHONE_IN_USE", "/api/v1/some/resource", "该手机号已绑定其他账号"},
    {26, "NEW_PHONE_REQUIRED", "/api/v1/some/resource", "请输入与当前号码不同的新手机号"},
    {27, "PHONE_REQUIRED", "/api/v1/some/resource", "此操作需要绑定手机号"},
    {28, "INVALID_CREDENTIALS", "/api/v1/some/resource", "账号或密码错误"},
    {29, "INVALID_AVATAR", "/api/v1/some/resource", "头像图片无效，请重新选择"},
    {30, "INVALID_PROFILE", "/api/v1/some/resource", "请填写昵称"},
    {31, "PASSWORD_ALREADY_SET", "/api/v1/some/resource", "此账号已设置密码，可继续登录"},
    {32, "VALIDATION_ERROR", "/api/v1/auth/set-password", "密码长度需为 8 至 128 位"},
    {33, "ACCOUNT_EXISTS", "/api/v1/some/resource", "该账号已注册"},
    {34, "VALIDATION_ERROR", "/api/v1/auth/password-login", "账号需为 4-32 位字母、数字或下划线且以字母开头，密码至少 8 位"},
    {34, "VALIDATION_ERROR", "/api/v1/auth/register", "账号需为 4-32 位字母、数字或下划线且以字母开头，密码至少 8 位"},
    {35, "VALIDATION_ERROR", "/api/v1/desktop-actions/a1/project-step", "本机任务结果未通过服务端校验"},
    {36, "VALIDATION_ERROR", "/api/v1/desktop-actions/a1/changes", "本机文件变更记录未通过服务端校验"},
    {37, "VALIDATION_ERROR", "/api/v1/some/resource", "请求参数未通过校验"},
    {38, "INVALID_DESTINATION", "/api/v1/some/resource", "请检查邮箱或中国大陆手机号"},
    {39, "REGISTRATION_IP_LIMIT", "/api/v1/some/resource", "当前网络的注册数量已达上限，请稍后再试"},
    {40, "SMS_SEND_FAILED", "/api/v1/some/resource", "短信发送失败，请稍后再试"},
    {41, "SMS_NOT_CONFIGURED", "/api/v1/some/resource", "短信服务暂不可用，请稍后再试"},
    {42, "RATE_LIMITED", "/api/v1/some/resource", "验证码发送过于频繁，请稍后重试"},
    {43, "UNAUTHENTICATED", "/api/v1/some/resource", "登录已过期，请重新登录"},
    {44, "DEVICE_ONLINE", "/api/v1/some/resource", "这台电脑已上线，请在它离线后移除"},
    {45, "MODEL_UNAVAILABLE", "/api/v1/some/resource", "当前模型已停用，请同步模型列表"},
    {46, "PROVIDER_ERROR", "/api/v1/some/resource", "模型服务暂时不可用，请稍后重试"},
    {47, "PROVIDER_TIMEOUT", "/api/v1/some/resource", "模型响应超时，请稍后重试"},
    {48, "PROVIDER_CONNECTION_FAILED", "/api/v1/some/resource", "无法连接模型渠道"},
    {49, "SKILL_INPUT_REQUIRED", "/api/v1/some/resource", "请在消息中粘贴技能所需的链接"},
    {50, "SKILL_CREDENTIAL_MISSING", "/api/v1/some/resource", "技能接口凭据未在服务端配置，请联系管理员"},
    {51, "SKILL_ENDPOINT_INVALID", "/api/v1/some/resource", "技能接口地址无效，请联系管理员"},
    {52, "SKILL_NOT_EXECUTABLE", "/api/v1/some/resource", "该技能尚未配置可调用的接口"},
    {53, "SKILL_REQUIRES_WINDOWS_SIDEBAR", "/api/v1/some/resource", "请在 Windows 客户端的侧栏浏览器使用此技能"},
    {54, "LAIKE_USE_LOCAL_CONNECTOR", "/api/v1/some/resource", "请从「连接器 → 抖音来客」在本机分析"},
    {55, "SKILL_METHOD_UNSUPPORTED", "/api/v1/some/resource", "该技能接口暂不支持此请求方式"},
    {56, "SKILL_BILLING_UNAVAILABLE", "/api/v1/some/resource", "该技能的计费方式暂未开通"},
    {57, "SKILL_REQUIRES_MODEL", "/api/v1/some/resource", "调用技能需要先选择可用的 AI 模型"},
    {58, "SKILL_REQUIRES_LOCAL_MODEL", "/api/v1/some/resource", "调用技能需要先选择可用的 AI 模型"},
    {59, "SKILL_PROVIDER_TIMEOUT", "/api/v1/some/resource", "技能服务响应超时，请稍后重试"},
    {60, "SKILL_DOWNLOAD_UNAVAILABLE", "/api/v1/some/resource", "视频解析失败，技能服务未提供可用下载地址"},
    {61, "SKILL_DOWNLOAD_RUNNING", "/api/v1/some/resource", "这条下载请求仍在处理中，请稍后查看结果"},
    {63, "SKILL_PROVIDER_ERROR", "/api/v1/some/resource", "技能服务暂时无法处理请求，请稍后重试"},
    {64, "SKILL_RESPONSE_INVALID", "/api/v1/some/resource", "技能服务暂时无法处理请求，请稍后重试"},
    {65, "SKILL_RESPONSE_TOO_LARGE", "/api/v1/some/resource", "技能服务返回内容过大，请联系管理员"},
    {66, "IDEMPOTENCY_CONFLICT", "/api/v1/some/resource", "请求标识冲突，请重新输入消息"},
    {67, "ANNOUNCEMENT_UNAVAILABLE", "/api/v1/some/resource", "这条公告已下架或不存在"},
    {68, "RESOURCE_NOT_FOUND", "/api/v1/some/resource", "对话不存在或无权访问"},
    {62, "技能任务失败：视频链接已失效", "/api/v1/skills/s1/skill-decision", "技能任务失败：视频链接已失效"},
};

// Each row is checked over HTTP for four things: the sentence, the code passed through unchanged,
// the unauthorized flag set only for UNAUTHENTICATED, and no key retry.
TEST_F(ApiTest, EveryCodeOfTheTableGivesItsRowsMessage) {
  for (const CodeRow& row : kCodeRows) {
    SCOPED_TRACE(::testing::Message() << "row " << row.row << " " << row.code << " on " << row.path);
    // Many rows share one path, so the routes are cleared to let each request meet only its own
    // row's route.
    service.clearRoutes();
    service.on("POST", row.path).error(400, row.code);
    // Each row posts the same empty JSON object, so only the code and the path decide the
    // sentence.
    const Outcome outcome = run(api.request(QString::fromUtf8(row.path), {.method = "POST", .data = Json::object()}));
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->message().toStdString(), row.message);
    EXPECT_EQ(outcome.failure->code(), QString::fromUtf8(row.code));
    EXPECT_EQ(outcome.failure->unauthorized(), std::string(row.code) == "UNAUTHENTICATED");
    // None of these codes asks the client to retry with a new key.
    EXPECT_FALSE(outcome.failure->retryWithNewKey());
  }
}

// Answers that name no row of the table, and answers that never came.
TEST_F(ApiTest, AnswersOutsideTheTableFallToTheGeneralRows) {
  // Each case carries either a code the table does not name or no usable code at all. The failure
  // keeps the code only when it is text inside an error object; otherwise the code is empty.
  struct Case {
    const char* name;
    const char* path;
    int status;
    std::string body;
    std::optional<QString> code;
  };
  // The skill-prefix case shows that such a code reaches the user as written only on row 62's
  // path; off that path it gets the general sentence.
  const Case cases[] = {
      {"unknown code", "/api/v1/x", 500, R"({"error":{"code":"SOMETHING_NEW"}})", QStringLiteral("SOMETHING_NEW")},
      {"skill prefix off its path", "/api/v1/x", 400, R"({"error":{"code":"技能任务失败：超时"}})",
       QStringLiteral("技能任务失败：超时")},
      {"401 without the envelope", "/api/v1/x", 401, "Unauthorized", std::nullopt},
      {"code that is not text", "/api/v1/x", 400, R"({"error":{"code":42}})", std::nullopt},
      {"error that is not an object", "/api/v1/x", 400, R"({"error":"INVALID_CODE"})", std::nullopt},
      {"body that is not JSON", "/api/v1/x", 502, "<html>bad gateway</html>", std::nullopt},
      {"success envelope with failing status", "/api/v1/x", 503, R"({"data":{}})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRoutes();
    service.on("GET", c.path).status(c.status).body(c.body);
    const Outcome outcome = run(api.request(QString::fromUtf8(c.path)));
    ASSERT_TRUE(outcome.failure.has_value());
    // Every case here gets the same general sentence, whatever the status.
    EXPECT_EQ(outcome.failure->message(), QStringLiteral("请求失败，请稍后重试"));
    EXPECT_EQ(outcome.failure->code(), c.code);
    // Even a 401 status does not mark the failure unauthorized when the UNAUTHENTICATED code is
    // missing.
    EXPECT_FALSE(outcome.failure->unauthorized());
  }
}

TEST(ApiFailureTest, NoAnswerAtAllIsAConnectionLoss) {
  // closedPort returns a loopback port whose listener is already closed, so nothing accepts the
  // connection.
  ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort())));
  const Outcome outcome = run(api.request(QStringLiteral("/api/v1/me")));
  ASSERT_TRUE(outcome.failure.has_value());
  // With no HTTP answer at all, the client reports CONNECTION_LOST and its own sentence rather
  // than any table row.
  EXPECT_EQ(outcome.failure->message(), QStringLiteral("无法连接服务器，请检查网络后重试"));
  EXPECT_EQ(outcome.failure->code(), QStringLiteral("CONNECTION_LOST"));
  EXPECT_TRUE(outcome.failure->isConnectionLost());
}

TEST_F(ApiTest, ConnectionDroppedBeforeTheAnswerIsAConnectionLoss) {
  // Here the connection opens but closes before any reply, and the client must treat that the same
  // as no connection.
  service.on("GET", "/api/v1/me").dropBeforeAnswer();
  const Outcome outcome = run(api.request(QStringLiteral("/api/v1/me")));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.failure->message(), QStringLiteral("无法连接服务器，请检查网络后重试"));
  EXPECT_EQ(outcome.failure->code(), QStringLiteral("CONNECTION_LOST"));
}

}  // namespace
}  // namespace halvex::testing
