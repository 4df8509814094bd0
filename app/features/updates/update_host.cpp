/*
 * Implements UpdateHost over a MethodChannel on kSettingsChannel. Each method sends a method name
 * with its arguments through callHost, awaits the response, and lets throwOnHostFailure raise
 * before any answer is read. installedBuild then reads an optional map, verifyUpdateSignature
 * reads a boolean, and installSignedUpdate reads nothing.
 */
#include "app/features/updates/update_host.h"

#include <cstdint>
#include <vector>

#include "app/session/host_call.h"
#include "app/session/workspace_host.h"
#include "channel/engine.h"
#include "channel/method_channel.h"

namespace halvex {

namespace {

// Both signature calls send the same two-element list: first the path as a std::string, then the
// signature copied byte for byte into a uint8 vector.
channel::EncodableValue packageArguments(const QString& packagePath, const QByteArray& signature) {
  return channel::EncodableList{
      channel::EncodableValue(packagePath.toStdString()),
      channel::EncodableValue(std::vector<std::uint8_t>(signature.begin(), signature.end())),
  };
}

}  // namespace

ChannelUpdateHost::ChannelUpdateHost(channel::BinaryMessenger& messenger)
    : channel_(std::make_unique<channel::MethodChannel>(messenger, kSettingsChannel)) {}

ChannelUpdateHost::~ChannelUpdateHost() = default;

QCoro::Task<InstalledBuild> ChannelUpdateHost::installedBuild() {
  auto asking = callHost(*channel_, "installedBuild", channel::EncodableValue());
  auto response = co_await std::move(asking);
  throwOnHostFailure(response, "installedBuild");
  InstalledBuild answer;
  // A response that is not a map is not an error: it gives an InstalledBuild with an empty version
  // and no build or abi.
  const auto* map = response.value.as<channel::EncodableMap>();
  if (!map) co_return answer;
  // Looks a key up by its text; null when the map lacks it, so each field below is simply skipped
  // when missing.
  const auto member = [map](const char* name) -> const channel::EncodableValue* {
    const auto found = map->find(channel::EncodableValue(name));
    return found == map->end() ? nullptr : &found->second;
  };
  if (const auto* version = member("version")) {
    if (const auto* text = version->as<std::string>()) answer.version = QString::fromStdString(*text);
  }
  // A build sent as a 32-bit or 64-bit integer is taken. A value holds one type, so at most one
  // branch matches. Any other type, such as a string, leaves build empty.
  if (const auto* build = member("build")) {
    if (const auto* small = build->as<std::int32_t>()) answer.build = *small;
    if (const auto* large = build->as<std::int64_t>()) answer.build = *large;
  }
  if (const auto* abi = member("abi")) {
    if (const auto* text = abi->as<std::string>()) answer.abi = QString::fromStdString(*text);
  }
  co_return answer;
}

QCoro::Task<bool> ChannelUpdateHost::verifyUpdateSignature(QString packagePath, QByteArray signature) {
  auto asking = callHost(*channel_, "verifyUpdateSignature", packageArguments(packagePath, signature));
  auto response = co_await std::move(asking);
  throwOnHostFailure(response, "verifyUpdateSignature");
  // Only a boolean true counts as valid. A missing value or one of another type gives false rather
  // than an error.
  const bool* valid = response.value.as<bool>();
  co_return valid && *valid;
}

QCoro::Task<> ChannelUpdateHost::installSignedUpdate(QString packagePath, QByteArray signature) {
  auto asking = callHost(*channel_, "installSignedUpdate", packageArguments(packagePath, signature));
  auto response = co_await std::move(asking);
  // No answer value is read; the task completes once the host reports no failure.
  throwOnHostFailure(response, "installSignedUpdate");
}

}  // namespace halvex
