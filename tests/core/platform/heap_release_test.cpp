#include "app/core/platform/heap_release.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/resident_memory.h"

namespace halvex {
namespace {

using testing::residentMegabytes;

// Small blocks, as laid-out text leaves them, with a few kept alive among them (the rest of the
// program): the heap cannot shrink from its top, so the freed pages between stay with it.
TEST(HeapRelease, FreedSmallBlocksGoBackToTheSystem) {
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
