/*
 * Creates the process's update object and carries a release from its metadata to installation.
 * forCurrentBuild picks the installed or the compiled build. check asks the service under a 6 s
 * deadline, and releaseFrom turns the answer into a validated ClientRelease. downloadAndSign
 * downloads into the update cache, then gets a signature the host has verified, either from a
 * ".sig" file beside the package or from the update server. installWithHost gets that signature
 * again, has the host install, then ends the process. The constructor points the replaceable
 * members at these operations.
 */
#include "app/features/updates/client_updates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <cstdint>
#include <limits>
#include <memory>

#include "app/core/api/api_client.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_address.h"
#include "app/core/async/detached.h"
#include "app/core/platform/background_work.h"
#include "app/core/platform/paths.h"
#include "app/features/updates/package_download.h"
#include "app/features/updates/update_cache.h"
#include "app/features/updates/update_host.h"
#include "app/features/updates/update_http.h"
#include "app/session/workspace_host.h"

namespace halvex {

namespace {

using namespace std::chrono_literals;

// A signature must be exactly this long; fetches read at most one byte more, so an over-long
// answer fails the length check rather than being cut to a valid length.
inline constexpr qsizetype kSignatureBytes = 384;

bool isInteger(const Json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

// A missing member and a non-string one both give no value, which callers can tell apart from an
// empty string.
std::optional<QString> text(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

// HALVEX_UPDATE_SERVER, the user's own setting, names a release server on this computer (the
// demo's, a developer's): its packages come over plain HTTP from loopback.
bool isLocalReleaseServer() {
  const QString overridden = qEnvironmentVariable("HALVEX_UPDATE_SERVER");
  if (overridden.isEmpty()) return false;
  const QUrl server = parseServiceAddress(overridden).url;
  // Only an http override on loopback counts; an https or remote override keeps plain-http
  // downloads refused.
  return server.isValid() && server.scheme() == QLatin1String("http") && isLoopbackHost(server.host());
}

// https, a host, and no user information in the authority. Plain http only from loopback while
// the release server is a local one; the package's digest and signature are checked either way.
std::optional<QUrl> downloadAddress(const QString& address) {
  const QUrl url(address, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const bool isLocalPlain =
      url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()) && isLocalReleaseServer();
  if (url.scheme() != QLatin1String("https") && !isLocalPlain) return std::nullopt;
  if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'))) return std::nullopt;
  // The tolerant parser may find no authority in a text that still holds "@" before the path.
  const qsizetype start = address.indexOf(QStringLiteral("://"));
  if (start >= 0) {
    const QString rest = address.mid(start + 3);
    const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (rest.left(end < 0 ? rest.size() : end).contains(QLatin1Char('@'))) return std::nullopt;
  }
  return url;
}

bool isSignatureLength(const QByteArray& bytes) { return bytes.size() == kSignatureBytes; }

}  // namespace

QUrl updateServerAddress() {
  // Signatures are checked by the host, so the server is no trust anchor; tests point it at the
  // scripted service, with the service address's rules (HTTPS, or HTTP on loopback only).
  const QString overridden = qEnvironmentVariable("HALVEX_UPDATE_SERVER");
  return parseServiceAddress(overridden.isEmpty() ? updateBuild().updateServer : overridden).url;
}

// The default operations capture this, so the object must outlive every task they start;
// downloadPackage ignores its ApiClient argument.
ClientUpdates::ClientUpdates(QString version, int build, std::optional<QString> abi, UpdateHost* host)
    : platform_(updateBuild().platform), version_(std::move(version)), build_(build), abi_(std::move(abi)), host_(host) {
  downloadPackage = [this](ApiClient*, ClientRelease release, DownloadProgress progress,
                           std::optional<CancelToken> token) {
    return downloadAndSign(std::move(release), std::move(progress), std::move(token));
  };
  installPackage = [this](QString path) { return installWithHost(std::move(path)); };
  exitProcess = [] { QCoreApplication::exit(0); };
}

QCoro::Task<std::unique_ptr<ClientUpdates>> ClientUpdates::forCurrentBuild(UpdateHost* host) {
  std::optional<InstalledBuild> installed;
  if (host) {
    try {
      installed = co_await host->installedBuild();
    } catch (const HostCallFailure&) {
      // A host without the method (a development run): the compiled build stands in.
    }
  }
  // The host's answer counts only with a non-empty version and a build from 1 to INT_MAX, since
  // the build is kept as an int.
  if (installed && !installed->version.isEmpty() && installed->build && *installed->build > 0 &&
      *installed->build <= std::numeric_limits<int>::max()) {
    const int build = static_cast<int>(*installed->build);
    // Cache cleaning runs on the global thread pool and is not awaited.
    startDetached(inBackground(QThreadPool::globalInstance(),
                               [build] { updates::cleanInstalledPackages(updates::cacheFolder(), build); }),
                  QStringLiteral("clean the update cache"));
    co_return std::make_unique<ClientUpdates>(installed->version, build, installed->abi, host);
  }
  const UpdateBuild& compiled = updateBuild();
  if (compiled.compiledBuild <= 0) co_return std::unique_ptr<ClientUpdates>();
  co_return std::make_unique<ClientUpdates>(compiled.compiledVersion, compiled.compiledBuild, std::nullopt, host);
}

std::optional<ClientRelease> ClientUpdates::releaseFrom(const Json& data) const {
  if (data.is_null()) return std::nullopt;
  // A missing platform gives no value, which never equals platform_, so it fails like a mismatch.
  if (!data.is_object() || !data.contains("build") || !isInteger(data["build"]) || text(data, "platform") != platform_) {
    throw FormatFailure(QStringLiteral("Invalid release metadata"));
  }
  const Json& buildValue = data["build"];
  // A build beyond every signed 64-bit number is still newer than ours, but not usable.
  const bool isHuge = buildValue.is_number_unsigned() && buildValue.get<std::uint64_t>() > std::uint64_t(INT64_MAX);
  const std::int64_t offered = isHuge ? INT64_MAX : buildValue.get<std::int64_t>();
  // Only build and platform are checked before this, so an older or equal release is "none" even
  // if its other fields are bad. A build of 2^64−1 becomes INT64_MAX, counts as newer, then throws
  // at the int limit.
  if (offered <= build_) return std::nullopt;
  const auto invalid = [] { return FormatFailure(QStringLiteral("Invalid release download")); };
  if (offered > std::numeric_limits<int>::max()) throw invalid();
  ClientRelease release;
  release.platform = platform_;
  release.build = static_cast<int>(offered);
  const auto version = text(data, "version");
  const auto notes = text(data, "notes");
  const auto address = text(data, "download_url");
  const auto digest = text(data, "sha256");
  const auto type = text(data, "package_type");
  if (!version || version->isEmpty() || !notes || !address || !digest || type != updateBuild().packageType) throw invalid();
  static const QRegularExpression hexPattern(QStringLiteral("^[a-fA-F0-9]{64}$"));
  if (!hexPattern.match(*digest).hasMatch()) throw invalid();
  const auto url = downloadAddress(*address);
  if (!url) throw invalid();
  const auto size = data.find("file_size_bytes");
  if (size == data.end() || !size->is_number_integer() || size->get<std::int64_t>() < 1 ||
      size->get<std::int64_t>() > kMaxPackageBytes) {
    throw invalid();
  }
  release.version = *version;
  release.notes = *notes;
  release.downloadUrl = *url;
  // The digest may come in either case but is stored lowercase, so packageName() yields the
  // lowercase name that signature() requires.
  release.sha256 = digest->toLower();
  release.fileSizeBytes = size->get<std::int64_t>();
  release.packageType = *type;
  return release;
}

QCoro::Task<std::optional<ClientRelease>> ClientUpdates::check(ApiClient* api) const {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("platform"), platform_);
  // The timer cancels the token after 6 s, and timedOut tells that cancellation apart from other
  // failures. The timer is destroyed when check ends, so its callback cannot run after the local
  // flag is gone.
  CancelToken token;
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  bool timedOut = false;
  QObject::connect(timer.get(), &QTimer::timeout, [token, &timedOut] {
    timedOut = true;
    token.cancel();
  });
  timer->start(6s);
  Json data;
  try {
    RequestOptions options;
    options.cancelToken = token;
    auto asking = api->request(QStringLiteral("/api/v1/client-release?") + query.toString(QUrl::FullyEncoded), options);
    data = co_await std::move(asking);
  } catch (...) {
    // After a time-out every failure, the cancellation included, becomes UpdateNetworkError; other
    // failures pass through unchanged.
    if (timedOut) throw updates::UpdateNetworkError("Release check timed out");
    throw;
  }
  co_return releaseFrom(data);
}

QCoro::Task<QString> ClientUpdates::prepare(ApiClient* api, ClientRelease release) const {
  auto download = downloadPackage(api, std::move(release), DownloadProgress(), std::nullopt);
  co_return co_await std::move(download);
}

QString ClientUpdates::baseInstallerPath() {
  // A program at /opt/halvex/bin/halvex has its folder at /opt/halvex/bin, so the base installer
  // is looked for in /opt/halvex.
  const QDir programFolder = QFileInfo(QCoreApplication::applicationFilePath()).absoluteDir();
  return paths::join(QFileInfo(programFolder.absolutePath()).absolutePath(), updateBuild().baseInstaller);
}

QCoro::Task<QString> ClientUpdates::downloadAndSign(ClientRelease release, DownloadProgress progress,
                                                    std::optional<CancelToken> cancelToken) const {
  // The path is returned only after signature() succeeds, so callers never get a package whose
  // signature the host has not accepted.
  auto download = updates::downloadTo(updates::cacheFolder(), release, std::move(progress), baseInstallerPath(),
                                      std::move(cancelToken));
  const QString path = co_await std::move(download);
  auto signing = signature(path);
  co_await std::move(signing);
  co_return path;
}

QCoro::Task<QByteArray> ClientUpdates::signature(QString packagePath) const {
  // The name must carry a lowercase 64-digit digest and this build's package type; the captured
  // digest names the signature file on the server.
  const QRegularExpression namePattern(QStringLiteral("^halvex-update-[0-9]+-([0-9a-f]{64})\\.%1$")
                                           .arg(QRegularExpression::escape(updateBuild().packageType)));
  const QRegularExpressionMatch match = namePattern.match(QFileInfo(packagePath).fileName());
  if (!match.hasMatch()) throw FormatFailure(QStringLiteral("更新包名称无效"));
  const QString stored = packagePath + QStringLiteral(".sig");
  // A stored signature of the wrong length is fetched again without asking the host.
  if (const auto bytes = updates::readSmallFile(stored, kSignatureBytes); bytes && isSignatureLength(*bytes)) {
    // Without a host the stored signature is skipped and a fetched one cannot pass either, so the
    // call ends in a FormatFailure.
    if (host_) {
      auto verifying = host_->verifyUpdateSignature(packagePath, *bytes);
      if (co_await std::move(verifying)) co_return *bytes;
    }
  }
  QUrl address = updateServerAddress();
  if (!address.isValid()) throw FormatFailure(QStringLiteral("更新包签名无效"));
  address.setPath(address.path() + QStringLiteral("/client-signatures/") + match.captured(1) + QStringLiteral(".sig"));
  auto network = updates::makeDownloadNetwork();
  network->setTransferTimeout(15000);
  auto fetching = updates::fetchBytes(*network, address, 15s, kSignatureBytes + 1);
  const QByteArray fetched = co_await std::move(fetching);
  bool isValid = isSignatureLength(fetched) && host_;
  if (isValid) {
    auto verifying = host_->verifyUpdateSignature(packagePath, fetched);
    isValid = co_await std::move(verifying);
  }
  if (!isValid) throw FormatFailure(QStringLiteral("更新包签名无效"));
  // The signature is written only after the host accepted it, and awaited so the file exists
  // before the bytes are returned.
  auto storing = inBackground(QThreadPool::globalInstance(), [stored, fetched] { updates::writeFileDurably(stored, fetched); });
  co_await std::move(storing);
  co_return fetched;
}

QCoro::Task<> ClientUpdates::installWithHost(QString packagePath) const {
  // Getting the signature here again has the host check the package right before installing it.
  auto signing = signature(packagePath);
  const QByteArray bytes = co_await std::move(signing);
  if (!host_) throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("installSignedUpdate"));
  auto installing = host_->installSignedUpdate(packagePath, bytes);
  co_await std::move(installing);
  if (exitProcess) exitProcess();
}

}  // namespace halvex
