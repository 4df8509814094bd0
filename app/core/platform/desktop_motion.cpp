/*
 * Answers from a test override first, else from the last value gsettings reported, starting that
 * read on the first question. A changed answer from gsettings emits changed, as does every test
 * override.
 */
#include "app/core/platform/desktop_motion.h"

#include <QProcess>
#include <QStandardPaths>

namespace halvex {

DesktopMotion& DesktopMotion::instance() {
  static DesktopMotion* motion = new DesktopMotion;  // lives as long as the process
  return *motion;
}

bool DesktopMotion::animationsEnabled() {
  if (fixed_) return *fixed_;
  // asked_ is set before the process starts, so the read is tried at most once, even when
  // gsettings is missing or fails.
  if (!asked_) readDesktop();
  return enabled_;
}

void DesktopMotion::setAnimationsEnabledForTesting(std::optional<bool> enabled) {
  fixed_ = enabled;
  emit changed();
}

void DesktopMotion::readDesktop() {
  asked_ = true;
  const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (gsettings.isEmpty()) return;
  auto* process = new QProcess(this);
  connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
    process->deleteLater();
    if (status != QProcess::NormalExit || exitCode != 0) return;
    // Only the exact output false turns animations off; true or any other text keeps them on.
    const bool enabled = process->readAllStandardOutput().trimmed() != "false";
    if (enabled == enabled_) return;
    enabled_ = enabled;
    emit changed();
  });
  connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
  process->start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                             QStringLiteral("enable-animations")});
}

}  // namespace halvex
