// Throughput of the CRC-32 step over one buffer, the cost every verified or created byte pays:
// each implementation beside zlib's crc32 and ISA-L's crc32_gzip_refl, the comparison points.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>
#include <zlib.h>

#include <vector>

#include "crc.h"

// A library's AVX-512 code may leave the upper vector state dirty, which slows every SSE
// instruction that follows; each measurement starts clean.
static void ClearUpperVectorState() {
  if (__builtin_cpu_supports("avx")) __asm__ volatile("vzeroupper");
}

template <typename Step>
static void Measure(benchmark::State& state, Step step) {
  std::vector<unsigned char> buffer(static_cast<size_t>(state.range(0)), 0x5A);
  for (size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<unsigned char>(i * 131 + 7);
  uint32_t crc = 0xFFFFFFFFu;
  ClearUpperVectorState();
  for (auto _ : state) {
    crc = step(crc, buffer);
    benchmark::DoNotOptimize(crc);
  }
  ClearUpperVectorState();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

static void BM_UpdateCrc32(benchmark::State& state) {
  Measure(state, [](uint32_t crc, const std::vector<unsigned char>& b) {
    return UpdateCrc32(crc, b.size(), b.data());
  });
}

static void BM_Crc32Variant(benchmark::State& state, const char* name) {
  const Crc32Function variant = Crc32Variant(name);
  if (variant == nullptr) {
    state.SkipWithError("not available on this processor");
    return;
  }
  Measure(state, [variant](uint32_t crc, const std::vector<unsigned char>& b) {
    return variant(crc, b.size(), b.data());
  });
}

static void BM_Zlib_crc32(benchmark::State& state) {
  Measure(state, [](uint32_t crc, const std::vector<unsigned char>& b) {
    return static_cast<uint32_t>(crc32(crc, b.data(), static_cast<uInt>(b.size())));
  });
}

static void BM_Isal_crc32_gzip_refl(benchmark::State& state) {
  Measure(state, [](uint32_t crc, const std::vector<unsigned char>& b) {
    return crc32_gzip_refl(crc, b.data(), b.size());
  });
}

#define CRC_SIZES Arg(4 << 10)->Arg(256 << 10)->Arg(64 << 20)
BENCHMARK(BM_UpdateCrc32)->CRC_SIZES;
BENCHMARK_CAPTURE(BM_Crc32Variant, bytewise, "bytewise")->CRC_SIZES;
BENCHMARK_CAPTURE(BM_Crc32Variant, slice16, "slice16")->CRC_SIZES;
BENCHMARK_CAPTURE(BM_Crc32Variant, pclmul, "pclmul")->CRC_SIZES;
BENCHMARK_CAPTURE(BM_Crc32Variant, vpclmul256, "vpclmul256")->CRC_SIZES;
BENCHMARK_CAPTURE(BM_Crc32Variant, vpclmul512, "vpclmul512")->CRC_SIZES;
BENCHMARK(BM_Zlib_crc32)->CRC_SIZES;
BENCHMARK(BM_Isal_crc32_gzip_refl)->CRC_SIZES;
