// Throughput of MD5 over one buffer and over zero padding, the cost every verified or created
// byte pays.
#include <benchmark/benchmark.h>

#include <vector>

#include "md5.h"

static void BM_MD5Update(benchmark::State& state) {
  std::vector<u8> buffer(static_cast<size_t>(state.range(0)), 0x5A);
  MD5Hasher hasher;
  for (auto _ : state) {
    hasher.Update(buffer.data(), buffer.size());
    benchmark::ClobberMemory();
  }
  MD5Hash digest;
  hasher.Finish(digest);
  benchmark::DoNotOptimize(digest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5Update)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_MD5UpdateZeros(benchmark::State& state) {
  MD5Hasher hasher;
  for (auto _ : state) {
    hasher.UpdateZeros(static_cast<u32>(state.range(0)));
    benchmark::ClobberMemory();
  }
  MD5Hash digest;
  hasher.Finish(digest);
  benchmark::DoNotOptimize(digest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5UpdateZeros)->Arg(1 << 20);
