/*
 * Keeps the image section's state: it loads generation parameters, and when signed in also image
 * models and earlier generations, then sends generation requests and records what comes back.
 * setSignedIn and setActive start a background load through load(), which hands every caller the
 * one loadData run already in progress. generate waits for a load when the state is not ready,
 * then POSTs a body built by generationBody and puts the answer at the top of the history. After
 * every await, a StillCurrent guard stops the code from touching members once the object is gone.
 */
#include "app/features/images/image_workspace_state.h"

#include <QStringList>
#include <algorithm>
#include <exception>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"

namespace halvex {

namespace {

// The ratio option that applyParameters always puts first and makes the default.
const QString kAuto = QStringLiteral("auto");

QString text(const std::string& value) { return QString::fromStdString(value); }
std::string utf8(const QString& value) { return value.toStdString(); }

// Answers an empty list when the value is not an array, and drops any entries that are not
// objects.
std::vector<Json> objectsOf(const Json& list) {
  std::vector<Json> objects;
  if (!list.is_array()) return objects;
  for (const Json& entry : list) {
    if (entry.is_object()) objects.push_back(entry);
  }
  return objects;
}

// Only string options count, and a missing or non-array "options" gives an empty list, so a field
// like that never keeps an earlier choice through applyParameters.
std::vector<QString> optionsOf(const Json& parameter) {
  std::vector<QString> options;
  const auto found = parameter.find("options");
  if (found == parameter.end() || !found->is_array()) return options;
  for (const Json& option : *found) {
    if (option.is_string()) options.push_back(text(option.get<std::string>()));
  }
  return options;
}

// A load that runs in the background whatever its awaiter does, so a first failure can end the
// wait without leaving the other requests unowned.
SharedTask<Json> started(ApiClient& api, const QString& path) { return SharedTask<Json>(api.request(path)); }

}  // namespace

ImageWorkspaceState::ImageWorkspaceState(ApiClient& api, QObject* parent) : QObject(parent), api_(api) {}

// No load starts while a generation runs. The load emits its own changed, so this setter emits
// nothing itself.
void ImageWorkspaceState::setSignedIn(bool signedIn) {
  if (signedIn_ == signedIn) return;
  signedIn_ = signedIn;
  if (active_ && !generating_) startLoadInBackground();
}

void ImageWorkspaceState::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  if (active_ && !generating_) startLoadInBackground();
  emit changed();
}

void ImageWorkspaceState::startLoadInBackground() {
  // A load's failure is its message line; what reaches the reporter is a fault.
  startDetached(load(), QStringLiteral("load the image page"));
}

// The running task is copied before the wait, so it stays alive even if loadTask_ is replaced
// while this caller waits. A second call made during a load waits for that same run.
QCoro::Task<> ImageWorkspaceState::load() {
  if (!loadTask_.isValid() || loadTask_.isFinished()) loadTask_ = SharedTask<void>(loadData());
  const SharedTask<void> running = loadTask_;
  co_await running.result();
}

QCoro::Task<> ImageWorkspaceState::loadData() {
  const StillCurrent here = stillHere();
  loading_ = true;
  message_.clear();
  emit changed();
  try {
    // Every request starts before the first wait, so all of them run at the same time. Models and
    // history are asked for only when signed in.
    const SharedTask<Json> parameters = started(api_, QStringLiteral("/api/v1/generation-parameters"));
    std::optional<SharedTask<Json>> models;
    std::optional<SharedTask<Json>> history;
    if (signedIn_) {
      models = started(api_, QStringLiteral("/api/v1/images/models"));
      history = started(api_, QStringLiteral("/api/v1/images"));
    }
    // Each wait stands alone: GCC 12 miscompiles a co_await inside a conditional expression.
    Json parameterList = co_await parameters.result();
    Json modelList;
    Json historyList;
    if (models) modelList = co_await models->result();
    if (history) historyList = co_await history->result();
    // The object is gone, so no member is touched.
    if (!here) co_return;
    std::vector<Json> imageParameters;
    for (const Json& parameter : objectsOf(parameterList)) {
      if (jsonText(parameter, "modality") == QStringLiteral("image")) imageParameters.push_back(parameter);
    }
    applyParameters(std::move(imageParameters));
    // When signed out, the earlier models and history stay as they were.
    if (models) {
      models_ = objectsOf(modelList);
      history_ = objectsOf(historyList);
    }
    bool listed = false;
    // Keeps the chosen model only if the new list still has it. Otherwise the first model is
    // taken, or none when the list is empty. For example, with models [a, b] and a choice of c,
    // the choice becomes a.
    for (const Json& model : models_) listed = listed || (modelId_ && jsonText(model, "id") == *modelId_);
    if (!listed) modelId_ = models_.empty() ? std::nullopt : jsonText(models_.front(), "id");
    loaded_ = true;
  } catch (const ApiFailure& failure) {
    // The code after the catch still runs, so loading_ is cleared even after a failure.
    if (here) message_ = failure.message();
  } catch (const std::exception&) {
    // Any other error ends the load without a message (a malformed answer): the page offers
    // "刷新参数" all the same.
  }
  if (!here) co_return;
  loading_ = false;
  emit changed();
}

