/*
 * Runs one assistant browser step against a web page over the DevTools protocol. Each call goes
 * through callPage, which asks the source for the page anew, races the answer against a timer, and
 * turns silence or a vanished page into a LocalFailure. The main frame gets an isolated world, and
 * the page-action script is evaluated there with the action, the arguments without any local file,
 * the snapshot id and two flags. Uploads and drags add protocol calls and always clean up
 * afterwards. The script is read once with the host settings substituted.
 */
#include "app/features/browser/page_actions.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotimer.h>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/async/one_shot_signal.h"
#include "app/features/browser/browser_engine.h"

namespace halvex::browser {

namespace {

const QString kWorldName = QStringLiteral("HalvexSidebar");
const QString kNoAnswer = QStringLiteral("网页操作未返回，请先读取页面核对结果");
const QString kChanged = QStringLiteral("网页已变化，请重新读取");

// Reads a host override from the environment, trimmed and lower-cased. An unset variable, or one
// holding only spaces, gives FALLBACK.
QString hostSetting(const char* variable, const char* fallback) {
  const QString value = qEnvironmentVariable(variable).trimmed().toLower();
  return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

// Converts a Qt JSON value by wrapping it in an array, serialising it compactly and reparsing it
// without exceptions, so bare numbers, booleans and null survive the trip. Strings convert
// directly. A failed parse gives a default Json.
Json fromQt(const QJsonValue& value) {
  if (value.isString()) return Json(value.toString().toStdString());
  const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  const Json wrapped = Json::parse(text.toStdString(), nullptr, false);
  return wrapped.is_array() && !wrapped.empty() ? wrapped[0] : Json();
}

// Serialises VALUE as a JSON literal, so strings reach the script quoted and escaped.
QString jsonLiteral(const Json& value) { return QString::fromStdString(value.dump()); }

// One DevTools call with the step's limit. A page that went answers like one that never did.
QCoro::Task<QJsonObject> callPage(const AutomationSource& source, QString method, QJsonObject params,
                                  std::chrono::milliseconds timeout) {
  // The source is asked on every call, so a page that was replaced or closed between calls is
  // noticed at once.
  PageAutomation* automation = source();
  if (!automation) throw LocalFailure(kNoAnswer);
  // Both the automation's callback and the timeout complete this one value. nullopt from the timer
  // means the call went unanswered.
  OneShotValue<std::optional<AutomationAnswer>> answer;
  automation->call(method, params, [answer](const AutomationAnswer& given) mutable { answer.complete(given); });
  // The timer's context is the application, not the page, so the timeout still fires when the page
  // goes.
  QTimer::singleShot(timeout, QCoreApplication::instance(), [answer]() mutable { answer.complete(std::nullopt); });
  const std::optional<AutomationAnswer> given = co_await answer.wait();
  // A timeout and an unanswered call give the same LocalFailure as a missing page. A protocol
  // error becomes a runtime_error prefixed with the method name.
  if (!given || !given->answered) throw LocalFailure(kNoAnswer);
  if (given->error) throw std::runtime_error(method.toStdString() + ": " + given->error->toStdString());
  co_return given->result;
}

}  // namespace

QString laikeMerchantHost() { return hostSetting("HALVEX_LAIKE_MERCHANT_HOST", "life.douyin.com"); }
QString laikeAnalysisHost() { return hostSetting("HALVEX_LAIKE_ANALYSIS_HOST", "sjj.douyin.com"); }

// The host must equal one of the two settings exactly after lower-casing, so subdomains fail. Port
// 443 is the only port that may be written out.
bool isLaikeAnalysisUrl(const QString& value) {
  const QUrl url(value, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.hasFragment() || !url.userInfo().isEmpty()) {
    return false;
  }
  const QString host = url.host().toLower();
  if (host != laikeMerchantHost() && host != laikeAnalysisHost()) return false;
  if (url.port() != -1 && url.port() != 443) return false;
  const auto digits = [](const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  };
  QStringList seen;
  // Names and values are compared fully decoded. A repeated name fails, so groupid=1&groupid=2 is
  // refused.
  for (const auto& [name, parameter] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
    if (seen.contains(name)) return false;
    seen << name;
    // For example, groupid=123 passes, while groupid=12a or an empty groupid fails. channel_id
    // must be exactly the one value, and life_account_biz_ids must be present but empty. An
    // address with no query passes.
    const bool allowed = ((name == QLatin1String("groupid") || name == QLatin1String("life_biz_view_id")) && digits(parameter)) ||
                         (name == QLatin1String("channel_id") && parameter == QLatin1String("laike_data_first_menu")) ||
                         (name == QLatin1String("life_account_biz_ids") && parameter.isEmpty());
    if (!allowed) return false;
  }
  return true;
}

const QString& pageActionScript() {
  // Built once on first use, so host settings changed later do not reach it. A resource that
  // cannot be opened leaves the script empty.
  static const QString script = [] {
    QFile file(QStringLiteral(":/assets/browser/page_actions.js"));
    QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    // Each placeholder becomes a quoted JSON string, so the host lands in the script as an escaped
    // string literal.
    text.replace(QStringLiteral("__HALVEX_MERCHANT_HOST__"), jsonLiteral(Json(laikeMerchantHost().toStdString())));
    text.replace(QStringLiteral("__HALVEX_ANALYSIS_HOST__"), jsonLiteral(Json(laikeAnalysisHost().toStdString())));
    return text.trimmed();
  }();
  return script;
}

QCoro::Task<QString> runBrowserPageAction(AutomationSource automation, QString action, Json args, QString snapshot,
                                          StopCheck check, bool laikeAnalysis, PageActionTimings timings) {
  // Every page call of the step checks for a stop before it is sent, so a stop takes effect at the
  // next call.
  const auto call = [&](QString method, QJsonObject params) {
    check();
    return callPage(automation, std::move(method), std::move(params), timings.callTimeout);
  };

  QJsonObject tree;
  {
    auto asked = call(QStringLiteral("Page.getFrameTree"), {});
    tree = co_await std::move(asked);
  }
  // Only the top frame's id is read, so the script runs in the main frame and not in nested
  // frames.
  const QString frameId =
      tree.value(QStringLiteral("frameTree")).toObject().value(QStringLiteral("frame")).toObject().value(QStringLiteral("id")).toString();
  QJsonObject world;
  {
    auto asked = call(QStringLiteral("Page.createIsolatedWorld"),
                      QJsonObject{{QStringLiteral("frameId"), frameId}, {QStringLiteral("worldName"), kWorldName}});
    world = co_await std::move(asked);
  }
  // The context id is passed on unchanged to each Runtime.evaluate, so every evaluation runs in
  // the isolated world rather than the page's own.
  const QJsonValue contextId = world.value(QStringLiteral("executionContextId"));

  // A local path never enters the page.
  Json pageArgs = args.is_object() ? args : Json::object();
  pageArgs.erase("file");
  // Calls the script as (script)(action, args, snapshot, preview, laikeAnalysis), each argument a
  // JSON literal, in the isolated world. Answers the returned value, or, when byValue is false,
  // the remote object's id as a string.
  const auto evaluate = [&](bool preview, bool byValue) -> QCoro::Task<Json> {
    const QString expression = QLatin1Char('(') + pageActionScript() + QStringLiteral(")(") +
                               jsonLiteral(Json(action.toStdString())) + QLatin1Char(',') + jsonLiteral(pageArgs) +
                               QLatin1Char(',') + jsonLiteral(Json(snapshot.toStdString())) + QLatin1Char(',') +
                               jsonLiteral(Json(preview)) + QLatin1Char(',') + jsonLiteral(Json(laikeAnalysis)) +
                               QLatin1Char(')');
    QJsonObject answer;
    try {
      auto asked = call(QStringLiteral("Runtime.evaluate"), QJsonObject{{QStringLiteral("contextId"), contextId},
                                                                        {QStringLiteral("returnByValue"), byValue},
                                                                        {QStringLiteral("expression"), expression}});
      answer = co_await std::move(asked);
    } catch (const std::runtime_error&) {
      // The world went with a navigation between the calls.
      throw LocalFailure(kChanged);
    }
    if (answer.contains(QStringLiteral("exceptionDetails"))) {
      const QString description = answer.value(QStringLiteral("exceptionDetails"))
                                      .toObject()
                                      .value(QStringLiteral("exception"))
                                      .toObject()
                                      .value(QStringLiteral("description"))
                                      .toString();
      // Only the first line of the description is kept. An empty first line is read as the page
      // having changed.
      QString first = description.section(QLatin1Char('\n'), 0, 0).trimmed();
      if (first.isEmpty()) throw LocalFailure(kChanged);
      // The script's own failures are sentences for the assistant; the description of an Error
      // puts its class in front, which is the page's business, not the step's.
      if (first.startsWith(QStringLiteral("Error: "))) first = first.mid(7);
      throw LocalFailure(first);
    }
    const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
    // Without returnByValue the page keeps the object and only its objectId comes back; the upload
    // needs that id to address the file input.
    if (!byValue) co_return Json(result.value(QStringLiteral("objectId")).toString().toStdString());
    co_return fromQt(result.value(QStringLiteral("value")));
  };

  // A step naming an element is evaluated twice. The preview run, whose answer is dropped, shows
  // the outline, and the real run follows after previewPause (180 ms by default).
  if (pageArgs.contains("element")) {
    auto previewed = evaluate(true, true);
    co_await std::move(previewed);
    co_await QCoro::sleepFor(timings.previewPause);
  }
  // An upload asks for the input element by reference, not by value.
  const bool upload = action == QLatin1String("browser_upload");
  Json value;
  {
    auto evaluated = evaluate(false, !upload);
    value = co_await std::move(evaluated);
  }

  if (upload) {
    // A primitive or missing result leaves the objectId empty, so the step fails before anything
    // is set on the page.
    const QString objectId = value.is_string() ? jsonText(value) : QString();
    if (objectId.isEmpty()) throw LocalFailure(QStringLiteral("上传框已失效，请重新读取网页"));
    std::exception_ptr failure;
    QString result;
    try {
      // The path comes from the original args, because pageArgs had it removed.
      const QString file = jsonTextOrEmpty(args, "file");
      {
        auto set = call(QStringLiteral("DOM.setFileInputFiles"),
                        QJsonObject{{QStringLiteral("objectId"), objectId}, {QStringLiteral("files"), QJsonArray{file}}});
        co_await std::move(set);
      }
      QJsonObject chosen;
      {
        // Confirms the choice inside the page: the name of the single chosen file while the input
        // is still attached, else null.
        auto asked = call(QStringLiteral("Runtime.callFunctionOn"),
                          QJsonObject{{QStringLiteral("objectId"), objectId},
                                      {QStringLiteral("returnByValue"), true},
                                      {QStringLiteral("functionDeclaration"),
                                       QStringLiteral("function(){return this.isConnected&&this.files&&this.files.length===1?"
                                                      "this.files[0].name:null;}")}});
        chosen = co_await std::move(asked);
      }
      const QJsonValue name = chosen.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
      if (!name.isString()) throw LocalFailure(QStringLiteral("网页未确认文件选择，请核对页面状态"));
      result = QStringLiteral("网页上传框已选择文件：") + name.toString() + QStringLiteral("。请核对上传及发布结果。");
    } catch (...) {
      failure = std::current_exception();
    }
    // Released whatever happened, unless the step was stopped: the page is then no longer ours
    // to talk to. A failed release changes nothing for the step.
    bool stillWanted = true;
    try {
      check();
    } catch (...) {
      stillWanted = false;
    }
    if (stillWanted) {
      try {
        // This uses callPage rather than call, so the release itself is not cut off by a stop
        // check.
        auto released = callPage(automation, QStringLiteral("Runtime.releaseObject"),
                                 QJsonObject{{QStringLiteral("objectId"), objectId}}, timings.callTimeout);
        co_await std::move(released);
      } catch (...) {
      }
    }
    // A held failure, from setting the files or from confirming them, takes precedence over the
    // result text.
    if (failure) std::rethrow_exception(failure);
    co_return result;
  }

  if (action == QLatin1String("browser_drag")) {
    // Start and end points come from the script's answer; a missing coordinate becomes 0.
    const double startX = value["start"].value("x", 0.0), startY = value["start"].value("y", 0.0);
    const double endX = value["end"].value("x", 0.0), endY = value["end"].value("y", 0.0);
    const auto mouse = [](const char* type, double x, double y, int buttons) {
      QJsonObject event{{QStringLiteral("type"), QString::fromLatin1(type)},
                        {QStringLiteral("x"), x},
                        {QStringLiteral("y"), y},
                        {QStringLiteral("button"), QStringLiteral("left")},
                        {QStringLiteral("buttons"), buttons}};
      // Presses and releases carry clickCount 1; moves carry none.
      if (qstrcmp(type, "mouseMoved") != 0) event.insert(QStringLiteral("clickCount"), 1);
      return event;
    };
    double atX = startX, atY = startY;
    std::exception_ptr failure;
    bool pressed = false;
    try {
      {
        // pressed turns true once the press was sent (its stop check passed) but before its
        // answer. A press that timed out is therefore still followed by a release.
        auto press = call(QStringLiteral("Input.dispatchMouseEvent"), mouse("mousePressed", startX, startY, 1));
        pressed = true;
        co_await std::move(press);
      }
      // Eight equal moves: from (0,0) to (80,40) the pointer passes (10,5), (20,10) and so on to
      // (80,40). atX and atY follow only the moves that were answered.
      for (int i = 1; i <= 8; ++i) {
        const double x = startX + (endX - startX) * i / 8, y = startY + (endY - startY) * i / 8;
        auto moved = call(QStringLiteral("Input.dispatchMouseEvent"), mouse("mouseMoved", x, y, 1));
        co_await std::move(moved);
        atX = x;
        atY = y;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // The button never stays down: released at the last point reached, without a stop check.
    if (pressed) {
      try {
        auto released = callPage(automation, QStringLiteral("Input.dispatchMouseEvent"),
                                 mouse("mouseReleased", atX, atY, 0), timings.callTimeout);
        co_await std::move(released);
      } catch (...) {
        // A failed release is reported only when nothing failed before it.
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    co_return QStringLiteral("已在网页内拖动");
  }

  // Other steps answer the script's string as it is, or any other value as compact JSON text.
  co_return value.is_string() ? jsonText(value) : QString::fromStdString(value.dump());
}

}  // namespace halvex::browser
