// The yEnc decode loop: one article of random data, received in 64 KiB chunks.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "yenc_test_support.h"
#include "yencdecode.h"

static void BM_DecodeArticle(benchmark::State& state) {
  std::mt19937 generator(42);
  std::string data(static_cast<size_t>(state.range(0)), '\0');
  for (char& c : data) c = static_cast<char>(generator() & 0xFF);
  Chunks chunks(SplitEvery(SinglePartArticle(data, "bench.bin"), 64 << 10));
  ChunkList list = chunks.List();
  std::vector<unsigned char> out(data.size() + data.size() / 10);
  for (auto _ : state) {
    DecodeResult result;
    DecodeStatus status = decode_chunks(&list, out.data(), out.size(), &result);
    benchmark::DoNotOptimize(status);
    if (!result.matched) state.SkipWithError("decoded data does not match");
    free(result.name);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodeArticle)->Arg(768 << 10)->Arg(8 << 20);
