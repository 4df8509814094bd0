// The block-level delta from the base installer: the chunking rule against an implementation
// written here from the rule alone, the manifest's rules, and assembly over real HTTP ranges.

#include <QDir>
#include <gtest/gtest.h>

#include <set>

#include "app/features/updates/package_blocks.h"
#include "app/features/updates/package_download.h"
#include "tests/features/updates/update_fixture.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

using updates::ManifestBlock;
using updates::parseManifest;

// The chunking rule, byte by byte, exactly as written.
std::vector<std::size_t> referenceBlocks(const std::string& bytes) {
  // Fills a 256-entry table with one 32-bit value per byte value. Each value comes from (i + 1)
  // times a fixed odd constant modulo 2^32, folded with its own top 16 bits.
  std::uint32_t gear[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint32_t x = static_cast<std::uint32_t>((std::uint64_t(i + 1) * 0x9E3779B1ull) % 4294967296ull);
    gear[i] = x ^ (x >> 16);
  }
  std::vector<std::size_t> lengths;
  std::uint64_t h = 0;
  std::size_t length = 0;
  for (const char byte : bytes) {
    ++length;
    // Rolling hash: doubles the previous value and adds the byte's table entry, modulo 2^32, so
    // older bytes shift out of the low bits over time.
    h = (2 * h + gear[static_cast<unsigned char>(byte)]) % 4294967296ull;
    // A block ends at the hard cap of 262144 bytes, or once it has at least 32768 bytes and the
    // low 16 bits of the hash are zero. Resetting both counters makes each cut depend only on the
    // current block's bytes.
    if (length == 262144 || (length >= 32768 && h % 65536 == 0)) {
      lengths.push_back(length);
      h = 0;
      length = 0;
    }
  }
  // The remainder becomes the last block, which may be shorter than 32768; empty input yields no
  // blocks.
  if (length > 0) lengths.push_back(length);
  return lengths;
}

// The manifest a publisher writes for BYTES.
std::string manifestOf(const std::string& bytes) {
  // The header line carries the whole package's digest, followed by one "digest length" line per
  // block in file order.
  std::string text = "HalvexBlocks1 " + sha256Hex(bytes) + "\n";
  std::size_t at = 0;
  for (const std::size_t length : referenceBlocks(bytes)) {
    // Each block's digest is taken over the slice at the running offset, so lengths must be
    // consumed in order.
    text += sha256Hex(bytes.substr(at, length)) + " " + std::to_string(length) + "\n";
    at += length;
  }
  return text;
}

// Returns the start offsets of the indexed blocks, sorted ascending, not their lengths.
std::vector<std::size_t> indexedLengths(const QString& path) {
  const auto index = updates::indexBase(path);
  EXPECT_TRUE(index);
  std::vector<std::pair<qint64, QByteArray>> byOffset;
  // The index is keyed by digest, so two blocks with equal bytes would appear once here.
  for (const auto& [digest, offset] : *index) byOffset.emplace_back(offset, digest);
  std::sort(byOffset.begin(), byOffset.end());
  std::vector<std::size_t> starts;
  for (const auto& entry : byOffset) starts.push_back(static_cast<std::size_t>(entry.first));
  return starts;
}

class PackageBlocks : public UpdateTest {
 protected:
  // The base installer sits in the cache home under a fixed name, where the delta download looks
  // for reusable blocks.
  QString base = QDir(cacheHome.path()).filePath(QStringLiteral("update-base.run"));
};

TEST_F(PackageBlocks, ChunkingMatchesTheRuleOnItsVectorsAndOnRealisticBytes) {
  // 40000 zero bytes stay under the cap, and the expected result shows no content cut, so only the
  // end flushes one block.
  EXPECT_EQ(referenceBlocks(std::string(40000, '\0')), std::vector<std::size_t>({40000}));
  // With no content cut, the cap forces a cut at 262144 and leaves 300000 − 262144 = 37856 bytes
  // as the final block.
  EXPECT_EQ(referenceBlocks(std::string(300000, '\0')), std::vector<std::size_t>({262144, 37856}));
  const std::string random = packageBytes(3000000, 7);
  const auto lengths = referenceBlocks(random);
  // A few megabytes of varied bytes must split into more than ten blocks.
  ASSERT_GT(lengths.size(), 10u);
  for (const std::string& bytes : {std::string(300000, '\0'), std::string(40000, '\0'), random}) {
    writeFile(base, bytes);
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    for (const std::size_t length : referenceBlocks(bytes)) {
      starts.push_back(at);
      at += length;
    }
    // The offsets in the index must equal the running sums of the reference lengths, so the code
    // under test chunks exactly like the rule.
    EXPECT_EQ(indexedLengths(base), starts);
  }
  // The index maps each block's digest to its offset.
  writeFile(base, random);
  const auto index = updates::indexBase(base);
  ASSERT_TRUE(index);
  // The first block's lower-case hex digest must map to offset 0.
  EXPECT_EQ(index->at(QByteArray::fromStdString(sha256Hex(random.substr(0, lengths[0])))), 0);
}

