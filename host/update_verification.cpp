#include "host/update_verification.h"

#include "update_key_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

extern char** environ;

namespace halvex::host {

namespace {

constexpr std::uint32_t kRsaPublicMagic = 0x31415352;  // "RSA1"

std::uint32_t littleEndian(const unsigned char* bytes) {
  return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16) |
         (std::uint32_t(bytes[3]) << 24);
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// The RSA key of a public-key blob: the header's magic and sizes must be those of a 3072-bit key
// with a 3-byte exponent, and nothing may follow the modulus.
Key importPublicBlob(const QByteArray& blob) {
  if (blob.size() != kUpdateKeyBlobBytes) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.constData());
  if (littleEndian(bytes) != kRsaPublicMagic || littleEndian(bytes + 4) != 3072 || littleEndian(bytes + 8) != 3 ||
      littleEndian(bytes + 12) != 384 || littleEndian(bytes + 16) != 0 || littleEndian(bytes + 20) != 0) {
    return {};
  }
  BIGNUM* exponent = BN_bin2bn(bytes + 24, 3, nullptr);
  BIGNUM* modulus = BN_bin2bn(bytes + 27, 384, nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (exponent && modulus && build && context && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, modulus) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, exponent) && (params = OSSL_PARAM_BLD_to_param(build)) &&
      EVP_PKEY_fromdata_init(context) == 1) {
    if (EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
  }
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(modulus);
  BN_free(exponent);
  return Key(key);
}

QString lastComponent(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.mid(slash + 1);
}

QByteArray hexOfOpenFile(int fd) {
  EVP_MD_CTX* hash = EVP_MD_CTX_new();
  if (!hash || EVP_DigestInit_ex(hash, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(hash);
    return {};
  }
  std::vector<unsigned char> buffer(65536);
  off_t offset = 0;
  bool isRead = true;
  for (;;) {
    const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || (count > 0 && EVP_DigestUpdate(hash, buffer.data(), static_cast<size_t>(count)) != 1)) {
      isRead = false;
      break;
    }
    if (count == 0) break;
    offset += count;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (isRead && EVP_DigestFinal_ex(hash, digest, &digestLength) != 1) isRead = false;
  EVP_MD_CTX_free(hash);
  if (!isRead) return {};
  return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(digestLength)).toHex();
}

// Starts the program of the open file FD with ARGUMENTS, detached (the host does not wait for it
// and it outlives the host). The file that runs is the one that was hashed: it is executed through
// its descriptor, not looked up again by name. Answers whether it was started.
bool startFromDescriptor(int fd, const QStringList& arguments, bool isScript) {
  std::vector<QByteArray> encoded;
  for (const QString& argument : arguments) encoded.push_back(QFile::encodeName(argument));
  std::vector<char*> argv;
  for (QByteArray& argument : encoded) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on. The grandchild runs the installer, so that it
    // belongs to no one once the host ends.
    ::setsid();
    const pid_t installer = ::fork();
    if (installer != 0) ::_exit(installer < 0 ? 1 : 0);
    // Nothing of the host's is inherited; a script reads itself through its descriptor.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    if (isScript) ::fcntl(fd, F_SETFD, 0);
    ::fexecve(fd, argv.data(), environ);
    const int error = errno;
    [[maybe_unused]] ssize_t written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t count;
  do {
    count = ::read(report[0], &error, sizeof error);
  } while (count < 0 && errno == EINTR);
  ::close(report[0]);
  // The pipe closes without a word when exec succeeded.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && count == 0;
}

}  // namespace

QByteArray releaseKeyBlob(const QByteArray& builtHex, const QByteArray& environmentHex) {
  // A build made with its release key trusts that key alone; only a build without one (a
  // development or demo build, which installs nothing otherwise) takes a key from its user.
  return QByteArray::fromHex(builtHex.isEmpty() ? environmentHex.trimmed() : builtHex);
}

