#include "app/features/desktop/directory_inspection.h"

#include <QFileInfo>

#include "app/core/api/local_failure.h"
#include "app/core/platform/paths.h"
#include "app/features/desktop/desktop_action.h"

namespace halvex::desktop {

namespace {

constexpr qsizetype kMostReadings = 8;
constexpr qsizetype kMostDetail = 22000;
constexpr qsizetype kMostOffered = 64;
constexpr qsizetype kMostRemembered = 256;
constexpr qsizetype kLongestRemembered = 2048;

// The path with its links resolved, in the platform's case rule; empty when it cannot be resolved.
QString canonical(const QString& directory) {
  const QString resolved = QFileInfo(directory).canonicalFilePath();
  return paths::caseRule() == paths::CaseRule::Insensitive ? resolved.toLower() : resolved;
}

}  // namespace

QStringList DirectoryInspection::candidates() const {
  if (readings_.size() >= kMostReadings || detail().size() > kMostDetail) return {};
  return pendingDirectories_.mid(0, kMostOffered);
}

void DirectoryInspection::remember(const QString& path) {
  if (pendingDirectories_.size() >= kMostRemembered || path.size() > kLongestRemembered) return;
  if (!pendingDirectories_.contains(path)) pendingDirectories_.push_back(path);
}

void DirectoryInspection::read(const QString& directory) {
  const bool first = visitedPaths_.empty() && canonicalRoot_.isEmpty();
  if (first) {
    // Exactly the action's target, letter for letter.
    if (directory != startDirectory_) throw FormatFailure(QStringLiteral("无效的起始目录"));
    canonicalRoot_ = canonical(startDirectory_);
    // The listing's own refusal names the system's reason.
    if (canonicalRoot_.isEmpty()) DesktopAction::listDirectory(startDirectory_, {});
    if (canonicalRoot_.isEmpty()) throw FormatFailure(QStringLiteral("无法读取目录：") + startDirectory_);
  } else {
    if (!candidates().contains(directory)) throw FormatFailure(QStringLiteral("目录不在可读取的子目录中"));
    pendingDirectories_.removeAll(directory);
  }

  QString reading;
  try {
    const QString resolved = canonical(directory);
    if (resolved.isEmpty()) {
      readings_.push_back(directory + QStringLiteral("\n无法访问目录"));
      return;
    }
    // Only subdirectories are held to the start directory's tree; the start itself may be a link.
    if (!first && !paths::isInside(canonicalRoot_, resolved)) {
      throw FormatFailure(QStringLiteral("已跳过指向范围之外的目录链接"));
    }
    if (!visitedPaths_.insert(resolved).second) throw FormatFailure(QStringLiteral("目录已读取"));
    reading = DesktopAction::listDirectory(directory, [this](const QString& path) { remember(path); });
  } catch (const FormatFailure& refusal) {
    if (first) throw;
    reading = refusal.message();
  }
  readings_.push_back(directory + QLatin1Char('\n') + reading);
}

}  // namespace halvex::desktop
