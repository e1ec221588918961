// Throughput of the multiply-accumulate kernels, the inner loop of creation and repair, and the
// cost of setting up and solving the coefficient matrix.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "reedsolomon.h"

template <class G, void (ReedSolomon<G>::*Kernel)(G, size_t, const void*, void*) const>
static void BM_Kernel(benchmark::State& state) {
  const ReedSolomon<G> rs;
  const size_t length = size_t(state.range(0));
  std::vector<u32> in(length / 4), out(length / 4);
  for (size_t i = 0; i < in.size(); i++) in[i] = u32(i * 2654435761u);
  const G factor(typename G::ValueType(0x1234 & G::Limit));
  for (auto _ : state) {
    (rs.*Kernel)(factor, length, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}
BENCHMARK_TEMPLATE(BM_Kernel, Galois16, &ReedSolomon<Galois16>::ProcessBuffer16)
    ->Name("BM_ProcessBuffer16")
    ->Arg(4096)
    ->Arg(64 << 10)
    ->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_Kernel, Galois8, &ReedSolomon<Galois8>::ProcessBuffer8)
    ->Name("BM_ProcessBuffer8")
    ->Arg(4096)
    ->Arg(64 << 10)
    ->Arg(1 << 20);

// Arguments: the number of inputs, how many of them are missing (spread evenly), and how many
// recovery blocks are to be computed besides.
static void BM_ComputeMatrix16(benchmark::State& state) {
  const u32 inputs = u32(state.range(0));
  const u32 missing = u32(state.range(1));
  const u32 wanted = u32(state.range(2));
  std::vector<bool> present(inputs, true);
  for (u32 m = 0; m < missing; m++) present[u64(m) * inputs / missing] = false;
  for (auto _ : state) {
    state.PauseTiming();
    auto rs = std::make_unique<ReedSolomon<Galois16>>();
    rs->DeclareInputs(present);
    for (u32 e = 0; e < missing; e++) rs->DeclareOutput(true, u16(e));
    for (u32 e = 0; e < wanted; e++) rs->DeclareOutput(false, u16(missing + e));
    state.ResumeTiming();
    if (!rs->ComputeMatrix(CommandLine::nlSilent)) state.SkipWithError("matrix not solved");
  }
}
BENCHMARK(BM_ComputeMatrix16)
    ->Args({1000, 0, 100})    // creation
    ->Args({10000, 0, 500})
    ->Args({2000, 20, 0})     // repair
    ->Args({2000, 200, 0})
    ->Args({5000, 500, 0})
    ->Unit(benchmark::kMillisecond);
