// The Windows secure store's core under Wine: the round trip, the encryption, another user's file,
// files edited by hand, and writes of two processes at once.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/core/platform/win32/protected_file_store.h"
#include "tests/win32/child_process.h"

namespace halvex::win32_tests {
namespace {

using win32_platform::ProtectedEntries;
using win32_platform::ProtectedFileStore;
using win32_platform::ProtectedStoreFailure;

// Reads the whole file as raw bytes; a file that cannot be opened yields no characters, so the
// vector is empty.
std::vector<std::uint8_t> fileBytes(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Replaces the file's content with exactly these bytes, truncating anything longer, so tests can
// plant cut-down or hand-made store files.
void writeFileBytes(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ProtectedStore : public ::testing::Test {
 protected:
  // Each test gets a fresh, uniquely named folder under the temporary directory; the store file
  // sits in a "nested" folder that SetUp does not create, so the store's first write has to make
  // both folders.
  void SetUp() override {
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    folder = std::wstring(temporary) + uniqueName(L"halvex-store-");
    path = folder + L"\\nested\\secure_store.dat";
  }
  // Removes the file, then the folders innermost first, because RemoveDirectoryW only removes
  // empty folders; failures are ignored when a test left nothing behind.
  void TearDown() override {
    DeleteFileW(path.c_str());
    RemoveDirectoryW((folder + L"\\nested").c_str());
    RemoveDirectoryW(folder.c_str());
  }
  std::wstring folder;
  std::wstring path;
};

TEST_F(ProtectedStore, EntriesSurviveANewStoreAndTheFileHoldsNoValueInPlainText) {
  ProtectedFileStore store(path);
  EXPECT_TRUE(store.readAll().empty());  // no file yet
  store.write(L"access_token", L"secret-token-1");
  store.write(L"halvex_pref_themeMode", L"\"跟随系统\"");
  // Writing an existing key replaces its value, so only secret-token-2 is expected back.
  store.write(L"access_token", L"secret-token-2");
  store.write(L"odd", std::wstring(L"a") + wchar_t(0xD800) + L"b");  // a lone surrogate stays
  // Removing the entry, and removing a key that was never written, both leave the other entries as
  // they are.
  store.remove(L"odd");
  store.remove(L"never-written");

  const ProtectedEntries expected{{L"access_token", L"secret-token-2"},
                                  {L"halvex_pref_themeMode", L"\"跟随系统\""}};
  // A second store object on the same path must read the same two entries, so they come from the
  // file and not from the first object.
  EXPECT_EQ(ProtectedFileStore(path).readAll(), expected);

  // The file is searched for the value's UTF-16LE bytes (two per wchar_t on Windows, 28 bytes for
  // these 14 characters) and for its ASCII form; either match would mean the value was stored
  // readably.
  const std::vector<std::uint8_t> bytes = fileBytes(path);
  const std::wstring secret = L"secret-token-2";
  const auto* secretBytes = reinterpret_cast<const std::uint8_t*>(secret.data());
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), secretBytes, secretBytes + secret.size() * 2), bytes.end());
  const std::string narrow = "secret-token-2";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), narrow.begin(), narrow.end()), bytes.end());
}

TEST_F(ProtectedStore, AnotherUsersFileIsRefused) {
  // The second argument gives the store an owner SID other than the current user's, so the file is
  // written as that user's.
  ProtectedFileStore(path, L"S-1-5-21-1000-2000-3000-1001").write(L"access_token", L"theirs");
  EXPECT_THROW(ProtectedFileStore(path).readAll(), ProtectedStoreFailure);
  // Writing does not take their file over either.
  const std::vector<std::uint8_t> before = fileBytes(path);
  // Both the read above and this write are refused, and the file's bytes must not change.
  EXPECT_THROW(ProtectedFileStore(path).write(L"access_token", L"mine"), ProtectedStoreFailure);
  EXPECT_EQ(fileBytes(path), before);
}

