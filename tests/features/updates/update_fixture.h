#pragma once

// Tests of the client updates: the scripted service, a private cache folder (XDG_CACHE_HOME in a
// temporary folder), and a host that answers from the test.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/features/updates/client_updates.h"
#include "app/features/updates/update_cache.h"
#include "app/features/updates/update_host.h"
#include "app/session/workspace_host.h"
#include "tests/support/service_fixture.h"

namespace halvex::testing {

// The host as the test scripts it; VERIFY decides signatures, INSTALL records the hand-off.
class ScriptedUpdateHost : public UpdateHost {
 public:
  std::optional<InstalledBuild> build;  // none: the host lacks the method
  std::function<bool(const QString& path, const QByteArray& signature)> verify = [](const QString&, const QByteArray&) {
    return true;
  };
  std::optional<QString> installError;  // the host's error code for the install
  int verifyCalls = 0;
  std::vector<QString> installed;

  QCoro::Task<InstalledBuild> installedBuild() override {
    if (!build) throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("installedBuild"));
    co_return *build;
  }
  QCoro::Task<bool> verifyUpdateSignature(QString path, QByteArray signature) override {
    ++verifyCalls;
    co_return verify(path, signature);
  }
  QCoro::Task<> installSignedUpdate(QString path, QByteArray) override {
    if (installError) throw HostCallFailure(*installError, QStringLiteral("refused"));
    installed.push_back(path);
    co_return;
  }
};

inline std::string sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// Bytes that look like a package: not repetitive, so no two blocks are alike.
inline std::string packageBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

inline void writeFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

inline std::string readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

class UpdateTest : public ScriptedServiceTest {
 protected:
  QTemporaryDir cacheHome;
  ScopedEnvironment xdgCache{"XDG_CACHE_HOME", cacheHome.path()};
  ScopedEnvironment updateServer{"HALVEX_UPDATE_SERVER", QString::fromStdString(service.baseUrl())};
  ScriptedUpdateHost host;

  QString cache() const { return updates::cacheFolder(); }

  // A release of BYTES served at /packages/<name>, as the check would have made it.
  ClientRelease serveRelease(const std::string& bytes, int build = 69, PackageServing serving = {}) {
    ClientRelease release;
    release.platform = updateBuild().platform;
    release.version = QStringLiteral("0.1.%1").arg(build);
    release.build = build;
    release.sha256 = QString::fromStdString(sha256Hex(bytes));
    release.fileSizeBytes = static_cast<qint64>(bytes.size());
    release.packageType = updateBuild().packageType;
    const std::string path = "/packages/" + release.packageName().toStdString();
    release.downloadUrl = QUrl(QString::fromStdString(service.baseUrl() + path));
    service.servePackage(path, bytes, serving);
    return release;
  }
  static std::string packagePath(const ClientRelease& release) {
    return "/packages/" + release.packageName().toStdString();
  }
  int packageRequests(const ClientRelease& release) const {
    return static_cast<int>(service.requests("GET", packagePath(release)).size());
  }
  QString inCache(const ClientRelease& release, const QString& suffix = {}) const {
    return QDir(cache()).filePath(release.packageName() + suffix);
  }
};

}  // namespace halvex::testing