TEST_F(PackageBlocks, ManifestsThatBreakARuleAreRefused) {
  const std::string bytes = packageBytes(200000, 8);
  const QString digest = QString::fromStdString(sha256Hex(bytes));
  const std::string good = manifestOf(bytes);
  // parseManifest takes the manifest text, the expected package digest and the package size, and
  // yields the blocks only when every rule holds.
  const auto blocks = parseManifest(QByteArray::fromStdString(good), digest, 200000);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(blocks->size(), referenceBlocks(bytes).size());
  // A syntactically valid lower-case digest. The parser checks only the form of block lines, so
  // fake digests still pass when the other rules hold.
  const std::string block = std::string(64, 'a');
  const std::string header = "HalvexBlocks1 " + digest.toStdString();
  struct Case {
    const char* what;
    std::string manifest;
    qint64 size;
    bool isAccepted;
  };
  // Each case isolates one rule: a CR accepted as a line end, a short last block, and refusals of
  // a foreign header digest, a block above 262144, a non-final block under 32768, upper-case hex,
  // a wrong total, extra fields, a zero length, a non-ASCII byte and an empty manifest.
  const Case cases[] = {
      {"carriage returns", header + "\r" + block + " 100000\r\n" + block + " 100000", 200000, true},
      {"a short last block", header + "\n" + block + " 199900\n" + block + " 100\n", 200000, true},
      {"another digest in the header", "HalvexBlocks1 " + std::string(64, 'b') + "\n" + block + " 200000\n", 200000, false},
      {"a block of 262,145 bytes", header + "\n" + block + " 262145\n", 262145, false},
      {"a short block before another", header + "\n" + block + " 20000\n" + block + " 180000\n", 200000, false},
      {"an upper-case digest", header + "\n" + std::string(64, 'A') + " 200000\n", 200000, false},
      {"lengths that do not add up", header + "\n" + block + " 199999\n", 200000, false},
      {"three fields", header + "\n" + block + " 200000 x\n", 200000, false},
      {"a zero length", header + "\n" + block + " 0\n" + block + " 200000\n", 200000, false},
      {"a byte above 127", header + "\n" + block + " 200000\n\xC3\xA9", 200000, false},
      {"empty", "", 200000, false},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(parseManifest(QByteArray::fromStdString(item.manifest), digest, item.size).has_value(), item.isAccepted)
        << item.what;
  }
  // A 1 GiB package may have a manifest of at most 2,425,060 bytes.
  EXPECT_EQ(updates::manifestCap(1073741824), 2425060);
}

class DeltaDownload : public PackageBlocks {
 protected:
  QString download(const ClientRelease& release) {
    // Passing the base path enables the block delta; a null cancel token and empty progress keep
    // the call plain.
    return runTask(updates::downloadTo(cache(), release, {}, base, std::nullopt));
  }
  // The ranged requests for the package, and whether one asked for it whole.
  std::vector<std::string> ranges(const ClientRelease& release, bool& askedWhole) const {
    std::vector<std::string> found;
    askedWhole = false;
    // Every GET of the package counts: each one with a Range header is recorded, and any without
    // one means the whole file was asked for.
    for (const auto& request : service.requests("GET", packagePath(release))) {
      if (const auto range = request.header("range")) {
        found.push_back(*range);
      } else {
        askedWhole = true;
      }
    }
    return found;
  }
  int manifestRequests(const ClientRelease& release) const {
    // The manifest lives beside the package under the same path plus ".blocks".
    return static_cast<int>(service.requests("GET", packagePath(release) + ".blocks").size());
  }
};

// A new version with about one block in ten changed.
std::string changedVersion(const std::string& old, std::size_t& changedBytes) {
  std::string updated = old;
  const auto lengths = referenceBlocks(old);
  std::size_t at = 0;
  changedBytes = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // Blocks 3, 13, 23 and so on get 64 bytes inverted, starting 1000 bytes into the block.
    if (i % 10 == 3) {
      for (std::size_t k = 0; k < 64; ++k) updated[at + 1000 + k] = static_cast<char>(~updated[at + 1000 + k]);
    }
    at += lengths[i];
  }
  // What the new version's manifest lists as not in the old one.
  const auto newLengths = referenceBlocks(updated);
  std::set<std::string> oldDigests;
  at = 0;
  for (const std::size_t length : lengths) {
    oldDigests.insert(sha256Hex(old.substr(at, length)));
    at += length;
  }
  at = 0;
  for (const std::size_t length : newLengths) {
    if (!oldDigests.count(sha256Hex(updated.substr(at, length)))) changedBytes += length;
    at += length;
  }
  return updated;
}

