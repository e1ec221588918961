// The yEnc decode loop: one article of random data, received in 64 KiB chunks, decoded with its
// CRC-32 by the loop chosen at load time and by each named loop.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "yenc_test_support.h"
#include "yencdecode.h"

// A null variant takes decode_chunks and its own choice of loop; a name forces that loop, and one
// the processor lacks is reported as skipped.
static void Measure(benchmark::State& state, const char* variant) {
  if (variant != nullptr && !decode_variant_available(variant)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  // The fixed seed gives every variant the same bytes, so their figures can be compared.
  std::mt19937 generator(42);
  std::string data(static_cast<size_t>(state.range(0)), '\0');
  for (char& c : data) c = static_cast<char>(generator() & 0xFF);
  // Encoded and split before timing starts; 768 KiB of data makes more than 12 chunks, as encoding
  // adds bytes.
  Chunks chunks(SplitEvery(SinglePartArticle(data, "bench.bin"), 64 << 10));
  ChunkList list = chunks.List();
  // A tenth more room than the data: 786432 bytes get 865075.
  std::vector<unsigned char> out(data.size() + data.size() / 10);
  for (auto _ : state) {
    DecodeResult result;
    DecodeStatus status = variant == nullptr
                              ? decode_chunks(&list, out.data(), out.size(), &result)
                              : decode_chunks_variant(variant, &list, out.data(), out.size(), &result);
    benchmark::DoNotOptimize(status);
    if (!result.matched) state.SkipWithError("decoded data does not match");
    // The name is the caller's to free, once per decode, or every iteration would leak one.
    free(result.name);
  }
  // Counts decoded bytes, not the longer encoded input.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

static void BM_DecodeArticle(benchmark::State& state) { Measure(state, nullptr); }
BENCHMARK(BM_DecodeArticle)->Arg(768 << 10)->Arg(8 << 20);

static void BM_DecodeArticleWith(benchmark::State& state, const char* variant) {
  Measure(state, variant);
}
// The bare word only labels the benchmark; the string selects the loop.
BENCHMARK_CAPTURE(BM_DecodeArticleWith, portable, "portable")->Arg(768 << 10)->Arg(8 << 20);
BENCHMARK_CAPTURE(BM_DecodeArticleWith, avx2, "avx2")->Arg(768 << 10)->Arg(8 << 20);
BENCHMARK_CAPTURE(BM_DecodeArticleWith, avx512, "avx512")->Arg(768 << 10)->Arg(8 << 20);