QByteArray updatePublicKeyBlob() {
  return releaseKeyBlob(QByteArrayLiteral(HALVEX_UPDATE_PUBLIC_KEY), qgetenv(kUpdatePublicKeyVariable));
}

QString updatePackageType() { return QStringLiteral(HALVEX_UPDATE_PACKAGE_TYPE); }

bool verifyPackageNameSignature(const QByteArray& keyBlob, const QString& name, const QByteArray& signature) {
  if (signature.size() != kUpdateSignatureBytes) return false;
  if (name.size() < 14 || name.size() > 128 || !name.startsWith(QLatin1String("halvex-update-"))) return false;
  QByteArray ascii;
  for (const QChar unit : name) {
    if (unit.unicode() > 127) return false;
    ascii.append(static_cast<char>(unit.unicode()));
  }
  const Key key = importPublicBlob(keyBlob);
  if (!key) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_PKEY_CTX* keyContext = nullptr;
  bool isValid = false;
  if (context && EVP_DigestVerifyInit(context, &keyContext, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1) {
    isValid = EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()),
                               static_cast<size_t>(signature.size()),
                               reinterpret_cast<const unsigned char*>(ascii.constData()),
                               static_cast<size_t>(ascii.size())) == 1;
  }
  EVP_MD_CTX_free(context);
  return isValid;
}

bool verifyPackageHash(int fd, const QString& name) {
  const QString ending = QStringLiteral(".") + updatePackageType();
  const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
  if (dash < 0 || dash != name.size() - 65 - ending.size() || !name.endsWith(ending)) return false;
  const QByteArray actual = hexOfOpenFile(fd);
  return !actual.isEmpty() && QString::fromLatin1(actual) == name.mid(dash + 1, 64);
}

QStringList installerArguments() {
  return {QStringLiteral("--verysilent"),        QStringLiteral("--suppress-msgboxes"),
          QStringLiteral("--norestart"),         QStringLiteral("--close-applications"),
          QStringLiteral("--halvex-update=1"),   QStringLiteral("--norestart-applications"),
          QStringLiteral("--log")};
}

bool installSignedUpdate(const QByteArray& keyBlob, const QString& path, const QByteArray& signature) {
  if (!path.startsWith(QLatin1Char('/'))) return false;
  const QString name = lastComponent(path);
  if (!verifyPackageNameSignature(keyBlob, name, signature)) return false;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool started = false;
  char finalPath[PATH_MAX + 1];
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
  const ssize_t length = ::readlink(self.constData(), finalPath, PATH_MAX);
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && length >= 1 && length <= PATH_MAX &&
      verifyPackageHash(fd, name)) {
    char head[2] = {};
    const bool isScript = ::pread(fd, head, 2, 0) == 2 && head[0] == '#' && head[1] == '!';
    QStringList arguments{QFile::decodeName(QByteArray(finalPath, static_cast<qsizetype>(length)))};
    arguments += installerArguments();
    // The update cache keeps its packages private and not executable; the checked file is made
    // runnable by its owner through the descriptor that was hashed, never by its name.
    started = ::fchmod(fd, S_IRWXU) == 0 && startFromDescriptor(fd, arguments, isScript);
  }
  ::close(fd);
  return started;
}

bool otherInstanceRunning(const QString& ownPath) {
  if (ownPath.isEmpty()) return true;
  DIR* processes = ::opendir("/proc");
  if (!processes) return true;
  const QByteArray own = QFile::encodeName(ownPath);
  const pid_t self = ::getpid();
  bool found = false;
  while (dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0 || pid == self) continue;
    char target[PATH_MAX + 1];
    const QByteArray link = "/proc/" + QByteArray(entry->d_name) + "/exe";
    // A process of another user, or one that just ended, cannot be read: it is passed over.
    const ssize_t length = ::readlink(link.constData(), target, PATH_MAX);
    if (length > 0 && QByteArray(target, static_cast<qsizetype>(length)) == own) {
      found = true;
      break;
    }
  }
  ::closedir(processes);
  return found;
}

}  // namespace halvex::host