TEST_F(DeltaDownload, BuildsThePackageFromTheBaseAndFetchesOnlyTheMissingRanges) {
  const std::string old = packageBytes(4000000, 9);
  std::size_t missing = 0;
  const std::string updated = changedVersion(old, missing);
  writeFile(base, old);
  const ClientRelease release = serveRelease(updated);
  // Without this manifest, no block delta could be attempted.
  service.servePackage(packagePath(release) + ".blocks", manifestOf(updated));
  EXPECT_EQ(readFile(download(release)), updated);
  bool askedWhole = true;
  const auto asked = ranges(release, askedWhole);
  // The package must be rebuilt from the base plus ranges, with no whole-file request.
  EXPECT_FALSE(askedWhole);
  EXPECT_EQ(manifestRequests(release), 1);
  std::size_t fetched = 0;
  for (const std::string& range : asked) {
    const auto dash = range.find('-');
    // Parses "bytes=A-B" by skipping the six-character "bytes=" prefix; the range is inclusive, so
    // "bytes=100-199" adds 100.
    fetched += std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(6, dash - 6)) + 1;
  }
  // The bytes fetched equal the missing blocks' bytes exactly, so nothing found in the base is
  // downloaded again.
  EXPECT_EQ(fetched, missing);
  EXPECT_LT(missing, updated.size() / 4);
  // The working file for block assembly must be gone after success.
  EXPECT_FALSE(QFile::exists(inCache(release, QStringLiteral(".part.blocks"))));
}

TEST_F(DeltaDownload, AnythingAmissFallsBackToTheWholeDownloadSilently) {
  const std::string old = packageBytes(2000000, 10);
  std::size_t missing = 0;
  const std::string updated = changedVersion(old, missing);
  struct Case {
    const char* what;
    bool hasBase;
    std::string manifest;
    PackageServing serving;
    bool asksManifest;
  };
  std::string badHeader = manifestOf(updated);
  // Index 20 falls inside the header digest, which starts after the 14-character "HalvexBlocks1 ",
  // so the manifest names another package.
  badHeader[20] = badHeader[20] == 'a' ? 'b' : 'a';
  const Case cases[] = {
      {"no base installer", false, manifestOf(updated), {}, false},
      {"a manifest naming another digest", true, badHeader, {}, true},
      {"200 to a block range", true, manifestOf(updated), {.fault = PackageFault::IgnoresRanges}, true},
      {"a block range cut short", true, manifestOf(updated), {.fault = PackageFault::Truncated, .faultTimes = 1}, true},
  };
  // Each case gets its own build number, so its release has separate cache paths and request
  // counts.
  int build = 70;
  for (const Case& item : cases) {
    // The base is removed first so that the "no base" case really has none.
    QFile::remove(base);
    if (item.hasBase) writeFile(base, old);
    const ClientRelease release = serveRelease(updated, ++build, item.serving);
    service.servePackage(packagePath(release) + ".blocks", item.manifest);
    EXPECT_EQ(readFile(download(release)), updated) << item.what;
    bool askedWhole = false;
    ranges(release, askedWhole);
    // Every fault must end in a plain whole-file request that still yields the right bytes.
    EXPECT_TRUE(askedWhole) << item.what;
    // Without a base installer, the manifest is never requested.
    EXPECT_EQ(manifestRequests(release), item.asksManifest ? 1 : 0) << item.what;
    EXPECT_FALSE(QFile::exists(inCache(release, QStringLiteral(".part.blocks")))) << item.what;
  }
}

TEST_F(DeltaDownload, LessThanAFifthReusableMakesNoBlockRequest) {
  const std::string updated = packageBytes(2000000, 11);
  // With no shared blocks, reuse falls under a fifth, so no block ranges may be sent and the
  // package comes whole.
  writeFile(base, packageBytes(2000000, 12));  // shares nothing
  const ClientRelease release = serveRelease(updated);
  service.servePackage(packagePath(release) + ".blocks", manifestOf(updated));
  EXPECT_EQ(readFile(download(release)), updated);
  bool askedWhole = false;
  EXPECT_TRUE(ranges(release, askedWhole).empty());
  EXPECT_TRUE(askedWhole);
}

}  // namespace
}  // namespace halvex::testing
