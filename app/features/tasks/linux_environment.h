#pragma once

// What the assistant knows of developer environments on Linux: the package managers found on
// this machine, the development packages each installs under its own name, the advice the first
// terminal command of a run carries, and the recognition of an exact install command (which the
// run announces as installing a development environment).

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace halvex::tasks {

struct PackageManager {
  QString program;         // "apt-get"
  QString installCommand;  // "apt-get install -y", with "sudo -n " in front when not root
  QStringList packages;    // the development packages under this manager's names
};

class LinuxEnvironment {
 public:
  // The managers whose program is on PATH, in a fixed order.
  static std::vector<PackageManager> foundManagers();
  // The advice text for MANAGERS (no install sentence when none was found).
  static QString guidance(const std::vector<PackageManager>& managers = foundManagers());
  // The package of a command that is exactly "<install command> <package>" (blanks around it
  // allowed) for one of MANAGERS, or none.
  static std::optional<QString> packageFor(const QString& command,
                                           const std::vector<PackageManager>& managers = foundManagers());
};

}  // namespace halvex::tasks
