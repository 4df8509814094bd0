/*
 * Holds the fixed list of winget package ids the assistant may install and builds text around it:
 * advice naming every id, recognition of an exact install command, and a PowerShell script that
 * locates winget and installs one package only when it is missing. Both script builders refuse any
 * id outside the list, so only listed ids reach the script text.
 */
#include "app/features/tasks/windows_environment.h"

#include "app/core/api/local_failure.h"

namespace halvex::tasks {
namespace {

void requireKnown(const QString& packageId) {
  if (!WindowsEnvironment::knownPackages().contains(packageId)) throw LocalFailure(QStringLiteral("未知开发环境"));
}

}  // namespace

const QStringList& WindowsEnvironment::knownPackages() {
  // Built once on first use and shared; its order is the order of ids in guidance.
  static const QStringList packages = {
      QStringLiteral("Python.Python.3.12"),     QStringLiteral("Python.Python.3.13"),
      QStringLiteral("Python.Python.3.14"),     QStringLiteral("Microsoft.DotNet.SDK.8"),
      QStringLiteral("Microsoft.DotNet.SDK.9"), QStringLiteral("Microsoft.DotNet.SDK.10"),
      QStringLiteral("OpenJS.NodeJS.LTS"),      QStringLiteral("Git.Git")};
  return packages;
}

QString WindowsEnvironment::guidance() {
  return QStringLiteral(
             "开发环境缺失时，先核对项目版本要求和可用工具（WindowsApps 的 Python 占位程序不算解释器）。"
             "仅为当前任务补齐必要依赖。支持的环境可直接运行 winget install --id <ID> --exact，ID 为 ") +
         knownPackages().join(QStringLiteral(", ")) +
         QStringLiteral("。安装后用下一条命令验证版本或导入，并重试原任务。其他开发依赖使用常规终端流程。");
}

std::optional<QString> WindowsEnvironment::packageFor(const QString& command) {
  // Matching is exact and case-sensitive after trimming: "  winget install --id Git.Git --exact "
  // gives Git.Git, while the same command without --exact, or with other flags, gives none.
  const QString trimmed = command.trimmed();
  for (const QString& id : knownPackages()) {
    if (trimmed == QStringLiteral("winget install --id ") + id + QStringLiteral(" --exact")) return id;
  }
  return std::nullopt;
}

QString WindowsEnvironment::installScript(const QString& packageId) {
  requireKnown(packageId);
  // winget is located through the user's desktop app installer package, filtered by its family
  // name, and the script stops with an error when the user has none.
  return QStringLiteral(
             "$halvexInstaller = Get-AppxPackage -Name 'Microsoft.DesktopAppInstaller' | Where-Object { "
             "$_.PackageFamilyName -eq 'Microsoft.DesktopAppInstaller_8wekyb3d8bbwe' } | Select-Object -First 1\n"
             "if ($null -eq $halvexInstaller) { throw '当前 Windows 用户缺少应用安装程序 (WinGet)' }\n"
             "$winget = Join-Path $halvexInstaller.InstallLocation 'winget.exe'\n") +
         packageSteps(packageId);
}

QString WindowsEnvironment::packageSteps(const QString& packageId) {
  requireKnown(packageId);
  // The same check runs before and after the install: before, exit code 0 ends the script as
  // already installed; after, anything but 0 is an error.
  const QString list = QStringLiteral("& $winget list --id '") + packageId +
                       QStringLiteral("' --exact --source winget --accept-source-agreements --disable-interactivity\n");
  // -1978335212 is winget's "no installed package found".
  return list + QStringLiteral("if ($LASTEXITCODE -eq 0) { Write-Output '已检测到 ") + packageId +
         QStringLiteral(
             "'; exit 0 }\n"
             "if ($LASTEXITCODE -ne -1978335212) { exit $LASTEXITCODE }\n"
             "& $winget install --id '") +
         packageId +
         QStringLiteral(
             "' --exact --source winget --no-upgrade --silent --accept-source-agreements "
             "--accept-package-agreements --disable-interactivity\n"
             "if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }\n") +
         list + QStringLiteral("if ($LASTEXITCODE -ne 0) { throw '安装后未能检测到 ") + packageId +
         QStringLiteral("' }\nWrite-Output '已检测到 ") + packageId +
         QStringLiteral("，请验证项目需要的版本并继续原任务。'\n");
}

}  // namespace halvex::tasks
