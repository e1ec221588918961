// Throughput of MD5 over one buffer and over zero padding, the cost every verified or created
// byte pays: one hasher, two hashers fed together (a block's digest and its file's), and
// OpenSSL's MD5 as the comparison point (benchmark only).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "md5.h"

static std::vector<u8> Buffer(benchmark::State& state) {
  std::vector<u8> buffer(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<u8>(i * 131 + 7);
  return buffer;
}

static void BM_MD5Update(benchmark::State& state) {
  const std::vector<u8> buffer = Buffer(state);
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

// Two digests of the same bytes; the figure counts the bytes once.
static void BM_MD5UpdateTwo(benchmark::State& state) {
  const std::vector<u8> buffer = Buffer(state);
  MD5Hasher first, second;
  for (auto _ : state) {
    MD5Hasher::UpdateTwo(first, buffer.data(), buffer.size(), second, buffer.data(), buffer.size());
    benchmark::ClobberMemory();
  }
  MD5Hash digest;
  first.Finish(digest);
  second.Finish(digest);
  benchmark::DoNotOptimize(digest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5UpdateTwo)->Arg(4096)->Arg(1 << 20);

static void BM_OpenSSL_MD5(benchmark::State& state) {
  const std::vector<u8> buffer = Buffer(state);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  for (auto _ : state) {
    EVP_DigestUpdate(context, buffer.data(), buffer.size());
    benchmark::ClobberMemory();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  benchmark::DoNotOptimize(digest);
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenSSL_MD5)->Arg(64)->Arg(4096)->Arg(1 << 20);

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
