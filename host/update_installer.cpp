#include "host/update_installer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/settings_channel.h"
#include "host/update_verification.h"

namespace halvex::host {

namespace {

struct PackageArguments {
  QString path;
  QByteArray signature;
};

// A list of exactly two: the path as text and the signature as a byte list.
std::optional<PackageArguments> packageArguments(const channel::EncodableValue& arguments) {
  const auto* list = arguments.as<channel::EncodableList>();
  if (!list || list->size() != 2) return std::nullopt;
  const auto* path = (*list)[0].as<std::string>();
  const auto* signature = (*list)[1].as<std::vector<std::uint8_t>>();
  if (!path || !signature) return std::nullopt;
  return PackageArguments{QString::fromStdString(*path),
                          QByteArray(reinterpret_cast<const char*>(signature->data()),
                                     static_cast<qsizetype>(signature->size()))};
}

QString lastComponent(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

}  // namespace

bool UpdateInstaller::handle(const channel::MethodCall& call, channel::MethodResult& result) const {
  if (call.method == "verifyUpdateSignature") {
    const auto arguments = packageArguments(call.arguments);
    result.success(channel::EncodableValue(
        arguments && verifyPackageNameSignature(keyBlob_, lastComponent(arguments->path), arguments->signature)));
    return true;
  }
  if (call.method == "installSignedUpdate") {
    // Asked before the arguments: a second window must close whatever the package.
    if (otherInstanceRunning(ownPath_)) {
      result.error("other_windows_open", "请先关闭其他 Halvex 窗口");
      return true;
    }
    const auto arguments = packageArguments(call.arguments);
    if (!arguments || !installSignedUpdate(keyBlob_, arguments->path, arguments->signature)) {
      result.error("update_verification_failed", "更新包签名或文件校验失败");
      return true;
    }
    result.success();
    return true;
  }
  return false;
}

void UpdateInstaller::addTo(SettingsChannel& settings) const {
  // A copy: the channel may answer queued calls after the installer object is gone.
  settings.addServiceHandler([installer = *this](const channel::MethodCall& call, channel::MethodResult& result) {
    return installer.handle(call, result);
  });
}

}  // namespace halvex::host
