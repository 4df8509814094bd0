// The Windows host's verified update installation under Wine: the name signature with a key pair
// made here with CNG, the package's hash through its open handle, the installer (a copy of this
// program, which records its command line) started with the silent switches, and the refusal
// while another process of the same executable path runs.

#include <gtest/gtest.h>
#include <windows.h>

#include <bcrypt.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/platform/win32/cng_update_verification.h"
#include "tests/win32/child_process.h"

namespace halvex::win32_tests {
namespace {

using Bytes = std::vector<unsigned char>;
namespace update = host::win32_platform;

// The installer started by a test inherits this variable and writes its command line into the file
// it names.
const wchar_t* const kRecordVariable = L"HALVEX_TEST_INSTALL_RECORD";

// One-shot SHA-256 through CNG into a 32-byte digest.
Bytes sha256(const Bytes& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  Bytes digest(32);
  BCryptHash(algorithm, nullptr, 0, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), digest.data(),
             32);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return digest;
}

// Lower-case hex, high nibble first: byte 0xA5 becomes "a5", and a 32-byte digest becomes 64
// characters.
std::wstring hex(const Bytes& bytes) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  for (const unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

// A 3072-bit release-signing key pair made with CNG for this run.
class SigningKey {
 public:
  // Generates and finalizes a 3072-bit RSA key pair; the destructor releases the key, then the
  // provider.
  SigningKey() {
    BCryptOpenAlgorithmProvider(&rsa_, BCRYPT_RSA_ALGORITHM, nullptr, 0);
    BCryptGenerateKeyPair(rsa_, &key_, 3072, 0);
    BCryptFinalizeKeyPair(key_, 0);
  }
  ~SigningKey() {
    BCryptDestroyKey(key_);
    BCryptCloseAlgorithmProvider(rsa_, 0);
  }
  // The first call only asks for the size, the second fills the buffer; the blob is a 24-byte
  // header, the public exponent and a 384-byte modulus, 411 bytes as the first test checks.
  Bytes publicBlob() const {
    ULONG size = 0;
    BCryptExportKey(key_, nullptr, BCRYPT_RSAPUBLIC_BLOB, nullptr, 0, &size, 0);
    Bytes blob(size);
    BCryptExportKey(key_, nullptr, BCRYPT_RSAPUBLIC_BLOB, blob.data(), size, &size, 0);
    return blob;
  }
  Bytes sign(const std::wstring& name) const {
    // Each wide character is narrowed to one byte before hashing, so for an ASCII name the digest
    // covers its ASCII text; the signature uses PKCS #1 v1.5 padding over SHA-256.
    const Bytes digest = sha256(Bytes(name.begin(), name.end()));
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    // 512 bytes is room enough; a 3072-bit key yields 384, and the vector is cut to the length
    // returned.
    Bytes signature(512);
    ULONG length = 0;
    BCryptSignHash(key_, &padding, const_cast<PUCHAR>(digest.data()), 32, signature.data(),
                   static_cast<ULONG>(signature.size()), &length, BCRYPT_PAD_PKCS1);
    signature.resize(length);
    return signature;
  }

 private:
  BCRYPT_ALG_HANDLE rsa_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

const SigningKey& signingKey() {
  // One key pair for the whole process, made on first use, so every fixture's public blob matches
  // every signature.
  static const SigningKey key;
  return key;
}

Bytes readBytes(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

void writeBytes(const std::wstring& path, const Bytes& bytes) {
  std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::wstring packageName(const Bytes& content, const wchar_t* ending = L".exe") {
  // Names the package after its content: "halvex-update-69-", the 64 hex digits of its SHA-256,
  // then the ending, 17 + 64 + 4 = 85 characters.
  return L"halvex-update-69-" + hex(sha256(content)) + ending;
}

class UpdateVerification : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    folder_ = std::wstring(temporary) + uniqueName(L"halvex-update-test-");
    CreateDirectoryW(folder_.c_str(), nullptr);
    record_ = folder_ + L"\\record.txt";
    // Set before any installer starts, so the child process inherits it.
    SetEnvironmentVariableW(kRecordVariable, record_.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(kRecordVariable, nullptr);
    // Deletes every package that putPackage wrote, then the record, the "other" folder and the
    // test's folder.
    for (const std::wstring& file : written_) DeleteFileW(file.c_str());
    DeleteFileW(record_.c_str());
    RemoveDirectoryW((folder_ + L"\\other").c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  // CONTENT under NAME in the test's folder.
  std::wstring putPackage(const std::wstring& name, const Bytes& content) {
    const std::wstring path = folder_ + L"\\" + name;
    writeBytes(path, content);
    written_.push_back(path);
    return path;
  }
  // The installer wrote its record (it ends at once), or not within a moment.
  bool installerRan(DWORD milliseconds = 10000) const {
    // Polls every 50 ms, 200 times for the default 10000 ms; the record must exist and hold at
    // least one byte.
    for (DWORD waited = 0; waited < milliseconds; waited += 50) {
      if (GetFileAttributesW(record_.c_str()) != INVALID_FILE_ATTRIBUTES && !readBytes(record_).empty()) return true;
      Sleep(50);
    }
    return false;
  }
  std::wstring recordedCommandLine() const {
    const Bytes bytes = readBytes(record_);
    // The record holds raw UTF-16 bytes, so its size divided by two gives the characters.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  }

  Bytes key_ = signingKey().publicBlob();
  // The package content is this program's own bytes, so a started package runs this wmain in its
  // recording mode.
  Bytes installer_ = readBytes(thisProgram());
  std::wstring folder_;
  std::wstring record_;
  std::vector<std::wstring> written_;
};

TEST_F(UpdateVerification, TheSignatureCoversThePackagesNameExactly) {
  ASSERT_EQ(key_.size(), 411u);
  const std::wstring name = packageName({'x'});
  const Bytes signature = signingKey().sign(name);
  ASSERT_EQ(signature.size(), update::kUpdateSignatureBytes);
  EXPECT_TRUE(update::verifyPackageNameSignature(key_, name, signature));
  // With a folder in front, the same signature still holds: only the file name is signed.
  EXPECT_TRUE(update::verifyUpdateSignature(key_, L"relative\\" + name, signature));

  Bytes flipped = signature;
  flipped[10] ^= 1;
  Bytes longer = signature;
  longer.push_back(0);
  // 14 prefix characters + 115 ones = 129, and the case signs this name correctly, so only its
  // length can refuse it.
  const std::wstring longName = L"halvex-update-" + std::wstring(115, L'1');
  const Bytes otherKey = SigningKey().publicBlob();
  struct Case {
    const char* what;
    std::wstring name;
    Bytes signature;
    Bytes key;
  };
  // Each case differs from the passing call only in what its label names; the long name and the
  // unprefixed name carry their own valid signatures, so only the name rules refuse them.
  const Case refused[] = {
      {"another name", packageName({'y'}), signature, key_},
      {"a flipped bit", name, flipped, key_},
      {"383 bytes", name, Bytes(signature.begin(), signature.end() - 1), key_},
      {"385 bytes", name, longer, key_},
      {"another key", name, signature, otherKey},
      {"no key built in", name, signature, Bytes()},
      {"a key blob of the wrong kind", name, signature, Bytes(411, 1)},
      {"129 characters", longName, signingKey().sign(longName), key_},
      {"not ASCII", L"halvex-update-\u00e9", signature, key_},
      {"without the prefix", L"update-69-x.exe", signingKey().sign(L"update-69-x.exe"), key_},
  };
  for (const Case& item : refused) {
    EXPECT_FALSE(update::verifyPackageNameSignature(item.key, item.name, item.signature)) << item.what;
  }
}

TEST_F(UpdateVerification, StartsTheVerifiedInstallerFromItsFinalPathWithTheSilentSwitches) {
  const std::wstring name = packageName(installer_);
  const std::wstring path = putPackage(name, installer_);
  // The verified package is a copy of this program, so starting it makes it write the record that
  // installerRan waits for.
  ASSERT_TRUE(update::installSignedUpdate(key_, path, signingKey().sign(name)));
  ASSERT_TRUE(installerRan());
  const std::wstring commandLine = recordedCommandLine();
  const std::wstring switches =
      L"\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /HALVEXUPDATE=1 /NORESTARTAPPLICATIONS /LOG";
  // The suffix comparison below needs at least as many characters as the switches.
  ASSERT_GE(commandLine.size(), switches.size());
  EXPECT_EQ(commandLine.substr(commandLine.size() - switches.size()), switches);
  EXPECT_EQ(commandLine.front(), L'"');
  // The quoted path ends with the package's own name, so the installer was started from the path
  // it was verified at.
  EXPECT_NE(commandLine.find(name + L"\""), std::wstring::npos) << "the final path of the package itself";
  // Quoting keeps a path with a space as one argument, and the switches follow the closing quote.
  EXPECT_EQ(update::installerCommandLine(L"C:\\a b\\p.exe"), L"\"C:\\a b\\p.exe" + switches);
}

TEST_F(UpdateVerification, NothingUnverifiedStarts) {
  const std::wstring name = packageName(installer_);
  const Bytes signature = signingKey().sign(name);

  Bytes altered = installer_;
  altered.push_back(0);
  std::wstring upper = name;
  // Upper-cases only the 64 digest digits: for the 85-character name, indices 17 to 80, between
  // the prefix and ".exe".
  for (std::size_t at = upper.size() - 68; at < upper.size() - 4; ++at) upper[at] = towupper(upper[at]);
  const std::wstring upperEnding = name.substr(0, name.size() - 4) + L".EXE";
  // Named after the altered content, but the case below pairs it with the original name's
  // signature.
  const std::wstring renamed = packageName(altered);

  // Each package is written just before its check and removed after it: the folder's names are
  // case-insensitive, so the upper-case variants would replace one another.
  struct Case {
    const char* what;
    std::wstring name;
    Bytes content;
    Bytes signature;
    bool isRelative = false;
  };
  const Case refused[] = {
      {"content that is not the digest's", name, altered, signature},
      {"a digest in upper case", upper, installer_, signingKey().sign(upper)},
      {"the ending in upper case", upperEnding, installer_, signingKey().sign(upperEnding)},
      {"renamed without its own signature", renamed, altered, signature},
      {"a relative path", name, installer_, signature, true},
      {"a missing file", packageName({'z'}), {}, signingKey().sign(packageName({'z'}))},
  };
  for (const Case& item : refused) {
    // Empty content marks the missing-file case: its path is built but never written.
    const std::wstring path = item.content.empty() ? folder_ + L"\\" + item.name : putPackage(item.name, item.content);
    // For the relative case only the bare name is passed.
    EXPECT_FALSE(update::installSignedUpdate(key_, item.isRelative ? item.name : path, item.signature)) << item.what;
    DeleteFileW(path.c_str());
  }
  // Half a second with no record shows that none of the refused calls started an installer.
  EXPECT_FALSE(installerRan(500));
}

TEST_F(UpdateVerification, ThePackageCannotBeWrittenWhileItIsHashed) {
  const std::wstring name = packageName(installer_);
  const std::wstring path = putPackage(name, installer_);
  // The test's own handle shares reading only.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Read from the start whatever the handle's position.
  LARGE_INTEGER middle{};
  // Moves to offset 100, so a hash that read from the current position would miss the first 100
  // bytes.
  middle.QuadPart = 100;
  SetFilePointerEx(file, middle, nullptr, FILE_BEGIN);
  EXPECT_TRUE(update::verifyPackageHash(file, name));
  // A write open is expected to fail while the file is open for hashing, even with write sharing
  // asked for.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  CloseHandle(file);
}

TEST_F(UpdateVerification, OnlyAProcessOfTheSameExecutablePathIsAnotherWindow) {
  // At the start no other process of this executable runs.
  EXPECT_FALSE(update::otherInstanceRunning());
  {
    // The same program file name in another folder: another installation.
    const std::wstring own = thisProgram();
    const std::wstring other = folder_ + L"\\other";
    CreateDirectoryW(other.c_str(), nullptr);
    // The same file name as this program, copied into the "other" folder; putPackage records it,
    // so TearDown deletes it before removing that folder.
    const std::wstring copy = putPackage(L"other\\" + own.substr(own.find_last_of(L"\\/") + 1), installer_);
    // With --wait the child sleeps for up to a minute, until terminate ends it.
    ChildProcess elsewhere(copy, {L"--wait"});
    ASSERT_TRUE(elsewhere.isStarted());
    // Gives the child time to start before the check.
    Sleep(300);
    EXPECT_FALSE(update::otherInstanceRunning()) << "another installation's program does not count";
    elsewhere.terminate();
  }
  // A child of this same executable, which must count as another instance.
  ChildProcess same({}, {L"--wait"});
  ASSERT_TRUE(same.isStarted());
  Sleep(300);
  EXPECT_TRUE(update::otherInstanceRunning());
  same.terminate();
}

}  // namespace
}  // namespace halvex::win32_tests

int wmain(int argc, wchar_t** argv) {
  // Started as the package: record the command line as the system passed it, then end.
  for (int index = 1; index < argc; ++index) {
    // Any position counts, because the switches follow the quoted path.
    if (std::wstring(argv[index]) == L"/HALVEXUPDATE=1") {
      wchar_t record[32768];
      // 32768 characters is the largest value an environment variable can hold; exit code 2 means
      // the variable is missing.
      if (!GetEnvironmentVariableW(halvex::win32_tests::kRecordVariable, record, 32768)) return 2;
      const std::wstring commandLine = GetCommandLineW();
      // Written to record.new first and then renamed over the record, so installerRan never reads
      // a half-written command line; exit code 3 means the rename failed.
      const std::wstring partial = std::wstring(record) + L".new";
      // The command line's UTF-16 bytes as they lie in memory, which recordedCommandLine reads
      // back.
      halvex::win32_tests::writeBytes(
          partial, halvex::win32_tests::Bytes(reinterpret_cast<const unsigned char*>(commandLine.data()),
                                              reinterpret_cast<const unsigned char*>(commandLine.data() + commandLine.size())));
      return MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
    }
  }
  // Waiting mode for the instance test: the process only has to exist until the test terminates
  // it.
  if (argc == 2 && std::wstring(argv[1]) == L"--wait") {
    Sleep(60000);  // ended by the test
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
