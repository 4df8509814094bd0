// The base installer's block index: how fast a large base is cut and hashed (the work a delta
// download does on its worker before the first block request).
//
//   build/bench/bench_update_blocks [--benchmark_filter=...]   (HALVEX_BENCH_BASE_MIB, default 256)

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdint>

#include "app/features/updates/package_blocks.h"

namespace {

QString makeBase(const QTemporaryDir& folder, qint64 bytes) {
  const QString path = folder.filePath(QStringLiteral("update-base.run"));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  QByteArray chunk(1 << 20, Qt::Uninitialized);
  std::uint32_t state = 12345;
  for (qint64 done = 0; done < bytes; done += chunk.size()) {
    for (char& byte : chunk) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<char>(state);
    }
    file.write(chunk);
  }
  return path;
}

void BM_IndexBase(benchmark::State& state) {
  const qint64 mebibytes = qEnvironmentVariableIntValue("HALVEX_BENCH_BASE_MIB") > 0
                               ? qEnvironmentVariableIntValue("HALVEX_BENCH_BASE_MIB")
                               : 256;
  QTemporaryDir folder;
  const QString base = makeBase(folder, mebibytes << 20);
  std::size_t blocks = 0;
  for (auto _ : state) {
    const auto index = halvex::updates::indexBase(base);
    blocks = index ? index->size() : 0;
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(state.iterations() * (mebibytes << 20));
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_IndexBase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
