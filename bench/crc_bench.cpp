// Throughput of the CRC-32 step over one buffer, the cost every verified or created byte pays.
#include <benchmark/benchmark.h>

#include <vector>

#include "crc.h"

static void BM_UpdateCrc32(benchmark::State& state) {
  std::vector<unsigned char> buffer(static_cast<size_t>(state.range(0)), 0x5A);
  uint32_t crc = 0xFFFFFFFFu;
  for (auto _ : state) {
    crc = UpdateCrc32(crc, buffer.size(), buffer.data());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UpdateCrc32)->Arg(4096)->Arg(1 << 20);