// Rebuilds values_ from the new parameters. A value the user chose survives only if its field is
// in chosenFields_ and the option is still offered. Otherwise the field falls back to
// default_value, or "" when there is none, and the field is forgotten as chosen.
void ImageWorkspaceState::applyParameters(std::vector<Json> parameters) {
  Json values = Json::object();
  for (Json& parameter : parameters) {
    const QString field = jsonTextOrEmpty(parameter, "field");
    if (field == QStringLiteral("ratio")) {
      // "自适应" always leads and is where the ratio starts, whatever the service lists.
      Json options = Json::array({utf8(kAuto)});
      for (const QString& option : optionsOf(parameter)) {
        if (option != kAuto) options.push_back(utf8(option));
      }
      parameter["options"] = options;
      parameter["default_value"] = utf8(kAuto);
    }
    const std::vector<QString> options = optionsOf(parameter);
    const QString previous = value(field);
    const bool stillOffered = std::find(options.begin(), options.end(), previous) != options.end();
    if (chosenFields_.count(field) && stillOffered) {
      values[utf8(field)] = utf8(previous);
    } else {
      chosenFields_.erase(field);
      values[utf8(field)] = utf8(jsonScalarText(parameter, "default_value").value_or(QString()));
    }
  }
  parameters_ = std::move(parameters);
  values_ = std::move(values);
}

// A missing field or a non-string value reads as "".
QString ImageWorkspaceState::value(const QString& field) const {
  const auto found = values_.find(utf8(field));
  return found != values_.end() && found->is_string() ? text(found->get<std::string>()) : QString();
}

void ImageWorkspaceState::selectModel(const QString& id) {
  modelId_ = id;
  emit changed();
}

void ImageWorkspaceState::selectValue(const QString& field, const QString& value) {
  values_[utf8(field)] = utf8(value);
  // Marks the field so that a later reload keeps this choice while it is still offered.
  chosenFields_.insert(field);
  emit changed();
}

Json ImageWorkspaceState::generationBody(const QString& prompt, const QString& modelId, const Json& values,
                                         const std::optional<DraftFile>& reference,
                                         const std::optional<QString>& referenceId) {
  Json body = Json::object();
  body["prompt"] = utf8(prompt);
  body["model_id"] = utf8(modelId);
  // Every field is copied into the body as it stands, and the count is then rewritten as an
  // integer.
  for (const auto& [field, chosen] : values.items()) body[field] = chosen;
  // The service needs a number of images; a list without a count asks for one.
  bool counted = false;
  const int count = QString::fromStdString(body.value("count", std::string())).toInt(&counted);
  // For example, "3" gives 3, while "0", "abc" or a missing count gives 1.
  body["count"] = counted && count > 0 ? count : 1;
  if (referenceId) {
    body["reference_id"] = utf8(*referenceId);
  } else if (reference) {
    body["reference"] = reference->toJson();
  }
  return body;
}

