/*
 * Keeps the client's entries on Windows in one file sealed with DPAPI for the current user. The
 * file holds four marker bytes, a version, the owner's SID and a length-prefixed sealed block;
 * inside the seal are an entry count and name/value pairs, all as little-endian counts and UTF-16
 * units. Every public call takes a named mutex for the path first, so readUnlocked and replace run
 * only with that lock held. write and remove read the whole store, change the map and rewrite the
 * file through a temporary name and a rename.
 */
#include "app/core/platform/win32/protected_file_store.h"

#include <windows.h>
#include <dpapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstring>

namespace halvex::win32_platform {
namespace {

// The file must begin with these four bytes and then kVersion; readUnlocked refuses any other
// start or version.
constexpr char kMagic[4] = {'H', 'X', 'S', 'S'};
constexpr std::uint32_t kVersion = 1;
// Far above what the client stores; a larger file is not one of ours.
constexpr std::uint64_t kMaximumFileBytes = 64u * 1024 * 1024;

// Appends values lowest byte first: u32(0x01020304) adds the bytes 04 03 02 01.
class Writer {
 public:
  void u32(std::uint32_t value) {
    for (int index = 0; index < 4; ++index) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
  }
  // The count is in UTF-16 units, not bytes, so "ab" takes 4 + 2 * 2 = 8 bytes; wchar_t is 16 bits
  // on Windows, so the two bytes written hold the whole unit.
  void units(const std::wstring& text) {
    u32(static_cast<std::uint32_t>(text.size()));
    for (const wchar_t unit : text) {
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    }
  }
  void raw(const void* data, std::size_t size) {
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), begin, begin + size);
  }
  std::vector<std::uint8_t> bytes;
};

// Every read is checked against what is left: the file may have been edited by hand.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::optional<std::uint32_t> u32() {
    // position_ never passes size_, so this subtraction cannot wrap below zero.
    if (size_ - position_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int index = 0; index < 4; ++index) value |= std::uint32_t{data_[position_ + index]} << (8 * index);
    position_ += 4;
    return value;
  }
  std::optional<std::wstring> units() {
    const std::optional<std::uint32_t> count = u32();
    // Halving what is left, rather than doubling the count, cannot overflow; a count of 3 with 5
    // bytes left fails, because 5 / 2 is 2.
    if (!count || (size_ - position_) / 2 < *count) return std::nullopt;
    std::wstring text(*count, L'\0');
    for (std::uint32_t index = 0; index < *count; ++index) {
      text[index] = static_cast<wchar_t>(data_[position_] | (data_[position_ + 1] << 8));
      position_ += 2;
    }
    return text;
  }
  std::optional<std::vector<std::uint8_t>> block() {
    const std::optional<std::uint32_t> count = u32();
    if (!count || size_ - position_ < *count) return std::nullopt;
    std::vector<std::uint8_t> bytes(data_ + position_, data_ + position_ + *count);
    position_ += *count;
    return bytes;
  }
  bool skipMagic() {
    // Compares from the start of the data, whatever position_ holds, and then sets the position
    // just past the marker.
    if (size_ < sizeof kMagic || std::memcmp(data_, kMagic, sizeof kMagic) != 0) return false;
    position_ = sizeof kMagic;
    return true;
  }
  bool isAtEnd() const { return position_ == size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Unsealing needs the same entropy that sealing used, so a file sealed for another owner string
// fails to decrypt even for the same account.
std::wstring entropyFor(const std::wstring& owner) { return std::wstring(L"Halvex secure store") + L'\0' + owner; }

// The blob points into TEXT's own buffer, so TEXT must outlive it; callers keep entropyText as a
// named local for that reason.
DATA_BLOB blobOf(const std::wstring& text) {
  return DATA_BLOB{static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                   reinterpret_cast<BYTE*>(const_cast<wchar_t*>(text.data()))};
}

// Reads GetLastError at once, so it must be called before any other system call can change that
// value.
std::string systemErrorText(const char* what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; }

// One lock for every process of this user that uses the same file.
class StoreLock {
 public:
  // Hashes the path with each unit lowercased, so paths that differ only in case share one mutex
  // name.
  explicit StoreLock(const std::wstring& path) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const wchar_t unit : path) {
      hash ^= static_cast<std::uint16_t>(towlower(unit));
      hash *= 0x100000001b3ULL;
    }
    mutex_ = CreateMutexW(nullptr, FALSE, (L"Local\\HalvexSecureStore." + std::to_wstring(hash)).c_str());
    if (!mutex_) throw ProtectedStoreFailure(systemErrorText("secure store lock unavailable"));
    // Waits up to 30 seconds. WAIT_ABANDONED means a process ended while holding the mutex; the
    // mutex then passes to this process, so it counts as taken.
    const DWORD waited = WaitForSingleObject(mutex_, 30000);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      CloseHandle(mutex_);
      throw ProtectedStoreFailure("secure store lock not acquired");
    }
  }
  ~StoreLock() {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  HANDLE mutex_ = nullptr;
};

