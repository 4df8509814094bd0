#pragma once

// What the assistant knows of developer environments on Windows: the packages it may install
// with winget, the advice it is given about them, the recognition of an exact install command
// and the fixed PowerShell script that replaces such a command.

#include <QString>
#include <QStringList>
#include <optional>

namespace halvex::tasks {

class WindowsEnvironment {
 public:
  // The winget ids, in order.
  static const QStringList& knownPackages();
  static QString guidance();
  // The package of a command that is exactly "winget install --id <ID> --exact" (blanks around
  // it allowed), or none.
  static std::optional<QString> packageFor(const QString& command);
  // The whole install script: locate winget, then packageSteps. An unknown id is refused.
  static QString installScript(const QString& packageId);
  static QString packageSteps(const QString& packageId);
};

}  // namespace halvex::tasks
