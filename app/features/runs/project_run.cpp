/*
 * Holds the helpers behind one project run's state: a step record, the summary of an interrupted
 * run, remembered generated assets, queued pending changes, the end of a pause, and service
 * numbers formatted for display. The pause is a PauseGate shared through pauseSignal. releasePause
 * drops the run's reference before it wakes the waiters, so resumed code already sees the run
 * unpaused.
 */
#include "app/features/runs/project_run.h"

#include "app/core/api/json_members.h"
#include "app/features/runs/task_outcomes.h"
#include "app/session/tool_step_labels.h"

#include <algorithm>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <cmath>

namespace halvex::runs {

Json executedStep(const QString& name, const QString& path, const QString& arguments, const QString& result) {
  return Json{{"name", name.toStdString()},
              {"path", path.toStdString()},
              {"arguments", arguments.toStdString()},
              {"result", result.toStdString()}};
}

ProjectRun::ProjectRun(std::unique_ptr<projects::ProjectFiles> projectFiles) : files(std::move(projectFiles)) {}

ProjectRun::~ProjectRun() = default;

// Builds the reply shown when a run breaks off mid-way. It holds the trimmed reply, the
// deduplicated paths that create or edit steps report as created or edited, any saved-images line,
// and the step after which the run stopped. It returns no value when nothing was executed, so
// back() below always has a step.
std::optional<QString> ProjectRun::interruptionReply(const QString& reply) const {
  if (steps.empty()) return std::nullopt;
  QStringList lines;
  QString kept = reply;
  while (!kept.isEmpty() && kept.back().isSpace()) kept.chop(1);
  if (!kept.isEmpty()) lines << kept;
  QStringList written;
  for (const Json& step : steps) {
    const QString name = jsonTextOrEmpty(step, "name");
    if (name != QLatin1String("create_file") && name != QLatin1String("edit_file") &&
        name != QLatin1String("edit_file_batch")) {
      continue;
    }
    const QString result = jsonTextOrEmpty(step, "result");
    if (!result.startsWith(QStringLiteral("已创建")) && !result.startsWith(QStringLiteral("已编辑"))) continue;
    const QString path = jsonTextOrEmpty(step, "path");
    if (!written.contains(path)) written << path;
  }
  if (!written.isEmpty()) lines << QStringLiteral("本机已写入：") + written.join(QStringLiteral("、")) + QStringLiteral("。");
  if (const QString images = savedImagesLine(steps.list()); !images.isEmpty()) lines << images;
  lines << QStringLiteral("中断位置：") + interruptedStepLabel(jsonTextOrEmpty(steps.back(), "name")) +
               QStringLiteral("之后。请核对这一步的结果，再继续未完成的部分。");
  return lines.join(QLatin1Char('\n'));
}

void ProjectRun::rememberAssets(const Json& value) {
  if (!value.is_array()) return;
  for (const Json& entry : value) {
    if (!entry.is_object()) continue;
    const auto id = jsonText(entry, "id");
    const auto kind = jsonText(entry, "kind");
    if (!id || !kind || (*kind != QLatin1String("image") && *kind != QLatin1String("video"))) continue;
    assetKinds[*id] = *kind;
    // Only video attachments carry a label and a media type; a missing media type defaults to
    // video/mp4.
    if (*kind != QLatin1String("video") || jsonText(entry, "source") != QStringLiteral("attachment")) continue;
    if (const auto prompt = jsonText(entry, "prompt")) assetLabels[*id] = *prompt;
    assetMediaTypes[*id] = jsonText(entry, "media_type").value_or(QStringLiteral("video/mp4"));
  }
}

void PauseGate::release() {
  if (released_) return;
  released_ = true;
  // The waiter list is moved into the timer callback, which leaves waiters_ empty. The waiters
  // resume from the event loop after release() has returned.
  QTimer::singleShot(0, this, [waiting = std::exchange(waiters_, {})] {
    for (const std::coroutine_handle<> waiter : waiting) waiter.resume();
  });
}

void ProjectRun::releasePause() {
  if (!pauseSignal) return;
  // Cleared first: a waiter that wakes sees the run running again.
  const std::shared_ptr<PauseGate> gate = std::move(pauseSignal);
  pauseSignal.reset();
  gate->release();
}

void ProjectRun::addPendingChange(const QString& path) {
  if (std::find(pendingChanges.begin(), pendingChanges.end(), path) == pendingChanges.end()) {
    pendingChanges.push_back(path);
  }
}

QString numberText(const Json& number) {
  if (number.is_number_integer()) {
    return number.is_number_unsigned() ? QString::number(number.get<quint64>()) : QString::number(number.get<qint64>());
  }
  if (!number.is_number()) return QString();
  const double value = number.get<double>();
  // A whole double below 1e15 prints as an integer, e.g. 12.0 gives "12". Any other value uses
  // four decimals, with trailing zeros and a bare point stripped: 2.5 gives "2.5000" and then
  // "2.5", and 3.00001 gives "3.0000" and then "3".
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return QString::number(static_cast<qint64>(value));
  }
  return QString::number(value, 'f', 4).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

}  // namespace halvex::runs
