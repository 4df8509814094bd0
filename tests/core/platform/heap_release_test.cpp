#include "app/core/platform/heap_release.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/resident_memory.h"

// AddressSanitizer brings its own allocator, which malloc_trim does not reach.
#if defined(__SANITIZE_ADDRESS__)
#define HALVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVEX_ADDRESS_SANITIZER 1
#endif
#endif

namespace halvex {
namespace {

using testing::residentMegabytes;

// Small blocks, as laid-out text leaves them, with a few kept alive among them (the rest of the
// program): the heap cannot shrink from its top, so the freed pages between stay with it.
TEST(HeapRelease, FreedSmallBlocksGoBackToTheSystem) {
#ifdef HALVEX_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer replaces the C library's heap, whose release this measures";
#endif
  constexpr int kBlocks = 256 * 1024;
  constexpr size_t kBlockSize = 256;
  std::vector<std::unique_ptr<char[]>> blocks;
  blocks.reserve(kBlocks);
  for (int index = 0; index < kBlocks; ++index) {
    blocks.push_back(std::make_unique<char[]>(kBlockSize));
    blocks.back()[0] = static_cast<char>(index);
  }
  std::vector<std::unique_ptr<char[]>> survivors;
  for (int index = 0; index < kBlocks; index += 64) survivors.push_back(std::move(blocks[index]));
  blocks.clear();
  const double kept = residentMegabytes();
  releaseFreeHeap();
  const double released = residentMegabytes();
  ASSERT_GT(kept, 64) << "the freed blocks are still resident";
  EXPECT_LT(released, kept - 32) << "kept " << kept << " MB, after the release " << released << " MB";
}

}  // namespace
}  // namespace halvex
