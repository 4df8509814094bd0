// The host's picture services: the clipboard's image and the file manager's selection.

#include "app/session/workspace_host.h"

#include <cstdint>
#include <vector>

#include "app/session/host_call.h"
#include "channel/method_channel.h"

namespace halvex {

// The co_return makes this a coroutine, so the not_implemented failure is carried by the task and
// thrown where it is awaited.
QCoro::Task<> WorkspaceHost::copyImage(int, int, QByteArray) {
  throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("copyImage"));
  co_return;
}

QCoro::Task<> WorkspaceHost::revealImage(QString) {
  throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("revealImage"));
  co_return;
}

QCoro::Task<> ChannelWorkspaceHost::copyImage(int width, int height, QByteArray pixels) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(pixels.constData());
  // The host receives one list [width, height, bytes]. The sizes go as 32-bit integers and the
  // pixels are copied byte for byte, so a 2 x 1 image of RGBA pixels sends 8 bytes.
  channel::EncodableList picture{channel::EncodableValue(int32_t(width)), channel::EncodableValue(int32_t(height)),
                                 channel::EncodableValue(std::vector<std::uint8_t>(data, data + pixels.size()))};
  auto response = co_await callHost(*channel_, "copyImage", channel::EncodableValue(std::move(picture)));
  throwOnHostFailure(response, "copyImage");
}

QCoro::Task<> ChannelWorkspaceHost::revealImage(QString path) {
  // The path goes as a UTF-8 string, since toStdString encodes as UTF-8.
  auto response = co_await callHost(*channel_, "revealImage", channel::EncodableValue(path.toStdString()));
  throwOnHostFailure(response, "revealImage");
}

}  // namespace halvex
