/*
 * Decides whether an update package may run, and whether another copy of this program is running.
 * A package passes only if two checks hold. Its file name must carry a valid RSA PKCS#1 v1.5
 * SHA-256 signature under the build's public key blob. The file's own SHA-256 must match the 64
 * hex digits embedded in that name. installSignedUpdate chains these checks: it requires an
 * absolute path, verifies the name, opens the file with read sharing only, resolves the handle's
 * final path, hashes the content through that same handle, and only then starts the installer from
 * the resolved path.
 */
#include "host/platform/win32/cng_update_verification.h"

#include <bcrypt.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include "host/platform/win32/win32_executable_path.h"

namespace halvex::host::win32_platform {

namespace {

// The exact length the key blob must have; any other length is refused before CNG is asked.
constexpr std::size_t kKeyBlobBytes = 411;
// Buffer size in UTF-16 units for the final path and for process image names; a result needing
// more is treated as unreadable.
constexpr DWORD kPathUnits = 32768;
// The package is hashed in reads of this many bytes, so a large file is never held in memory
// whole.
constexpr DWORD kHashPiece = 65536;

// Both separators count, so "C:\dl\pkg.exe" and "C:/dl/pkg.exe" both give "pkg.exe"; a path with
// no separator is returned whole.
std::wstring lastComponent(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// A drive letter, a colon and a separator, or a network or device root ("\\server", "\\?\").
bool isAbsolute(const std::wstring& path) {
  const auto isSeparator = [](wchar_t unit) { return unit == L'\\' || unit == L'/'; };
  if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && isSeparator(path[2])) {
    return true;
  }
  // A relative path such as "dl\pkg.exe" or a drive-relative one such as "C:pkg.exe" fails both
  // tests and is rejected.
  return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]);
}

bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
  // Ordinal comparison with case ignored, so no locale rules affect the match.
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The SHA-256 of BYTES through CNG; empty when the provider fails.
std::vector<unsigned char> cngSha256(const std::string& bytes) {
  // Both handles start null so the cleanup below releases only what was actually created.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<unsigned char> digest(32);
  // The && chain stops at the first failing step; any handles already created are still released
  // below.
  bool isDone = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
                BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                              static_cast<ULONG>(bytes.size()), 0)) &&
                BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  // An empty digest is the failure signal callers test, so a partly written buffer is never
  // returned.
  if (!isDone) digest.clear();
  return digest;
}

}  // namespace

bool verifyPackageNameSignature(const std::vector<unsigned char>& keyBlob, const std::wstring& name,
                                const std::vector<unsigned char>& signature) {
  // Checks run cheapest first: signature length, name shape, ASCII content and key length; CNG is
  // reached only after all pass.
  if (signature.size() != kUpdateSignatureBytes) return false;
  // The name must start with "halvex-update-" (14 units) and be at most 128 units long, which
  // bounds the signed text.
  if (name.size() < 14 || name.size() > 128 || name.compare(0, 14, L"halvex-update-") != 0) return false;
  std::string ascii;
  // The signature covers single bytes, so any unit above 127 rejects the name instead of being
  // encoded.
  for (const wchar_t unit : name) {
    if (unit > 127) return false;
    ascii.push_back(static_cast<char>(unit));
  }
  if (keyBlob.size() != kKeyBlobBytes) return false;
  std::vector<unsigned char> digest = cngSha256(ascii);
  if (digest.empty()) return false;

  BCRYPT_ALG_HANDLE rsa = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  bool isValid = false;
  // If the provider cannot be opened or the public blob cannot be imported, isValid stays false.
  if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&rsa, BCRYPT_RSA_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(BCryptImportKeyPair(rsa, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key,
                                         const_cast<PUCHAR>(keyBlob.data()), static_cast<ULONG>(keyBlob.size()), 0))) {
    // The padding names SHA-256 as the hash behind the digest; the check fails if the signature
    // was made over another hash.
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    isValid = BCRYPT_SUCCESS(BCryptVerifySignature(key, &padding, digest.data(), static_cast<ULONG>(digest.size()),
                                                   const_cast<PUCHAR>(signature.data()),
                                                   static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1));
  }
  if (key) BCryptDestroyKey(key);
  if (rsa) BCryptCloseAlgorithmProvider(rsa, 0);
  return isValid;
}

bool verifyUpdateSignature(const std::vector<unsigned char>& keyBlob, const std::wstring& path,
                           const std::vector<unsigned char>& signature) {
  // Only the last component is signed, so the folder the package lies in does not affect this
  // check.
  return verifyPackageNameSignature(keyBlob, lastComponent(path), signature);
}

