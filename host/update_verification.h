#pragma once

// The host's decision whether an update package may run. The application downloads a package and
// obtains its detached signature; the host checks, with the release-signing public key it was
// built with, that the signature covers the package's file name, that the file's SHA-256 equals
// the digest written in that name, and only then starts the installer, straight from the file it
// checked (no shell, no second lookup of the name).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace halvex::host {

inline constexpr int kUpdateSignatureBytes = 384;
inline constexpr int kUpdateKeyBlobBytes = 411;

inline constexpr const char* kUpdatePublicKeyVariable = "HALVEX_UPDATE_PUBLIC_KEY";

// The release-signing key: the 411-byte RSA public-key blob (a 24-byte header, a 3-byte exponent
// and a 384-byte modulus) that the build supplies in hexadecimal. A build supplied without one
// reads it, once at start, from the environment variable HALVEX_UPDATE_PUBLIC_KEY (hexadecimal
// too); neither given: no package verifies.
QByteArray updatePublicKeyBlob();
// The blob of BUILT_HEX, or of ENVIRONMENT_HEX when the build supplied none.
QByteArray releaseKeyBlob(const QByteArray& builtHex, const QByteArray& environmentHex);

// The Part of the installer's name this build installs: "halvex-update-<build>-<digest>.<type>".
QString updatePackageType();

// Whether SIGNATURE is the release key's RSASSA-PKCS1-v1_5 SHA-256 signature of NAME's ASCII
// bytes. False for a key blob that is not a 3072-bit RSA public blob.
bool verifyPackageNameSignature(const QByteArray& keyBlob, const QString& name, const QByteArray& signature);

// The SHA-256 of the open file FD (read from its start) equals the digest in NAME.
bool verifyPackageHash(int fd, const QString& name);

// The silent switches of an unattended update, after the installer's own path.
QStringList installerArguments();

// Verifies PATH (absolute) and its SIGNATURE and starts the installer from the very file that was
// hashed. Answers whether the installer was started.
bool installSignedUpdate(const QByteArray& keyBlob, const QString& path, const QByteArray& signature);

// Another process runs the executable at OWN_PATH (a second window of this installation). True
// also when the processes cannot be listed.
bool otherInstanceRunning(const QString& ownPath);

}  // namespace halvex::host
