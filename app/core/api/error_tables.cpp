/*
 * Turns failed service exchanges into ApiFailure values. requestFailure reads the envelope's error
 * code only when the exchange was answered. It then walks kRequestRows in order and takes the
 * first row whose code and path rule both match, falling back to one of two generic sentences.
 * streamErrorEventFailure reads an error event's own members, wording two codes from the event
 * itself and the rest through kStreamRows. requestFailure and streamTransportFailure both tag an
 * unanswered, uncancelled exchange with the connection-lost code, and streamTransportFailure gives
 * only an expired login its own sentence.
 */
#include "app/core/api/error_tables.h"

#include <array>
#include <initializer_list>
#include <string_view>

#include "app/core/api/json_members.h"

namespace halvex {
namespace {

// Not a code but a prefix: the row that uses it matches codes beginning with it, and the code text
// itself becomes the message.
constexpr const char* kSkillTaskFailedPrefix = "技能任务失败：";
// Chosen when no status line came back, so no code could be read.
constexpr const char* kNoAnswer = "无法连接服务器，请检查网络后重试";
// Chosen when the service answered but no row matched, including answers whose body holds no text
// code.
constexpr const char* kAnswered = "请求失败，请稍后重试";

// How a row's paths are tested against the request path; Any ignores them.
enum class PathRule {
  Any,
  Exactly,   // the path equals one of the texts
  EndsWith,  // the path ends with the text
  // The code begins with the skill-task prefix and the path ends with the text; the code itself
  // is the message (the service writes the sentence into the code of a failed skill decision).
  PrefixOnSkillDecision,
};

struct RequestRow {
  const char* code;
  PathRule rule;
  // Empty for Any rows; EndsWith and PrefixOnSkillDecision read only the first entry.
  std::initializer_list<const char*> paths;
  // Null only on the prefix row, and requestFailure never reads it there because the code is the
  // message.
  const char* message;
};

// In order: the first row that matches wins.
const RequestRow kRequestRows[] = {
    {"VOICE_PROVIDER_AUTH", PathRule::Any, {}, "火山语音鉴权失败，请在后台核对语音 API Key"},
    {"VOICE_PROVIDER_ACCESS", PathRule::Any, {}, "当前语音凭据无权调用此服务，请在火山控制台核对资源权限"},
    {"VOICE_PROVIDER_BUSY", PathRule::Any, {}, "语音服务繁忙，请稍后再试"},
    {"VOICE_PROVIDER_FAILED", PathRule::Any, {}, "语音服务暂时未能处理请求"},
    {"VOICE_DISABLED", PathRule::Any, {}, "管理员已关闭语音聊天"},
    {"QR_LOGIN_EXPIRED", PathRule::Any, {}, "二维码已过期或已使用，请在电脑端刷新"},
    {"INSUFFICIENT_CREDITS", PathRule::Any, {}, "算力余额不足，本次请求未扣费"},
    {"CONTEXT_INPUT_TOO_LARGE", PathRule::Any, {}, "本次输入超过上下文窗口，请选择更大的窗口或缩短输入"},
    {"CONTEXT_WINDOW_TOO_LARGE", PathRule::Any, {}, "上下文窗口超过模型上限，请重新选择"},
    {"TASK_BUDGET_REACHED", PathRule::Any, {}, "下一步所需算力超过任务预算"},
    {"TASK_CHECKPOINT_CONFLICT", PathRule::Any, {}, "任务进度已变更，请重新连接任务"},
    {"PRODUCT_CHANGED", PathRule::Any, {}, "商品已变更，请重新选择商品并确认价格"},
    {"INVALID_PAYMENT", PathRule::Any, {}, "支付信息未通过校验，请重新打开订单"},
    {"PAYMENT_QUERY_FAILED", PathRule::Any, {}, "支付渠道暂时无法查单，请稍后重试"},
    {"PAYMENT_BASE_MISSING", PathRule::Any, {}, "支付回调地址尚未配置"},
    {"IMAGE_PROVIDER_ERROR", PathRule::Any, {}, "图片供应商未返回可用图片，请检查模型配置或稍后重试"},
    {"IMAGE_MODEL_UNAVAILABLE", PathRule::Any, {}, "图片模型不可用，请刷新模型列表"},
    {"MUSIC_MODEL_UNAVAILABLE", PathRule::Any, {}, "音乐模型不可用，请刷新或检查后台路由"},
    {"INVALID_MUSIC_INPUT", PathRule::Any, {}, "请填写音乐风格或歌词，纯音乐需要风格描述"},
    {"MULTIPLE_REFERENCE_IMAGES", PathRule::Any, {}, "当前一次支持一张参考图，请选择一张后重试"},
    {"INVALID_IMAGE_REQUEST", PathRule::Any, {}, "请检查描述和参考图，支持 PNG、JPEG、WebP 或 GIF"},
    {"INVALID_ATTACHMENTS", PathRule::Any, {}, "请检查描述和参考图，支持 PNG、JPEG、WebP 或 GIF"},
    {"ATTACHMENT_STORAGE_UNAVAILABLE", PathRule::Any, {}, "附件存储暂时不可用，请稍后重试或联系管理员检查 COS 配置"},
    {"INVALID_CODE", PathRule::Any, {}, "验证码无效、已使用或已过期"},
    {"PHONE_IN_USE", PathRule::Any, {}, "该手机号已绑定其他账号"},
    {"NEW_PHONE_REQUIRED", PathRule::Any, {}, "请输入与当前号码不同的新手机号"},
    {"PHONE_REQUIRED", PathRule::Any, {}, "此操作需要绑定手机号"},
    {"INVALID_CREDENTIALS", PathRule::Any, {}, "账号或密码错误"},
    {"INVALID_AVATAR", PathRule::Any, {}, "头像图片无效，请重新选择"},
    {"INVALID_PROFILE", PathRule::Any, {}, "请填写昵称"},
    {"PASSWORD_ALREADY_SET", PathRule::Any, {}, "此账号已设置密码，可继续登录"},
    {"VALIDATION_ERROR", PathRule::Exactly, {"/api/v1/auth/set-password"}, "密码长度需为 8 至 128 位"},
    {"ACCOUNT_EXISTS", PathRule::Any, {}, "该账号已注册"},
    {"VALIDATION_ERROR", PathRule::Exactly, {"/api/v1/auth/register", "/api/v1/auth/password-login"},
     "账号需为 4-32 位字母、数字或下划线且以字母开头，密码至少 8 位"},
    {"VALIDATION_ERROR", PathRule::EndsWith, {"/project-step"}, "本机任务结果未通过服务端校验"},
    {"VALIDATION_ERROR", PathRule::EndsWith, {"/changes"}, "本机文件变更记录未通过服务端校验"},
    {"VALIDATION_ERROR", PathRule::Any, {}, "请求参数未通过校验"},
    {"INVALID_DESTINATION", PathRule::Any, {}, "请检查邮箱或中国大陆手机号"},
    {"REGISTRATION_IP_LIMIT", PathRule::Any, {}, "当前网络的注册数量已达上限，请稍后再试"},
    {"SMS_SEND_FAILED", PathRule::Any, {}, "短信发送失败，请稍后再试"},
    {"SMS_NOT_CONFIGURED", PathRule::Any, {}, "短信服务暂不可用，请稍后再试"},
    {"RATE_LIMITED", PathRule::Any, {}, "验证码发送过于频繁，请稍后重试"},
    {"UNAUTHENTICATED", PathRule::Any, {}, "登录已过期，请重新登录"},
    {"DEVICE_ONLINE", PathRule::Any, {}, "这台电脑已上线，请在它离线后移除"},
    {"MODEL_UNAVAILABLE", PathRule::Any, {}, "当前模型已停用，请同步模型列表"},
    {"PROVIDER_ERROR", PathRule::Any, {}, "模型服务暂时不可用，请稍后重试"},
    {"PROVIDER_TIMEOUT", PathRule::Any, {}, "模型响应超时，请稍后重试"},
    {"PROVIDER_CONNECTION_FAILED", PathRule::Any, {}, "无法连接模型渠道"},
    {"SKILL_INPUT_REQUIRED", PathRule::Any, {}, "请在消息中粘贴技能所需的链接"},
    {"SKILL_CREDENTIAL_MISSING", PathRule::Any, {}, "技能接口凭据未在服务端配置，请联系管理员"},
    {"SKILL_ENDPOINT_INVALID", PathRule::Any, {}, "技能接口地址无效，请联系管理员"},
    {"SKILL_NOT_EXECUTABLE", PathRule::Any, {}, "该技能尚未配置可调用的接口"},
    {"SKILL_REQUIRES_WINDOWS_SIDEBAR", PathRule::Any, {}, "请在 Windows 客户端的侧栏浏览器使用此技能"},
    {"LAIKE_USE_LOCAL_CONNECTOR", PathRule::Any, {}, "请从「连接器 → 抖音来客」在本机分析"},
    {"SKILL_METHOD_UNSUPPORTED", PathRule::Any, {}, "该技能接口暂不支持此请求方式"},
    {"SKILL_BILLING_UNAVAILABLE", PathRule::Any, {}, "该技能的计费方式暂未开通"},
    {"SKILL_REQUIRES_MODEL", PathRule::Any, {}, "调用技能需要先选择可用的 AI 模型"},
    {"SKILL_REQUIRES_LOCAL_MODEL", PathRule::Any, {}, "调用技能需要先选择可用的 AI 模型"},
    {"SKILL_PROVIDER_TIMEOUT", PathRule::Any, {}, "技能服务响应超时，请稍后重试"},
    {"SKILL_DOWNLOAD_UNAVAILABLE", PathRule::Any, {}, "视频解析失败，技能服务未提供可用下载地址"},
    {"SKILL_DOWNLOAD_RUNNING", PathRule::Any, {}, "这条下载请求仍在处理中，请稍后查看结果"},
    {kSkillTaskFailedPrefix, PathRule::PrefixOnSkillDecision, {"/skill-decision"}, nullptr},
    {"SKILL_PROVIDER_ERROR", PathRule::Any, {}, "技能服务暂时无法处理请求，请稍后重试"},
    {"SKILL_RESPONSE_INVALID", PathRule::Any, {}, "技能服务暂时无法处理请求，请稍后重试"},
    {"SKILL_RESPONSE_TOO_LARGE", PathRule::Any, {}, "技能服务返回内容过大，请联系管理员"},
    {"IDEMPOTENCY_CONFLICT", PathRule::Any, {}, "请求标识冲突，请重新输入消息"},
    {"ANNOUNCEMENT_UNAVAILABLE", PathRule::Any, {}, "这条公告已下架或不存在"},
    {"RESOURCE_NOT_FOUND", PathRule::Any, {}, "对话不存在或无权访问"},
};

// True when PATH fits the row's rule. Because the first match wins, an Any row for a code shadows
// every later row with the same code, which is why the generic VALIDATION_ERROR row comes after
// its path-specific ones.
bool pathMatches(const RequestRow& row, const QString& path) {
  switch (row.rule) {
    case PathRule::Any:
      return true;
    case PathRule::Exactly:
      // Whole-string comparison against each listed text.
      for (const char* candidate : row.paths) {
        if (path == QString::fromUtf8(candidate)) return true;
      }
      return false;
    case PathRule::EndsWith:
    case PathRule::PrefixOnSkillDecision:
      // Only the first listed text counts for these rules; every row using them lists exactly one.
      return path.endsWith(QString::fromUtf8(*row.paths.begin()));
  }
  // Reached only for a rule value outside the enumeration; each named rule returns inside the
  // switch.
  return false;
}

// A stream event code and its sentence, with no path. The wording for some codes differs from the
// request table's, for example SKILL_CREDENTIAL_MISSING, SKILL_NOT_EXECUTABLE and
// IMAGE_PROVIDER_ERROR.
struct StreamRow {
  const char* code;
  const char* message;
};

// The rows of the stream table whose wording does not depend on the event's other members.
const StreamRow kStreamRows[] = {
    {"SKILL_PROVIDER_TIMEOUT", "技能服务响应超时，请稍后重试"},
    {"SKILL_DOWNLOAD_UNAVAILABLE", "视频解析失败，技能服务未提供可用下载地址"},
    {"SKILL_DOWNLOAD_RUNNING", "这条下载请求仍在处理中，请稍后查看结果"},
    {"SKILL_PROVIDER_ERROR", "技能服务暂时无法处理请求，请稍后重试"},
    {"SKILL_CREDENTIAL_MISSING", "技能密钥尚未配置，请联系管理员"},
    {"SKILL_INPUT_REQUIRED", "请提供技能所需的链接"},
    {"SKILL_REQUIRES_WINDOWS_SIDEBAR", "请在 Windows 客户端的侧栏浏览器使用此技能"},
    {"LAIKE_USE_LOCAL_CONNECTOR", "请从「连接器 → 抖音来客」在本机分析"},
    {"SKILL_NOT_EXECUTABLE", "该技能尚未发布或暂不可用"},
    {"PROVIDER_TIMEOUT", "模型响应超时，请稍后重试"},
    {"PROVIDER_CONNECTION_FAILED", "无法连接模型渠道"},
    {"INSUFFICIENT_CREDITS", "算力余额不足，本次请求未扣费"},
    {"CONTEXT_INPUT_TOO_LARGE", "本次输入超过上下文窗口，请选择更大的窗口或缩短输入"},
    {"CONTEXT_WINDOW_TOO_LARGE", "上下文窗口超过模型上限，请重新选择"},
    {"TASK_BUDGET_REACHED", "下一步所需算力超过任务预算"},
    {"VIDEO_PRICE_CHANGED", "视频单价已更新，请重新选择模型并确认价格"},
    {"INVALID_DESKTOP_TOOL_CALL", "桌面操作参数无效，本次操作未执行。"},
    {"INVALID_CLARIFICATION", "模型未返回完整的问题，请在当前对话中重试。"},
    {"PROVIDER_ERROR", "模型服务暂时不可用，请稍后重试"},
    {"IMAGE_PROVIDER_ERROR", "图片生成失败，请稍后重试"},
    {"IMAGE_MODEL_UNAVAILABLE", "当前厂商的生图模型暂不可用"},
    {"MODEL_UNAVAILABLE", "当前模型已停用，请同步模型列表"},
    {"IDEMPOTENCY_CONFLICT", "请求标识冲突，请重新输入消息"},
};

// The error code of an `{"error": {"code": ...}}` envelope, when it is text.
std::optional<QString> envelopeCode(const std::optional<Json>& body) {
  // A missing body (the answer was not JSON) or a body that is not an object yields no code.
  if (!body || !body->is_object()) return std::nullopt;
  const auto error = body->find("error");
  // An error member that is absent or not an object gives no code either.
  if (error == body->end() || !error->is_object()) return std::nullopt;
  const auto code = error->find("code");
  // A numeric code is ignored rather than turned into text.
  if (code == error->end() || !code->is_string()) return std::nullopt;
  return QString::fromStdString(code->get<std::string>());
}

}  // namespace

ApiFailure requestFailure(const QString& path, const FailedExchange& exchange) {
  // Only an answered exchange has its body consulted; otherwise there is no code and the message
  // is the no-answer sentence.
  const std::optional<QString> code = exchange.answered ? envelopeCode(exchange.body) : std::nullopt;

  QString message;
  if (code) {
    // First match wins. Example: VALIDATION_ERROR at "/api/v1/auth/register" fails the
    // set-password row and stops at the second VALIDATION_ERROR row. The same code at "/x/changes"
    // reaches the "/changes" row, and at any other path it falls through to the generic row.
    for (const RequestRow& row : kRequestRows) {
      // For the prefix row, the code must begin with the prefix and the path must end with
      // "/skill-decision". The code text, prefix included, is then the message.
      if (row.rule == PathRule::PrefixOnSkillDecision) {
        if (code->startsWith(QString::fromUtf8(row.code)) && pathMatches(row, path)) {
          message = *code;
          break;
        }
        // A prefix code on another path is compared with the remaining rows, which hold only exact
        // codes, so it ends on the answered fallback.
        continue;
      }
      // Exact code comparison; a code no row lists leaves the message empty.
      if (*code == QLatin1String(row.code) && pathMatches(row, path)) {
        message = QString::fromUtf8(row.message);
        break;
      }
    }
  }
  // An empty message here means no code, an unknown code, or a known code whose path rule failed
  // in every row.
  if (message.isEmpty()) message = QString::fromUtf8(exchange.answered ? kAnswered : kNoAnswer);

  ApiFailure::Details details;
  // Only UNAUTHENTICATED marks the failure as unauthorized, whatever the path.
  details.unauthorized = code && *code == QLatin1String("UNAUTHENTICATED");
  // The service code is kept even when no row matched it. CONNECTION_LOST is set only when nothing
  // answered and the caller did not cancel, so a cancelled exchange carries no code.
  if (code) {
    details.code = code;
  } else if (!exchange.answered && !exchange.cancelled) {
    details.code = QString::fromLatin1(kConnectionLost);
  }
  return ApiFailure(message, details);
}

ApiFailure streamErrorEventFailure(const Json& event) {
  // A missing or non-string code gives none, and the comparisons below treat none as unequal to
  // every text.
  const std::optional<QString> code = jsonText(event, "code");
  const auto retryFlag = event.find("retry_with_new_key");
  // Only the boolean true sets the flag; the text "true" or the number 1 does not.
  const bool retryWithNewKey =
      retryFlag != event.end() && retryFlag->is_boolean() && retryFlag->get<bool>();

  QString message;
  // SKILL_FAILED takes the event's own message, with a fixed sentence when message is absent or
  // not a string. An empty message string falls through to the generic sentence below.
  if (code == QStringLiteral("SKILL_FAILED")) {
    message = jsonText(event, "message").value_or(QStringLiteral("技能执行失败"));
  } else if (code == QStringLiteral("STREAM_ALREADY_ATTEMPTED")) {
    message = retryWithNewKey ? QStringLiteral("上一条回复已中断，可以重新发送。")
                              : QStringLiteral("原请求已提交，请刷新对话查看结果。");
  } else if (code) {
    // Codes are unique in kStreamRows, so the order of the search does not change the result.
    for (const StreamRow& row : kStreamRows) {
      if (*code == QLatin1String(row.code)) {
        message = QString::fromUtf8(row.message);
        break;
      }
    }
  }
  // Covers no code, an unlisted code, and an empty SKILL_FAILED message.
  if (message.isEmpty()) message = QStringLiteral("回复中断，请重试");

  // The event's code is kept as sent, even when unlisted. A stream error event is never marked
  // unauthorized and never gets the connection-lost code.
  return ApiFailure(message, {.code = code, .retryWithNewKey = retryWithNewKey, .unauthorized = false});
}

ApiFailure streamTransportFailure(const FailedExchange& exchange) {
  const std::optional<QString> code = exchange.answered ? envelopeCode(exchange.body) : std::nullopt;
  // An expired login is the one code with its own sentence here, and that failure carries only the
  // unauthorized flag, with no code.
  if (code == QStringLiteral("UNAUTHENTICATED")) {
    return ApiFailure(QStringLiteral("登录已过期，请重新登录"), {.unauthorized = true});
  }
  ApiFailure::Details details;
  if (code) {
    details.code = code;
  } else if (!exchange.answered && !exchange.cancelled) {
    details.code = QString::fromLatin1(kConnectionLost);
  }
  // Any other code only rides along in the details; the sentence depends solely on whether the
  // service answered.
  return ApiFailure(QString::fromUtf8(exchange.answered ? kAnswered : kNoAnswer), details);
}

}  // namespace halvex
