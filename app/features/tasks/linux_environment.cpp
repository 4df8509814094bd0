/*
 * Finds which of a fixed list of package managers are on the PATH, writes the guidance text that
 * offers each one's install form, and recognises a command that is exactly one of those forms. The
 * installCommand built by foundManagers, sudo prefix included, is the string both guidance and
 * packageFor rely on, so they expect its result.
 */
#include "app/features/tasks/linux_environment.h"

#include <unistd.h>

#include <QStandardPaths>

namespace halvex::tasks {

namespace {

struct KnownManager {
  const char* program;
  const char* install;
  QStringList packages;
};

// The list's order is kept by foundManagers and so by the forms guidance lists and the order
// packageFor tries.
const std::vector<KnownManager>& knownManagers() {
  // The same developer environments on every distribution: Python, .NET SDK, Node.js and Git.
  static const std::vector<KnownManager> managers{
      {"apt-get", "apt-get install -y", {"python3", "dotnet-sdk-8.0", "nodejs", "git"}},
      {"dnf", "dnf install -y", {"python3", "dotnet-sdk-8.0", "nodejs", "git"}},
      {"zypper", "zypper --non-interactive install", {"python3", "dotnet-sdk-8.0", "nodejs", "git"}},
      {"pacman", "pacman -S --noconfirm", {"python", "dotnet-sdk", "nodejs", "git"}},
      {"apk", "apk add", {"python3", "dotnet8-sdk", "nodejs", "git"}},
  };
  return managers;
}

}  // namespace

std::vector<PackageManager> LinuxEnvironment::foundManagers() {
  // A command runs without a terminal, so sudo may only go on where it needs no password.
  const QString prefix = ::geteuid() == 0 ? QString() : QStringLiteral("sudo -n ");
  std::vector<PackageManager> found;
  for (const KnownManager& known : knownManagers()) {
    const QString program = QString::fromLatin1(known.program);
    if (QStandardPaths::findExecutable(program).isEmpty()) continue;
    // The prefix goes before the whole install form, so a non-root user gets "sudo -n apt-get
    // install -y".
    found.push_back({program, prefix + QString::fromLatin1(known.install), known.packages});
  }
  return found;
}

// With no managers found, the text holds only the opening and closing sentences.
QString LinuxEnvironment::guidance(const std::vector<PackageManager>& managers) {
  QString text = QStringLiteral("开发环境缺失时，先核对项目版本要求和可用工具。仅为当前任务补齐必要依赖。");
  if (!managers.empty()) {
    QStringList forms;
    for (const PackageManager& manager : managers) {
      forms << manager.installCommand + QStringLiteral(" <ID>（ID 为 ") + manager.packages.join(QStringLiteral(", ")) +
                   QStringLiteral("）");
    }
    text += QStringLiteral("支持的环境可直接运行 ") + forms.join(QStringLiteral("；")) + QStringLiteral("。");
  }
  return text + QStringLiteral("安装后用下一条命令验证版本或导入，并重试原任务。其他开发依赖使用常规终端流程。");
}

// Only the trimmed command counts, compared whole: for a non-root user, "sudo -n dnf install -y
// git" answers "git", while "dnf install -y git" or a doubled blank answers none.
std::optional<QString> LinuxEnvironment::packageFor(const QString& command,
                                                    const std::vector<PackageManager>& managers) {
  const QString trimmed = command.trimmed();
  for (const PackageManager& manager : managers) {
    for (const QString& package : manager.packages) {
      if (trimmed == manager.installCommand + QLatin1Char(' ') + package) return package;
    }
  }
  return std::nullopt;
}

}  // namespace halvex::tasks
