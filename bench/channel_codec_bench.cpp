// Encode and decode speed of the standard codec for the two shapes that matter on the host
// channel: one large byte list (images, update signatures) and one wide map of mixed values.

#include <benchmark/benchmark.h>

#include <string>

#include "channel/standard_codec.h"

namespace {

using halvex::channel::Bytes;
using halvex::channel::EncodableList;
using halvex::channel::EncodableMap;
using halvex::channel::EncodableValue;
using halvex::channel::StandardCodec;

// 1 << 20 is 1,048,576 bytes.
constexpr size_t kByteListSize = 1 << 20;
constexpr int kMapEntries = 10000;

EncodableValue makeByteList() {
  std::vector<uint8_t> bytes(kByteListSize);
  // Each byte is i * 131 + 17 cut to 8 bits so the content varies; i = 2 gives 279, stored as 23.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 17);
  return bytes;
}

EncodableValue makeMixedMap() {
  EncodableMap map;
  for (int i = 0; i < kMapEntries; ++i) {
    EncodableValue value;
    // Cycles through six value kinds by i % 6: int32, int64, double, string, bool, and a
    // three-item list ending in a null.
    switch (i % 6) {
      case 0: value = int32_t{i}; break;
      // Shifting by 33 puts the value past the int32 range; i = 1 gives 8589934592.
      case 1: value = int64_t{i} << 33; break;
      case 2: value = i * 0.5; break;
      case 3: value = "value number " + std::to_string(i); break;
      // Only even i reach this case, so the bool alternates: i = 4 gives true, i = 10 gives false.
      case 4: value = (i % 4) == 0; break;
      default: value = EncodableList{int32_t{i}, "x", EncodableValue()}; break;
    }
    map.emplace("key-" + std::to_string(i), std::move(value));
  }
  return map;
}

// Bytes processed is the last encoded size times the iteration count; items is 1 for the byte list
// and the entry count for the map.
void encodeBenchmark(benchmark::State& state, const EncodableValue& value, int64_t items) {
  size_t encodedSize = 0;
  for (auto _ : state) {
    Bytes encoded = StandardCodec::encode(value);
    encodedSize = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encodedSize));
  state.SetItemsProcessed(state.iterations() * items);
}

void decodeBenchmark(benchmark::State& state, const EncodableValue& value, int64_t items) {
  // Encoded once before the timed loop so only decoding is measured.
  const Bytes encoded = StandardCodec::encode(value);
  for (auto _ : state) {
    EncodableValue decoded = StandardCodec::decode(encoded);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encoded.size()));
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_EncodeByteList1MB(benchmark::State& state) {
  // A function-local static builds the value on the first call only, and the framework may call
  // the benchmark function more than once.
  static const EncodableValue value = makeByteList();
  encodeBenchmark(state, value, 1);
}
void BM_DecodeByteList1MB(benchmark::State& state) {
  static const EncodableValue value = makeByteList();
  decodeBenchmark(state, value, 1);
}
void BM_EncodeMixedMap10k(benchmark::State& state) {
  static const EncodableValue value = makeMixedMap();
  encodeBenchmark(state, value, kMapEntries);
}
void BM_DecodeMixedMap10k(benchmark::State& state) {
  static const EncodableValue value = makeMixedMap();
  decodeBenchmark(state, value, kMapEntries);
}

BENCHMARK(BM_EncodeByteList1MB);
BENCHMARK(BM_DecodeByteList1MB);
BENCHMARK(BM_EncodeMixedMap10k);
BENCHMARK(BM_DecodeMixedMap10k);

}  // namespace

BENCHMARK_MAIN();
