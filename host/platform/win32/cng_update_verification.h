#pragma once

// The Windows host's decision whether an update package may run, with the system's own
// cryptography: the package name's RSA signature checked by CNG against the release key (a
// 411-byte RSAPUBLICBLOB, given by the build), the file's SHA-256 read through the handle that
// stays open with read sharing only, and the installer started from that file's final path with
// the silent switches. The Qt host's channel methods wrap these.

#include <windows.h>

#include <string>
#include <vector>

namespace halvex::host::win32_platform {

inline constexpr std::size_t kUpdateSignatureBytes = 384;

// Whether SIGNATURE is the key's RSASSA-PKCS1-v1_5 SHA-256 signature of NAME's ASCII bytes.
bool verifyPackageNameSignature(const std::vector<unsigned char>& keyBlob, const std::wstring& name,
                                const std::vector<unsigned char>& signature);

// The name check of PATH's last component.
bool verifyUpdateSignature(const std::vector<unsigned char>& keyBlob, const std::wstring& path,
                           const std::vector<unsigned char>& signature);

// The SHA-256 of FILE's content (read from its start) equals the 64 digits before NAME's ".exe".
bool verifyPackageHash(HANDLE file, const std::wstring& name);

// The installer's command line for the package at FINAL_PATH.
std::wstring installerCommandLine(const std::wstring& finalPath);

// Verifies PATH (absolute) and SIGNATURE and starts the installer from the file that was hashed,
// which stays open with read sharing only until the process exists. Answers whether it started.
bool installSignedUpdate(const std::vector<unsigned char>& keyBlob, const std::wstring& path,
                         const std::vector<unsigned char>& signature);

// Another process runs this program's own executable (another window of this installation).
// True also when the own path or the processes cannot be read.
bool otherInstanceRunning();

}  // namespace halvex::host::win32_platform