std::wstring folderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

// Asks for the size first and then fills a buffer of that size. Returns empty on any failure;
// readUnlocked turns an empty owner into a failure.
std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  std::wstring text;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

std::wstring defaultProtectedStorePath() {
  std::wstring folder;
  // The first call's size counts the terminating NUL. The second call returns the length without
  // it, so the resize trims it: a value of 10 characters gives 11, then 10.
  if (const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0); size > 1) {
    folder.resize(size);
    folder.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), size));
  }
  if (folder.empty()) {
    wchar_t* known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) folder = known;
    CoTaskMemFree(known);
  }
  if (folder.empty()) return {};
  return folder + L"\\Halvex\\secure_store.dat";
}

// std::map iterates in name order, so equal entries always encode to equal bytes.
std::vector<std::uint8_t> encodeEntries(const ProtectedEntries& entries) {
  Writer writer;
  writer.u32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [name, value] : entries) {
    writer.units(name);
    writer.units(value);
  }
  return writer.bytes;
}

// Fails on a short read and on bytes left over after the last pair, so any change in length is
// caught.
std::optional<ProtectedEntries> decodeEntries(const std::vector<std::uint8_t>& bytes) {
  Reader reader(bytes.data(), bytes.size());
  const std::optional<std::uint32_t> count = reader.u32();
  if (!count) return std::nullopt;
  ProtectedEntries entries;
  for (std::uint32_t index = 0; index < *count; ++index) {
    std::optional<std::wstring> name = reader.units();
    if (!name) return std::nullopt;
    std::optional<std::wstring> value = reader.units();
    if (!value) return std::nullopt;
    entries[std::move(*name)] = std::move(*value);
  }
  if (!reader.isAtEnd()) return std::nullopt;
  return entries;
}

ProtectedFileStore::ProtectedFileStore(std::wstring path, std::wstring owner)
    : path_(std::move(path)), owner_(owner.empty() ? currentUserSid() : std::move(owner)) {}

ProtectedEntries ProtectedFileStore::readAll() const {
  const StoreLock lock(path_);
  return readUnlocked();
}

void ProtectedFileStore::write(const std::wstring& name, const std::wstring& value) {
  const StoreLock lock(path_);
  ProtectedEntries entries = readUnlocked();
  entries[name] = value;
  replace(entries);
}

void ProtectedFileStore::remove(const std::wstring& name) {
  const StoreLock lock(path_);
  ProtectedEntries entries = readUnlocked();
  // Removing an absent name writes nothing, so the file stays as it was.
  if (entries.erase(name) == 0) return;
  replace(entries);
}

