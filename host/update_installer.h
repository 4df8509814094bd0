#pragma once

// The host methods `verifyUpdateSignature` and `installSignedUpdate` of "halvex/settings": the
// application hands over a package path and its detached signature; the host alone decides
// whether that package may run.

#include <QByteArray>
#include <QString>

#include "channel/method_channel.h"

namespace halvex::host {

class SettingsChannel;

class UpdateInstaller {
 public:
  // KEY_BLOB: the release-signing public key; OWN_PATH: this host's executable, whose other
  // processes are the other windows that an installation must wait for.
  UpdateInstaller(QByteArray keyBlob, QString ownPath) : keyBlob_(std::move(keyBlob)), ownPath_(std::move(ownPath)) {}

  // Answers the call when it is one of the two methods; false otherwise.
  bool handle(const channel::MethodCall& call, channel::MethodResult& result) const;
  void addTo(SettingsChannel& settings) const;

 private:
  QByteArray keyBlob_;
  QString ownPath_;
};

}  // namespace halvex::host
