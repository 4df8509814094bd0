/*
 * Turns window and control steps into requests for a WindowAutomation, and its answers into
 * numbered JSON lines, keeping each record under a short id so later steps can name it. describe
 * checks that the ids a step names are known and throws a FormatFailure otherwise; run calls it
 * first and relies on that check before it dereferences the looked-up records. Listing windows
 * replaces the window records and the current window. Inspecting a window replaces the control
 * records and makes that window current, which the control steps then target. Fingerprints of a
 * record's identifying members let an unchanged window or control keep its id across listings.
 */
#include "app/features/desktop/window_tools.h"

#include <QCoreApplication>
#include <QStringList>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/features/desktop/window_unavailable.h"

namespace halvex::desktop {

namespace {

// Character budget of one listing: lines are added until the next one would pass it, and records
// past that point are neither shown nor kept.
constexpr qsizetype kMostListing = 12000;
// Longest text set_control_text accepts; longer text, or a text member that is not a string, is
// refused before any request is sent.
constexpr qsizetype kLongestText = 4000;

std::string utf8(const QString& text) { return text.toStdString(); }

// A missing member, or a record that is not an object, gives a null Json, so callers can read
// absent fields without a check.
Json member(const Json& record, const char* name) {
  return record.is_object() && record.contains(name) ? record[name] : Json();
}
// Strings are shown unquoted and null as the word null; everything else is shown as its JSON dump,
// e.g. an enabled flag shows as true.
QString shown(const Json& record, const char* name) {
  const Json value = member(record, name);
  if (value.is_null()) return QStringLiteral("null");
  return value.is_string() ? jsonText(value) : QString::fromStdString(value.dump());
}
// Dumps the named members as an array in a fixed order, absent ones as null, so two records match
// exactly when those members match; e.g. {"title":"a","process":5} gives [5,null,"a",null] for the
// window names.
std::string fingerprint(const Json& record, std::initializer_list<const char*> names) {
  Json values = Json::array();
  for (const char* name : names) values.push_back(member(record, name));
  return values.dump();
}
std::string windowFingerprint(const Json& window) { return fingerprint(window, {"process", "handle", "title", "app"}); }
std::string controlFingerprint(const Json& control) {
  return fingerprint(control, {"id", "role", "name", "enabled", "writable", "draft"});
}
// Only a JSON true counts; a string "true" or the number 1 does not.
bool isTrueMember(const Json& record, const char* name) { return member(record, name) == Json(true); }

}  // namespace

WindowTools::WindowTools(std::shared_ptr<WindowAutomation> automation) : automation_(std::move(automation)) {}

bool WindowTools::isWindowTool(const QString& tool) {
  static const QStringList tools{QStringLiteral("list_windows"), QStringLiteral("inspect_window"),
                                 QStringLiteral("close_window"), QStringLiteral("invoke_control"),
                                 QStringLiteral("set_control_text")};
  return tools.contains(tool);
}

// A control qualifies only when writable, then either by its own searchField flag or by a name
// holding one of the two search words, the English one in any case.
bool WindowTools::isSearch(const Json& control) {
  if (!isTrueMember(control, "writable")) return false;
  if (isTrueMember(control, "searchField")) return true;
  const QString name = jsonTextOrEmpty(control, "name");
  return name.contains(QStringLiteral("搜索")) || name.contains(QLatin1String("search"), Qt::CaseInsensitive);
}

void WindowTools::forgetControls() {
  controls_.clear();
  currentWindow_.reset();
}

// Linear search in listing order; null when the id is unknown, including the empty id of a missing
// field.
const Json* WindowTools::find(const Records& records, const QString& id) {
  for (const auto& [known, record] : records) {
    if (known == id) return &record;
  }
  return nullptr;
}

QString WindowTools::describe(const QString& tool, const Json& args) const {
  if (tool == QLatin1String("list_windows")) return QStringLiteral("读取可见应用的名称和窗口标题");
  if (tool == QLatin1String("inspect_window") || tool == QLatin1String("close_window")) {
    // A known id gives the approval text; otherwise the failure lists up to 16 valid ids, or asks
    // for a listing first when none are kept.
    if (const Json* window = find(windows_, jsonTextOrEmpty(args, "window"))) {
      return shown(*window, "app") + QStringLiteral(" · ") + shown(*window, "title");
    }
    if (windows_.empty()) throw FormatFailure(QStringLiteral("请先查找窗口"));
    QStringList ids;
    for (const auto& [id, record] : windows_) {
      if (ids.size() == 16) break;
      ids.push_back(id);
    }
    throw FormatFailure(QStringLiteral("需要 window 字段中的窗口编号。当前有效编号：") + ids.join(QStringLiteral(", ")));
  }
  // Control steps need both a known control and a current window; otherwise the failure names up
  // to 8 candidate ids with their names, only writable ones for set_control_text.
  const bool settingText = tool == QLatin1String("set_control_text");
  const Json* control = find(controls_, jsonTextOrEmpty(args, "control"));
  if (control && currentWindow_) {
    QString text = shown(*currentWindow_, "app") + QStringLiteral(" · ") + shown(*currentWindow_, "title") +
                   QLatin1Char('\n') + shown(*control, "role") + QStringLiteral(" · ") + shown(*control, "name");
    if (settingText) text += QStringLiteral("\n\n") + jsonTextOrEmpty(args, "text");
    return text;
  }
  QStringList candidates;
  for (const auto& [id, record] : controls_) {
    if (candidates.size() == 8) break;
    if (settingText && !isTrueMember(record, "writable")) continue;
    candidates.push_back(id + QStringLiteral("（") + shown(record, "name") + QStringLiteral("）"));
  }
  if (candidates.isEmpty()) throw FormatFailure(QStringLiteral("没有可用的控件编号，请重新读取目标窗口"));
  throw FormatFailure(QStringLiteral("需要 control 字段中的控件编号。当前候选：") + candidates.join(QStringLiteral("、")));
}

QCoro::Task<QString> WindowTools::run(QString tool, Json args) {
  // Called for its checks: it throws for an unknown window or control, and that is what keeps the
  // dereferences below on valid records.
  describe(tool, args);
  Json request{{"action", utf8(tool)}, {"client", QCoreApplication::applicationPid()}};
  std::optional<Json> requestedWindow;
  if (tool == QLatin1String("inspect_window") || tool == QLatin1String("close_window")) {
    requestedWindow = *find(windows_, jsonTextOrEmpty(args, "window"));
    request["window"] = *requestedWindow;
  } else if (tool != QLatin1String("list_windows")) {
    request["window"] = *currentWindow_;
    request["control"] = *find(controls_, jsonTextOrEmpty(args, "control"));
    if (tool == QLatin1String("set_control_text")) {
      const Json text = member(args, "text");
      if (!text.is_string() || jsonText(text).size() > kLongestText) {
        throw FormatFailure(QStringLiteral("输入内容过长或格式无效"));
      }
      request["text"] = text;
    }
  }

  // Old control ids carry over only when the same window, compared by fingerprint, is inspected
  // again; a different window's controls are numbered afresh.
  std::map<std::string, QString> controlKeys;
  if (tool == QLatin1String("inspect_window") && currentWindow_ &&
      windowFingerprint(*currentWindow_) == windowFingerprint(*requestedWindow)) {
    for (const auto& [id, record] : controls_) controlKeys[controlFingerprint(record)] = id;
  }
  std::map<std::string, QString> windowKeys;
  for (const auto& [id, record] : windows_) windowKeys[windowFingerprint(record)] = id;

  // State is dropped before the request is answered, so a failed step still leaves no controls,
  // and after list_windows no windows or current window either.
  controls_.clear();
  if (tool == QLatin1String("list_windows")) {
    windows_.clear();
    currentWindow_.reset();
  }
  // The requested window becomes current even if the automation then fails.
  if (requestedWindow) currentWindow_ = requestedWindow;

  auto answered = automation_->run(std::move(request));
  const AutomationAnswer answer = co_await std::move(answered);
  if (answer.exitCode == 3) throw WindowUnavailable();
  if (answer.exitCode != 0) {
    throw FormatFailure(QStringLiteral("窗口或控件发生变化、无响应或不支持操作。请检查界面确认结果，再决定下一步"));
  }
  const Json& result = answer.answer;
  // The automation answers the string already_matches when the field already held the requested
  // text.
  if (tool == QLatin1String("set_control_text") && result == Json("already_matches")) {
    co_return QStringLiteral("已核对输入框，当前文字与请求完全一致，已跳过重复填写。");
  }
  if (tool == QLatin1String("invoke_control") || tool == QLatin1String("set_control_text")) {
    co_return QStringLiteral("已向控件提交操作。请重新读取窗口，核对实际变化。");
  }
  if (tool == QLatin1String("close_window")) {
    if (result == Json("exited")) co_return QStringLiteral("目标窗口已关闭，原窗口所属进程已退出。");
    if (result == Json("hidden")) co_return QStringLiteral("目标窗口已关闭或隐藏，原窗口所属进程仍在运行。");
    co_return QStringLiteral("已请求正常关闭，但窗口仍存在。请检查是否有保存或退出确认。");
  }
  // Only list_windows and inspect_window reach here, and both must answer with an array of
  // records.
  if (!result.is_array()) throw FormatFailure(QStringLiteral("窗口清单格式无效"));

  const bool listing = tool == QLatin1String("list_windows");
  QString lines;
  for (const Json& record : result) {
    // Looks the fingerprint up among the previous ids; e.g. with windowCount_ at 2, a window not
    // seen before becomes w3, while one with an unchanged fingerprint keeps its old id.
    const std::string print = listing ? windowFingerprint(record) : controlFingerprint(record);
    auto& keys = listing ? windowKeys : controlKeys;
    const auto known = keys.find(print);
    QString id;
    bool isNew = known == keys.end();
    if (!isNew) id = known->second;
    Json line = Json::object();
    if (listing) {
      if (isNew) id = QStringLiteral("w") + QString::number(windowCount_ + 1);
      line["window"] = utf8(id);
      line["label"] = utf8(shown(record, "app") + QStringLiteral(" · ") + shown(record, "title"));
      line["class"] = member(record, "windowClass");
    } else {
      if (isNew) id = QStringLiteral("c") + QString::number(controlCount_ + 1);
      QString label = shown(record, "role") + QStringLiteral(" · ") + shown(record, "name");
      if (record.is_object() && record.contains("draft")) {
        label += QStringLiteral(" [输入框内容：") + shown(record, "draft") + QStringLiteral("]");
      }
      line["control"] = utf8(id);
      line["label"] = utf8(label);
      if (isSearch(record)) line["search_field"] = true;
      if (isTrueMember(record, "writable")) line["writable"] = true;
      if (member(record, "enabled") == Json(false)) line["enabled"] = false;
    }
    const QString text = QString::fromStdString(line.dump());
    // The +1 counts the newline added below; once one line does not fit, every later record is
    // dropped too.
    if (lines.size() + text.size() + 1 > kMostListing) break;
    // A number is spent only on a record that is kept.
    if (isNew) ++(listing ? windowCount_ : controlCount_);
    // Erasing the key means a second record with the same fingerprint in this answer gets a new id
    // instead of sharing the first one's.
    keys.erase(print);
    (listing ? windows_ : controls_).emplace_back(id, record);
    lines += text + QLatin1Char('\n');
  }
  if (lines.isEmpty()) co_return QStringLiteral("未找到可访问的窗口或控件");
  // Equals the number of lines kept, because windows_ or controls_ was emptied before this
  // listing.
  const qsizetype count = static_cast<qsizetype>((listing ? windows_ : controls_).size());
  co_return (listing ? QStringLiteral("可见窗口") : QStringLiteral("窗口控件")) + QStringLiteral("（") +
      QString::number(count) + QStringLiteral("）\n") + lines;
}

}  // namespace halvex::desktop