ProtectedEntries ProtectedFileStore::readUnlocked() const {
  if (owner_.empty()) throw ProtectedStoreFailure("secure store owner unknown");
  HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing file or folder reads as an empty store; the first write creates both.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    throw ProtectedStoreFailure(systemErrorText("secure store file cannot be opened"));
  }
  LARGE_INTEGER size{};
  std::vector<std::uint8_t> bytes;
  // Checks the size against kMaximumFileBytes before allocating, so a huge file is refused without
  // being read.
  bool isRead = GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
                static_cast<std::uint64_t>(size.QuadPart) <= kMaximumFileBytes;
  if (isRead) {
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD count = 0;
    // An empty file skips ReadFile, then fails the marker check below as "not one of ours".
    isRead = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
                               count == bytes.size());
  }
  CloseHandle(file);
  if (!isRead) throw ProtectedStoreFailure("secure store file cannot be read");

  Reader reader(bytes.data(), bytes.size());
  const std::optional<std::uint32_t> version = reader.skipMagic() ? reader.u32() : std::nullopt;
  if (!version || *version != kVersion) throw ProtectedStoreFailure("secure store file is not one of ours");
  const std::optional<std::wstring> fileOwner = reader.units();
  std::optional<std::vector<std::uint8_t>> sealed = reader.block();
  if (!fileOwner || !sealed || !reader.isAtEnd()) throw ProtectedStoreFailure("secure store file is damaged");
  // The SID is compared before decrypting, so a file copied from another user gets its own message
  // instead of a decryption error.
  if (*fileOwner != owner_) throw ProtectedStoreFailure("secure store file belongs to another user");

  const std::wstring entropyText = entropyFor(owner_);
  DATA_BLOB entropy = blobOf(entropyText);
  DATA_BLOB input{static_cast<DWORD>(sealed->size()), sealed->data()};
  DATA_BLOB output{};
  // With UI forbidden, the call fails rather than show a prompt.
  if (!CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
    throw ProtectedStoreFailure(systemErrorText("secure store file cannot be decrypted"));
  }
  std::vector<std::uint8_t> plain(output.pbData, output.pbData + output.cbData);
  // The decrypted copy is zeroed before it is freed, and plain is zeroed once decodeEntries has
  // copied the entries out.
  SecureZeroMemory(output.pbData, output.cbData);
  LocalFree(output.pbData);
  std::optional<ProtectedEntries> entries = decodeEntries(plain);
  SecureZeroMemory(plain.data(), plain.size());
  if (!entries) throw ProtectedStoreFailure("secure store contents are damaged");
  return std::move(*entries);
}

// The caller must hold the StoreLock, because the temporary name below is the same for every
// writer.
void ProtectedFileStore::replace(const ProtectedEntries& entries) const {
  std::vector<std::uint8_t> plain = encodeEntries(entries);
  const std::wstring entropyText = entropyFor(owner_);
  DATA_BLOB entropy = blobOf(entropyText);
  DATA_BLOB input{static_cast<DWORD>(plain.size()), plain.data()};
  DATA_BLOB output{};
  const BOOL isSealed = CryptProtectData(&input, L"Halvex", &entropy, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &output);
  SecureZeroMemory(plain.data(), plain.size());
  if (!isSealed) throw ProtectedStoreFailure(systemErrorText("secure store cannot encrypt"));

  Writer writer;
  writer.raw(kMagic, sizeof kMagic);
  writer.u32(kVersion);
  writer.units(owner_);
  // This length prefix is what Reader::block reads back before the sealed bytes.
  writer.u32(output.cbData);
  writer.raw(output.pbData, output.cbData);
  LocalFree(output.pbData);

  // Under a temporary name, then renamed over the old file: a failure leaves the old one whole.
  const std::wstring folder = folderOf(path_);
  // Creates every missing folder; its result is not checked, and a folder that still does not
  // exist makes CreateFileW fail below.
  if (!folder.empty()) SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  const std::wstring temporary = path_ + L".new";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) throw ProtectedStoreFailure(systemErrorText("secure store file cannot be created"));
  DWORD written = 0;
  // FlushFileBuffers runs before the rename, so the new contents are on disk before they replace
  // the old file.
  const bool isWritten = WriteFile(file, writer.bytes.data(), static_cast<DWORD>(writer.bytes.size()), &written,
                                   nullptr) &&
                         written == writer.bytes.size() && FlushFileBuffers(file);
  CloseHandle(file);
  if (!isWritten || !MoveFileExW(temporary.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The message is built before DeleteFileW, which could otherwise change the error code it
    // reports.
    const std::string message = systemErrorText("secure store file cannot be written");
    DeleteFileW(temporary.c_str());
    throw ProtectedStoreFailure(message);
  }
}

}  // namespace halvex::win32_platform
