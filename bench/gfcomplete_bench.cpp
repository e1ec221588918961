// The GF(2^16) work of a creation done the plain way, as the reference for korvane's own: every
// input block multiplied into every recovery block, one gf-complete region multiply-add per pair,
// input by input. Arguments: inputs, outputs, block size.
#include <benchmark/benchmark.h>
// The library's header declares its functions for C only.
extern "C" {
#include <gf_complete.h>
}

#include <cstdint>
#include <random>
#include <vector>

static void BM_GfCompleteCreator(benchmark::State& state) {
  const size_t inputs = size_t(state.range(0));
  const size_t outputs = size_t(state.range(1));
  const size_t blocksize = size_t(state.range(2));
  gf_t gf;
  if (!gf_init_easy(&gf, 16)) {
    state.SkipWithError("gf_init_easy failed");
    return;
  }
  std::mt19937 random(1);
  std::vector<uint32_t> data(inputs * blocksize / 4), recovery(outputs * blocksize / 4);
  for (uint32_t& word : data) word = random();
  std::vector<uint32_t> factors(inputs * outputs);
  for (uint32_t& factor : factors) factor = 1 + random() % 65535;
  for (auto _ : state) {
    for (uint32_t& word : recovery) word = 0;
    for (size_t i = 0; i < inputs; i++) {
      for (size_t j = 0; j < outputs; j++) {
        gf.multiply_region.w32(&gf, &data[i * blocksize / 4], &recovery[j * blocksize / 4],
                               factors[i * outputs + j], int(blocksize), 1);
      }
    }
    benchmark::DoNotOptimize(recovery.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(inputs * outputs * blocksize));
  gf_free(&gf, 0);
}
BENCHMARK(BM_GfCompleteCreator)
    ->Args({1024, 100, 64 << 10})
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