bool verifyPackageHash(HANDLE file, const std::wstring& name) {
  // The name must end in "-" plus 64 hex digits plus ".exe". For a 90-unit name, the dash is at
  // 21, the digits at 22–85 and ".exe" at 86–89; that puts the dash 69 units (1 + 64 + 4) from the
  // end.
  const std::size_t dash = name.rfind(L'-');
  if (dash == std::wstring::npos || name.size() < 69 || dash != name.size() - 69 ||
      name.compare(name.size() - 4, 4, L".exe") != 0) {
    return false;
  }
  LARGE_INTEGER start{};
  // Rewinds first, so the hash covers the whole file whatever position the handle had.
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  bool isRead = CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
                CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash);
  std::vector<unsigned char> piece(kHashPiece);
  while (isRead) {
    DWORD count = 0;
    if (!ReadFile(file, piece.data(), kHashPiece, &count, nullptr)) {
      isRead = false;
      break;
    }
    // A successful read of zero bytes is end of file.
    if (count == 0) break;
    isRead = CryptHashData(hash, piece.data(), count, 0);
  }
  BYTE digest[32];
  DWORD digestLength = sizeof digest;
  // The digest is fetched only if every piece hashed, and it must be exactly 32 bytes.
  if (isRead) isRead = CryptGetHashParam(hash, HP_HASHVAL, digest, &digestLength, 0) && digestLength == sizeof digest;
  if (hash) CryptDestroyHash(hash);
  if (provider) CryptReleaseContext(provider, 0);
  if (!isRead) return false;
  // Only lowercase digits are produced, so a name with uppercase hex digits fails the comparison
  // below.
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex;
  for (const BYTE byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return name.compare(dash + 1, 64, hex) == 0;
}

std::wstring installerCommandLine(const std::wstring& finalPath) {
  // The path is quoted so that spaces stay part of the program name; the switches follow outside
  // the quotes.
  return L"\"" + finalPath +
         L"\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /HALVEXUPDATE=1 /NORESTARTAPPLICATIONS /LOG";
}

bool installSignedUpdate(const std::vector<unsigned char>& keyBlob, const std::wstring& path,
                         const std::vector<unsigned char>& signature) {
  if (!isAbsolute(path)) return false;
  const std::wstring name = lastComponent(path);
  // The name is checked before the file is opened, so a package without a valid signature is never
  // opened.
  if (!verifyPackageNameSignature(keyBlob, name, signature)) return false;
  // Read sharing only: nothing may write, rename or delete the package between its check and
  // the start of the installer.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool isStarted = false;
  std::vector<wchar_t> finalPath(kPathUnits);
  // The path the open handle really refers to, in drive-letter form; the installer is started from
  // this, the same file that gets hashed.
  const DWORD length = GetFinalPathNameByHandleW(file, finalPath.data(), kPathUnits, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // A zero length means failure, and kPathUnits or more means the buffer was too small; either way
  // nothing starts.
  if (length >= 1 && length <= kPathUnits - 1 && verifyPackageHash(file, name)) {
    const std::wstring program(finalPath.data(), length);
    std::wstring commandLine = installerCommandLine(program);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Handle inheritance is off, so the installer receives none of this process's handles.
    isStarted = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process);
    if (isStarted) {
      // Closing these handles does not end the installer; only its start is reported.
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  // The package stays open, with read sharing only, until CreateProcessW has returned.
  CloseHandle(file);
  return isStarted;
}

bool otherInstanceRunning() {
  const std::wstring own = executablePathW();
  // An unknown own path answers true, as does an unreadable process list.
  if (own.empty()) return true;
  const std::wstring ownName = lastComponent(own);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool isFound = false;
  // The loop ends at the first match or when the snapshot runs out.
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !isFound; more = Process32NextW(snapshot, &entry)) {
    // The snapshot's file name is only a quick filter; the full image path below confirms the
    // match.
    if (entry.th32ProcessID == self || !equalIgnoringCase(entry.szExeFile, ownName)) continue;
    // A process that cannot be opened (another user's, one that just ended) is passed over.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    std::vector<wchar_t> image(kPathUnits);
    DWORD units = kPathUnits;
    // On success, units holds the path length without the null, so the string built from it is
    // exact.
    if (QueryFullProcessImageNameW(process, 0, image.data(), &units) &&
        equalIgnoringCase(std::wstring(image.data(), units), own)) {
      isFound = true;
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return isFound;
}

}  // namespace halvex::host::win32_platform
