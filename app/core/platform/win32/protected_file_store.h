#pragma once

// The secure store on Windows, without Qt: every entry of the client in one per-user file,
// encrypted with the Data Protection API for the signed-in user (CryptProtectData), so that only
// that user on this computer can read it. The app's SecureStore adapter wraps this class; its
// failures carry a developer's message that never holds an entry's value.
//
// File layout (little-endian): "HXSS", version 1, the owner's SID as UTF-16 (unit count first),
// then the protected blob (byte count first). Inside the blob: the entry count, then per entry
// its name and its value as UTF-16 (unit count first). The owner's SID is also mixed into the
// protection's entropy, so a file of another user is refused even where the system's protection
// alone would not tell the users apart.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex::win32_platform {

using ProtectedEntries = std::map<std::wstring, std::wstring>;

class ProtectedStoreFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ProtectedFileStore {
 public:
  // PATH: the store's file. OWNER: the SID text of the user the file belongs to; empty for the
  // user this process runs as.
  explicit ProtectedFileStore(std::wstring path, std::wstring owner = {});

  // A missing file is an empty store. Throws ProtectedStoreFailure for a file that is not ours,
  // belongs to another user, or was changed outside the store.
  ProtectedEntries readAll() const;
  // Creates or replaces one entry; deleting an absent entry succeeds. Each is one read, change and
  // replace of the whole file under a lock that every process of the user shares, so writes of
  // several windows never lose each other's entries. A file that cannot be read is left as it is
  // and the write fails.
  void write(const std::wstring& name, const std::wstring& value);
  void remove(const std::wstring& name);

  const std::wstring& path() const { return path_; }

 private:
  ProtectedEntries readUnlocked() const;
  void replace(const ProtectedEntries& entries) const;

  std::wstring path_;
  std::wstring owner_;
};

// The SID text of the user this process runs as; empty when it cannot be read.
std::wstring currentUserSid();

// %LOCALAPPDATA%\Halvex\secure_store.dat (the environment variable wins over the known folder, so
// that tests can point it elsewhere); empty when neither is known.
std::wstring defaultProtectedStorePath();

// The entries as the protected blob holds them, and back (nothing for bytes that are not that).
std::vector<std::uint8_t> encodeEntries(const ProtectedEntries& entries);
std::optional<ProtectedEntries> decodeEntries(const std::vector<std::uint8_t>& bytes);

}  // namespace halvex::win32_platform