QCoro::Task<bool> ImageWorkspaceState::generate(QString prompt, std::optional<DraftFile> reference,
                                                std::optional<QString> referenceId) {
  // A second call while one is in flight is refused at once, and the message line is left
  // unchanged.
  if (generating_) co_return false;
  const StillCurrent here = stillHere();
  generating_ = true;
  pendingPrompt_ = prompt;
  message_.clear();
  emit changed();
  const auto finish = [this] {
    pendingPrompt_.reset();
    generating_ = false;
    emit changed();
  };
  try {
    // Loads when nothing has loaded yet, a load is running, or no model is chosen. A failed load's
    // message takes priority over the generic one below.
    if (!loaded_ || loading_ || !modelId_) co_await load();
    if (!here) co_return false;
    if (!active_ || !modelId_ || parameters_.empty()) {
      if (message_.isEmpty()) message_ = QStringLiteral("暂无可用图片模型或生成参数");
      finish();
      co_return false;
    }
    const Json body = generationBody(prompt, *modelId_, values_, reference, referenceId);
    const QString bodyText = text(body.dump());
    // When a send fails and the identical body is sent again, the old key is reused. Any change to
    // the prompt, model, values or reference gives a new key. The key is cleared only after a
    // success.
    if (!lastBody_ || *lastBody_ != bodyText) {
      // A retry of the very same request keeps its key, so the service cannot make it twice.
      requestKey_ = ApiClient::newRequestKey();
      lastBody_ = bodyText;
    }
    RequestOptions options;
    options.method = QStringLiteral("POST");
    options.data = body;
    options.idempotencyKey = *requestKey_;
    Json generation;
    try {
      // Only an ApiFailure is handled here. Any other exception reaches the outer catch, which
      // resets the flags and rethrows.
      generation = co_await api_.request(QStringLiteral("/api/v1/images"), std::move(options));
    } catch (const ApiFailure& failure) {
      if (!here) co_return false;
      message_ = failure.message();
      finish();
      co_return false;
    }
    if (!here) co_return false;
    requestKey_.reset();
    lastBody_.reset();
    // A non-object answer is not added to the history and counts as zero images made.
    if (generation.is_object()) history_.insert(history_.begin(), generation);
    const int requested = body["count"].get<int>();
    const auto images = generation.is_object() ? generation.find("images") : generation.end();
    const int made = images != generation.end() && images->is_array() ? int(images->size()) : 0;
    // For example, 4 requested and 3 images returned sets a message that holds 3 and 4. Even a
    // partial result still emits generated and returns true.
    if (made < requested) {
      message_ = QStringLiteral("已生成 ") + QString::number(made) + QStringLiteral(" 张，共请求 ") +
                 QString::number(requested) + QStringLiteral(" 张。");
    }
    emit generated();
    finish();
    co_return true;
  } catch (...) {
    if (here) finish();
    throw;
  }
}

// Maps a raw option to its label: "auto" for ratio gets its own label, count, duration and
// resolution get a unit suffix, and format is uppercased ("png" becomes "PNG").
QString ImageWorkspaceState::displayValue(const QString& field, const QString& value) {
  if (field == QStringLiteral("ratio") && value == kAuto) return QStringLiteral("自适应");
  if (field == QStringLiteral("count")) return value + QStringLiteral(" 张");
  if (field == QStringLiteral("duration")) return value + QStringLiteral(" 秒");
  if (field == QStringLiteral("format")) return value.toUpper();
  if (field == QStringLiteral("resolution")) return value + QStringLiteral(" px");
  return value;
}

// For example, "16:9" gives about 1.778, while "16:0", "a:b" and "4:3:1" give none.
std::optional<double> ImageWorkspaceState::aspectRatio(const Json& generation) {
  const QStringList parts = jsonTextOrEmpty(generation, "ratio").split(QLatin1Char(':'));
  if (parts.size() != 2) return std::nullopt;
  bool wide = false;
  bool high = false;
  const double width = parts[0].trimmed().toDouble(&wide);
  const double height = parts[1].trimmed().toDouble(&high);
  if (!wide || !high || !(width > 0) || !(height > 0)) return std::nullopt;
  return width / height;
}

}  // namespace halvex
