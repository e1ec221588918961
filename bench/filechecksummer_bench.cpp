// Throughput of the sliding window over a file held in the page cache: one byte at a time, as a
// damaged file is scanned, and one block at a time, as an intact file is. Both include the reads
// and the MD5 of the file that every scan pays for.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "filechecksummer.h"

namespace {

const size_t kFileSize = 8 << 20;

// A file of random bytes, removed when the benchmark program ends.
class BenchFile {
 public:
  BenchFile() {
    char name[] = "/tmp/korvane-bench-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path = name;
    std::vector<unsigned char> bytes(kFileSize);
    std::mt19937 generator(1);
    for (auto& b : bytes) b = static_cast<unsigned char>(generator());
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    close(fd);
  }
  ~BenchFile() { std::remove(path.c_str()); }

  std::string path;
};

const std::string& BenchPath() {
  static BenchFile file;
  return file.path;
}

void Walk(benchmark::State& state, bool step) {
  const u64 blocksize = static_cast<u64>(state.range(0));
  u32 table[256];
  u32 mask = ComputeWindowTable(blocksize, table);
  DiskFile file;
  if (!file.Open(BenchPath(), kFileSize)) std::abort();
  for (auto _ : state) {
    FileCheckSummer summer(&file, blocksize, table, mask);
    if (!summer.LoadFirstWindow()) std::abort();
    u32 sum = 0;
    while (summer.CurrentOffset() < kFileSize) {
      if (!(step ? summer.Step() : summer.Jump(blocksize))) std::abort();
      sum ^= summer.Checksum();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

void BM_StepOverFile(benchmark::State& state) { Walk(state, true); }
void BM_JumpOverFile(benchmark::State& state) { Walk(state, false); }

}  // namespace

BENCHMARK(BM_StepOverFile)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_JumpOverFile)->Arg(4096)->Arg(1 << 20);
