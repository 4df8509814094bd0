#pragma once

// What the updates ask of the host program on the channel "halvex/settings": the installed
// build, the check of a package's detached signature, and the verified start of its installer.
// Every call fails with HostCallFailure (the code "not_implemented" when the host lacks it).

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

namespace halvex::channel {
class BinaryMessenger;
class MethodChannel;
}  // namespace halvex::channel

namespace halvex {

struct InstalledBuild {
  QString version;  // empty when the answer had no text version
  std::optional<qint64> build;  // only an integer answer
  std::optional<QString> abi;
};

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual QCoro::Task<InstalledBuild> installedBuild() = 0;
  virtual QCoro::Task<bool> verifyUpdateSignature(QString packagePath, QByteArray signature) = 0;
  // Completes once the host started the installer.
  virtual QCoro::Task<> installSignedUpdate(QString packagePath, QByteArray signature) = 0;
};

class ChannelUpdateHost : public UpdateHost {
 public:
  explicit ChannelUpdateHost(channel::BinaryMessenger& messenger);
  ~ChannelUpdateHost() override;

  QCoro::Task<InstalledBuild> installedBuild() override;
  QCoro::Task<bool> verifyUpdateSignature(QString packagePath, QByteArray signature) override;
  QCoro::Task<> installSignedUpdate(QString packagePath, QByteArray signature) override;

 private:
  std::unique_ptr<channel::MethodChannel> channel_;
};

}  // namespace halvex
