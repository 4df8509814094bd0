#include "app/features/runs/project_run.h"

#include "app/core/api/json_members.h"

#include <algorithm>
#include <QRegularExpression>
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

void ProjectRun::rememberAssets(const Json& value) {
  if (!value.is_array()) return;
  for (const Json& entry : value) {
    if (!entry.is_object()) continue;
    const auto id = jsonText(entry, "id");
    const auto kind = jsonText(entry, "kind");
    if (!id || !kind || (*kind != QLatin1String("image") && *kind != QLatin1String("video"))) continue;
    assetKinds[*id] = *kind;
    if (*kind != QLatin1String("video") || jsonText(entry, "source") != QStringLiteral("attachment")) continue;
    if (const auto prompt = jsonText(entry, "prompt")) assetLabels[*id] = *prompt;
    assetMediaTypes[*id] = jsonText(entry, "media_type").value_or(QStringLiteral("video/mp4"));
  }
}

void PauseGate::release() {
  if (released_) return;
  released_ = true;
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
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return QString::number(static_cast<qint64>(value));
  }
  return QString::number(value, 'f', 4).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

}  // namespace halvex::runs
