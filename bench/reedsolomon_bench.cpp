// Throughput of the multiply-accumulate kernels, the inner loop of creation and repair, and the
// cost of setting up and solving the coefficient matrix. Every kernel set the processor supports
// is measured by name, one input at a time, in groups of inputs into one output and into many
// outputs at once (GfGroup16Outputs), beside gf-complete (GF(2^16) and GF(2^8) region multiply)
// and ISA-L (gf_vect_mad, GF(2^8)), which serve as comparison points only.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>
extern "C" {
#include <gf_complete.h>
}

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reedsolomon.h"
#include "reedsolomonkernels.h"

namespace {

// After 256- or 512-bit code has left the upper register halves in use, SSE code (gf-complete's
// kernels among it) runs several times slower until they are cleared; every measurement starts
// from a clean state.
void ClearUpperVectorState() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx")) __asm__ volatile("vzeroupper" ::: "memory");
#endif
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
typedef std::unique_ptr<unsigned char, FreeDeleter> Buffer;

// length random bytes on a 64-byte boundary.
Buffer RandomBuffer(size_t length, unsigned int seed) {
  Buffer buffer(static_cast<unsigned char*>(std::aligned_alloc(64, (length + 63) / 64 * 64)));
  std::mt19937 random(seed);
  for (size_t i = 0; i < length; i++) buffer.get()[i] = static_cast<unsigned char>(random());
  return buffer;
}

// out ^= factor x in over length bytes.
typedef std::function<void(unsigned char* in, unsigned char* out, size_t length)> Region;

const u16 kFactor16 = 0x1234;
const u8 kFactor8 = 0x5A;

const std::vector<u16>& Products16() {
  static const std::vector<u16> table = [] {
    std::vector<u16> t(3 * 65536);
    const unsigned int shifts[3][2] = {{0, 0}, {0, 8}, {8, 8}};
    for (unsigned int s = 0; s < 3; s++)
      for (u32 x = 0; x < 256; x++)
        for (u32 y = 0; y < 256; y++)
          t[s * 65536 + x * 256 + y] =
              Galois16Multiply(Galois16(u16(x << shifts[s][0])), Galois16(u16(y << shifts[s][1])))
                  .value;
    return t;
  }();
  return table;
}

const std::vector<u8>& Products8() {
  static const std::vector<u8> table = [] {
    std::vector<u8> t(65536);
    for (u32 x = 0; x < 256; x++)
      for (u32 y = 0; y < 256; y++)
        t[x * 256 + y] = Galois8Multiply(Galois8(u8(x)), Galois8(u8(y))).value;
    return t;
  }();
  return table;
}

// The portable kernel's result on a few kilobytes; a region that differs is not measured, since
// it would not be doing the same work.
bool SameAsPortable(const Region& region, const Region& portable) {
  const size_t length = 4096;
  Buffer in = RandomBuffer(length, 1), expected = RandomBuffer(length, 2),
         out = RandomBuffer(length, 2);
  portable(in.get(), expected.get(), length);
  region(in.get(), out.get(), length);
  ClearUpperVectorState();
  return std::memcmp(expected.get(), out.get(), length) == 0;
}

void MeasureRegion(benchmark::State& state, Region region, Region portable) {
  if (!SameAsPortable(region, portable)) {
    state.SkipWithError("result differs from the portable kernel");
    return;
  }
  const size_t length = size_t(state.range(0));
  Buffer in = RandomBuffer(length, 3), out = RandomBuffer(length, 4);
  ClearUpperVectorState();
  for (auto _ : state) {
    region(in.get(), out.get(), length);
    benchmark::ClobberMemory();
  }
  ClearUpperVectorState();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}

Region Kernel16(GfKernel16 kernel) {
  return [kernel](unsigned char* in, unsigned char* out, size_t length) {
    kernel(Products16().data(), kFactor16, length, in, out);
  };
}

Region Kernel8(GfKernel8 kernel) {
  return [kernel](unsigned char* in, unsigned char* out, size_t length) {
    kernel(Products8().data(), kFactor8, length, in, out);
  };
}

// gf-complete with its default methods for the width (split tables for w = 16).
Region GfComplete(int w, u32 factor) {
  std::shared_ptr<gf_t> gf(new gf_t, [](gf_t* g) {
    gf_free(g, 0);
    delete g;
  });
  if (!gf_init_easy(gf.get(), w)) return nullptr;
  return [gf, factor](unsigned char* in, unsigned char* out, size_t length) {
    gf->multiply_region.w32(gf.get(), in, out, factor, int(length), 1);
  };
}

Region IsalMad() {
  std::shared_ptr<unsigned char[]> tables(new unsigned char[32]);
  gf_vect_mul_init(kFactor8, tables.get());
  return [tables](unsigned char* in, unsigned char* out, size_t length) {
    gf_vect_mad(int(length), 1, 0, tables.get(), in, out);
  };
}

const int64_t kSizes[] = {10 << 10, 256 << 10, 64 << 20};

// outs[j] ^= the sum of factors[k] x inputs[k] for k < count, over length bytes each, for
// j < outputs.
typedef std::function<void(const u16* factors, size_t count, const unsigned char* const* inputs,
                           unsigned char* const* outs, size_t outputs, size_t length)>
    GroupRegion;

const size_t kGroupInputs = 32;
const size_t kGroupOutputs = 64;

// A group of kGroupInputs inputs, in the layout that prepare gives them, into each of
// kGroupOutputs outputs, as the input group multiplies its tiles: together the outputs overflow
// the L2 cache, the inputs stay in it. The group kernel's result is checked against the portable
// one first, as for the regions.
void MeasureGroup(benchmark::State& state, GroupRegion group, GroupRegion portable,
                  GfPrepare16 prepare) {
  const size_t length = size_t(state.range(0));
  std::vector<Buffer> buffers;
  std::vector<const unsigned char*> inputs;
  std::vector<u16> factors;
  std::mt19937 random(5);
  for (size_t k = 0; k < kGroupInputs; k++) {
    buffers.push_back(RandomBuffer(length, unsigned(10 + k)));
    inputs.push_back(buffers.back().get());
    factors.push_back(u16(1 + random() % 65535));
  }
  Buffer out = RandomBuffer(length, 6), expected = RandomBuffer(length, 6);
  unsigned char* outs[2] = {expected.get(), out.get()};
  portable(factors.data(), kGroupInputs, inputs.data(), &outs[0], 1, length);
  for (const Buffer& input : buffers) prepare(length, input.get());
  group(factors.data(), kGroupInputs, inputs.data(), &outs[1], 1, length);
  ClearUpperVectorState();
  if (std::memcmp(expected.get(), out.get(), length) != 0) {
    state.SkipWithError("result differs from the portable kernel");
    return;
  }
  std::vector<Buffer> outputs;
  std::vector<unsigned char*> pointers;
  for (size_t j = 0; j < kGroupOutputs; j++) {
    outputs.push_back(RandomBuffer(length, unsigned(j)));
    pointers.push_back(outputs.back().get());
  }
  for (auto _ : state) {
    group(factors.data(), kGroupInputs, inputs.data(), pointers.data(), kGroupOutputs, length);
    benchmark::ClobberMemory();
  }
  ClearUpperVectorState();
  state.SetBytesProcessed(int64_t(state.iterations()) *
                          int64_t(kGroupOutputs * kGroupInputs * length));
}

// One group kernel call per output.
GroupRegion Group16(GfKernel16Group kernel) {
  return [kernel](const u16* factors, size_t count, const unsigned char* const* inputs,
                  unsigned char* const* outs, size_t outputs, size_t length) {
    for (size_t j = 0; j < outputs; j++)
      kernel(Products16().data(), factors, count, length,
             reinterpret_cast<const void* const*>(inputs), outs[j]);
  };
}

// One call for all outputs, each with the same factors.
GroupRegion Groups16(GfKernel16Groups kernel) {
  return [kernel](const u16* factors, size_t count, const unsigned char* const* inputs,
                  unsigned char* const* outs, size_t outputs, size_t length) {
    std::vector<const u16*> rows(outputs, factors);
    kernel(Products16().data(), rows.data(), count, outputs, length,
           reinterpret_cast<const void* const*>(inputs), reinterpret_cast<void* const*>(outs));
  };
}

// gf-complete one input at a time: it has no call that takes several inputs into one output.
GroupRegion GfCompleteGroup() {
  std::shared_ptr<gf_t> gf(new gf_t, [](gf_t* g) {
    gf_free(g, 0);
    delete g;
  });
  if (!gf_init_easy(gf.get(), 16)) return nullptr;
  return [gf](const u16* factors, size_t count, const unsigned char* const* inputs,
              unsigned char* const* outs, size_t outputs, size_t length) {
    for (size_t j = 0; j < outputs; j++)
      for (size_t k = 0; k < count; k++)
        gf->multiply_region.w32(gf.get(), const_cast<unsigned char*>(inputs[k]), outs[j],
                                factors[k], int(length), 1);
  };
}

void RegisterGroup(const std::string& name, const GroupRegion& group, const GroupRegion& portable,
                   GfPrepare16 prepare) {
  benchmark::RegisterBenchmark(name.c_str(), [group, portable, prepare](benchmark::State& state) {
    MeasureGroup(state, group, portable, prepare);
  })->Arg(2000)->Arg(4 << 10)->Arg(16 << 10);
}

void Register(const std::string& name, const Region& region, const Region& portable) {
  benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
      name.c_str(),
      [region, portable](benchmark::State& state) { MeasureRegion(state, region, portable); });
  for (int64_t size : kSizes) b->Arg(size);
}

