#pragma once

// The update object of the running process: which build is installed (asked of the host at
// start-up), whether the service offers a newer release, and the operations that download,
// verify and install one. Made once by the entry point and handed to every workspace of the
// process; immutable after that.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/async/cancel_token.h"
#include "app/features/updates/client_release.h"

namespace halvex {

class ApiClient;
class UpdateHost;

// The settings this build was made with: what it reports on the wire and where its base
// installer lies.
struct UpdateBuild {
  QString platform;       // "windows" on Windows, "linux" here
  QString packageType;    // "exe" on Windows, this build's own installer type here
  QString baseInstaller;  // the base installer's file name beside the installation
  QString updateServer;   // HTTPS endpoint of the signatures, no trailing slash
  QString compiledVersion;
  int compiledBuild = 0;
};
const UpdateBuild& updateBuild();
// The update server: the build's setting, or HALVEX_UPDATE_SERVER when set; invalid when refused.
QUrl updateServerAddress();

using DownloadProgress = std::function<void(qint64 received, qint64 total)>;

class ClientUpdates {
 public:
  // The update object of the host's installed build, or of the compiled one when the host does not
  // serve `installedBuild`; null when neither gives a positive build. HOST must outlive the object.
  static QCoro::Task<std::unique_ptr<ClientUpdates>> forCurrentBuild(UpdateHost* host);

  ClientUpdates(QString version, int build, std::optional<QString> abi, UpdateHost* host);

  const QString& platform() const { return platform_; }
  const QString& version() const { return version_; }
  int build() const { return build_; }
  const std::optional<QString>& abi() const { return abi_; }
  UpdateHost* host() const { return host_; }

  // The newest release when it is newer than the installed build, else none. Throws the
  // service's failure, a time-out after 6 s, or a FormatFailure for metadata that breaks a rule.
  QCoro::Task<std::optional<ClientRelease>> check(ApiClient* api) const;
  // The release's release check on its own: for the answer's `data` member.
  std::optional<ClientRelease> releaseFrom(const Json& data) const;

  // Downloads silently and has the signature checked; the package path.
  QCoro::Task<QString> prepare(ApiClient* api, ClientRelease release) const;

  // Replaceable operations, set at creation to the module's own.
  std::function<QCoro::Task<QString>(ApiClient*, ClientRelease, DownloadProgress, std::optional<CancelToken>)>
      downloadPackage;
  std::function<QCoro::Task<>(QString packagePath)> installPackage;

  // The module's own operations.
  QCoro::Task<QString> downloadAndSign(ClientRelease release, DownloadProgress progress,
                                       std::optional<CancelToken> cancelToken) const;
  QCoro::Task<> installWithHost(QString packagePath) const;
  // The detached signature of the package at PACKAGE_PATH: the stored ".sig" when it is valid,
  // else fetched from the update server, checked by the host and stored.
  QCoro::Task<QByteArray> signature(QString packagePath) const;

  // The base installer beside the installation: the folder above the program's folder.
  static QString baseInstallerPath();

  // Ends the process after the installer was started (replaceable for tests).
  std::function<void()> exitProcess;

 private:
  QString platform_;
  QString version_;
  int build_;
  std::optional<QString> abi_;
  UpdateHost* host_;
};

}  // namespace halvex