TEST_F(ProtectedStore, FileRelabelledAsThisUsersDoesNotDecrypt) {
  const std::wstring other = L"S-1-5-21-1000-2000-3000-1001";
  const std::wstring mine = win32_platform::currentUserSid();
  ASSERT_FALSE(mine.empty());
  ProtectedFileStore(path, other).write(L"access_token", L"theirs");
  // Put this user's SID into the header in place of the other one.
  std::vector<std::uint8_t> bytes = fileBytes(path);
  // The edit relies on this layout: 8 header bytes kept as they are, a 4-byte little-endian count
  // of the owner SID's UTF-16 units at offsets 8 to 11, the SID's units, then the rest.
  std::vector<std::uint8_t> relabelled(bytes.begin(), bytes.begin() + 8);
  const std::uint32_t units = static_cast<std::uint32_t>(mine.size());
  // The count goes low byte first: a 28-unit SID gives 1C 00 00 00.
  for (int index = 0; index < 4; ++index) relabelled.push_back(static_cast<std::uint8_t>(units >> (8 * index)));
  for (const wchar_t unit : mine) {
    relabelled.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    relabelled.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  // The rest starts after the old SID: 12 + 28 * 2 = 68 for the 28-character SID used here.
  relabelled.insert(relabelled.end(), bytes.begin() + 12 + other.size() * 2, bytes.end());
  writeFileBytes(path, relabelled);
  // The header now names this user, but the payload was made for the other one, so reading must
  // still fail.
  EXPECT_THROW(ProtectedFileStore(path).readAll(), ProtectedStoreFailure);
}

TEST_F(ProtectedStore, HandEditedFilesFailWithoutCrashingAndWritesLeaveThemAsTheyAre) {
  ProtectedFileStore store(path);
  store.write(L"access_token", L"token");
  const std::vector<std::uint8_t> good = fileBytes(path);

  std::vector<std::vector<std::uint8_t>> edits;
  // Cuts the good file to every length from 1 to 64, then every 37 bytes (101, 138, ...) while
  // shorter than the full file.
  for (std::size_t length = 1; length < good.size(); length += (length < 64 ? 1 : 37)) {
    edits.emplace_back(good.begin(), good.begin() + length);
  }
  std::vector<std::uint8_t> flipped = good;
  flipped[good.size() - 5] ^= 0x40;  // inside the protected blob
  edits.push_back(flipped);
  std::vector<std::uint8_t> longer = good;
  longer.push_back(0);
  edits.push_back(longer);
  // A count of 0xFFFFFFFF units points far past the end of any file and must be refused.
  std::vector<std::uint8_t> hugeCount = good;
  hugeCount[8] = hugeCount[9] = hugeCount[10] = hugeCount[11] = 0xFF;  // the owner's unit count
  edits.push_back(hugeCount);
  // Eight ASCII bytes that have no store layout at all.
  edits.push_back({'n', 'o', 't', ' ', 'o', 'u', 'r', 's'});

  for (const std::vector<std::uint8_t>& edit : edits) {
    SCOPED_TRACE(edit.size());
    writeFileBytes(path, edit);
    // The same store object is reused, so each read must come from the file as it now is.
    EXPECT_THROW(store.readAll(), ProtectedStoreFailure);
    // A failing write must not replace the damaged file with a new one: its bytes stay exactly the
    // edit.
    EXPECT_THROW(store.write(L"access_token", L"new"), ProtectedStoreFailure);
    EXPECT_EQ(fileBytes(path), edit);
  }
}

TEST(ProtectedStoreLayout, DecodingRefusesEveryShortOrOverlongContent) {
  // Encoding and decoding of the plain entry layout, without encryption; the entry with an empty
  // value checks a zero-length value, and a refused decode tests false.
  const std::vector<std::uint8_t> good = win32_platform::encodeEntries({{L"a", L"bc"}, {L"d", L""}});
  EXPECT_EQ(win32_platform::decodeEntries(good), (ProtectedEntries{{L"a", L"bc"}, {L"d", L""}}));
  // Every prefix, the empty one included, must be refused.
  for (std::size_t length = 0; length < good.size(); ++length) {
    EXPECT_FALSE(win32_platform::decodeEntries(std::vector<std::uint8_t>(good.begin(), good.begin() + length)))
        << length;
  }
  // One byte past a complete encoding is refused as well.
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(win32_platform::decodeEntries(trailing));
}

TEST(ProtectedStorePath, LocalAppDataVariableWins) {
  // With LOCALAPPDATA set, the path is that folder followed by Halvex\secure_store.dat.
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Elsewhere");
  EXPECT_EQ(win32_platform::defaultProtectedStorePath(), L"C:\\Elsewhere\\Halvex\\secure_store.dat");
  // Passing nullptr deletes the variable; the path is then found another way, so only
  // non-emptiness is checked.
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  EXPECT_NE(win32_platform::defaultProtectedStorePath(), L"");
}

// Helper mode: writes COUNT entries named PREFIX0, PREFIX1, ... into the store at PATH.
int writeEntries(const std::wstring& path, const std::wstring& prefix, int count) {
  ProtectedFileStore store(path);
  // Each entry is a separate write call, so these 25 writes can interleave with the child's 25.
  for (int index = 0; index < count; ++index) store.write(prefix + std::to_wstring(index), L"value");
  return 0;
}

TEST_F(ProtectedStore, WritesOfTwoProcessesAtOnceKeepEveryEntry) {
  // The child gets the --write-entries arguments that wmain hands to writeEntries, writing other-0
  // to other-24 while this process writes mine-0 to mine-24.
  ChildProcess other(L"", {L"--write-entries", path, L"other-", L"25"});
  ASSERT_TRUE(other.isStarted());
  writeEntries(path, L"mine-", 25);
  EXPECT_EQ(other.wait(60000), 0u) << other.error();
  const ProtectedEntries entries = ProtectedFileStore(path).readAll();
  // 25 + 25 = 50: no entry written by either process may be lost to the other's writes.
  EXPECT_EQ(entries.size(), 50u);
  EXPECT_EQ(entries.count(L"other-24"), 1u);
  EXPECT_EQ(entries.count(L"mine-24"), 1u);
}

}  // namespace
}  // namespace halvex::win32_tests

int wmain(int argc, wchar_t** argv) {
  // Helper mode needs exactly five arguments: the program, the flag, the path, the prefix and the
  // count.
  if (argc == 5 && std::wstring(argv[1]) == L"--write-entries") {
    try {
      // std::stoi throws on a count that is not a number; that and any other std::exception are
      // printed to stderr and end the child with exit code 1.
      return halvex::win32_tests::writeEntries(argv[2], argv[3], std::stoi(argv[4]));
    } catch (const std::exception& failure) {
      std::fputs(failure.what(), stderr);
      return 1;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