const bool registered = [] {
  size_t count;
  const GfKernelSet* sets = GfKernelSets(count);
  const GfKernelSet& portable = sets[count - 1];
  for (size_t i = 0; i < count; i++) {
    if (!sets[i].available) continue;
    Register(std::string("BM_GfRegion16/") + sets[i].name, Kernel16(sets[i].process16),
             Kernel16(portable.process16));
  }
  Register("BM_GfRegion16/gf-complete", GfComplete(16, kFactor16), Kernel16(portable.process16));
  for (size_t i = 0; i < count; i++) {
    if (!sets[i].available) continue;
    RegisterGroup(std::string("BM_GfGroup16/") + sets[i].name, Group16(sets[i].process16group),
                  Group16(portable.process16group), sets[i].prepare16);
  }
  for (size_t i = 0; i < count; i++) {
    if (!sets[i].available) continue;
    RegisterGroup(std::string("BM_GfGroup16Outputs/") + sets[i].name,
                  Groups16(sets[i].process16groups), Group16(portable.process16group),
                  sets[i].prepare16);
  }
  RegisterGroup("BM_GfGroup16/gf-complete", GfCompleteGroup(), Group16(portable.process16group),
                portable.prepare16);
  for (size_t i = 0; i < count; i++) {
    if (!sets[i].available) continue;
    Register(std::string("BM_GfRegion8/") + sets[i].name, Kernel8(sets[i].process8),
             Kernel8(portable.process8));
  }
  Register("BM_GfRegion8/gf-complete", GfComplete(8, kFactor8), Kernel8(portable.process8));
  Register("BM_GfRegion8/isa-l", IsalMad(), Kernel8(portable.process8));
  return true;
}();

}  // namespace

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
    ->Args({32768, 400, 0})   // elimination over long rows
    ->Unit(benchmark::kMillisecond);
