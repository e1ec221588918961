// Throughput of the sliding window over a file held in the page cache: one byte at a time, as a
// damaged file is scanned, and one block at a time, as an intact file is. All include the reads
// and the MD5 of the file that every scan pays for.
//
// The damaged-file scans look every window's CRC up in a block hash table of one entry per block
// of a set as large as the file, none of which the data matches: BM_ScanPerByteLookup walks the
// table at every byte (the scan as it was), BM_ScanFiltered steps while the table's filter rules
// the CRC out and walks the table only where it does not. BM_ScanSteps takes the same steps over
// the file's bytes in memory, with no reads and no MD5: the window's part of the scan alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blockhashtable.h"
#include "filechecksummer.h"
#include "windowbatch.h"

namespace {

const size_t kFileSize = 32 << 20;

// A file of random bytes, removed when the benchmark program ends.
const std::vector<u8>& BenchBytes() {
  static const std::vector<u8> bytes = [] {
    std::vector<u8> random(kFileSize);
    std::mt19937 generator(1);
    for (auto& b : random) b = static_cast<u8>(generator());
    return random;
  }();
  return bytes;
}

class BenchFile {
 public:
  BenchFile() {
    char name[] = "/tmp/korvane-bench-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path = name;
    const std::vector<u8>& bytes = BenchBytes();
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

// What every scan pays whatever it does with the window: the reads, and the MD5 of each byte.
void BM_ReadAndHashFile(benchmark::State& state) {
  DiskFile file;
  if (!file.Open(BenchPath(), kFileSize)) std::abort();
  std::vector<u8> buffer(8192);
  for (auto _ : state) {
    MD5Hasher hasher;
    for (u64 offset = 0; offset < kFileSize; offset += buffer.size()) {
      if (!file.Read(offset, buffer.data(), buffer.size())) std::abort();
      hasher.Update(buffer.data(), buffer.size());
    }
    MD5Hash hash;
    hasher.Finish(hash);
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

void BM_StepOverFile(benchmark::State& state) { Walk(state, true); }
void BM_JumpOverFile(benchmark::State& state) { Walk(state, false); }

// A table of one entry per block of a file of kFileSize bytes, with random checksums, its entries
// allocated one by one as the repairer allocates them.
struct ExpectedBlocks {
  explicit ExpectedBlocks(u64 blocksize) : blocks(kFileSize / blocksize) {
    if (!table.SetLimit(static_cast<u32>(blocks.size()))) std::abort();
    std::mt19937 generator(7);
    for (DataBlock& block : blocks) {
      MD5Hash hash = {};
      for (u8& b : hash.hash) b = static_cast<u8>(generator());
      table.Insert(new BlockHashEntry(0, &block, false, generator(), hash));
    }
  }
  std::vector<DataBlock> blocks;
  BlockHashTable table;
};

void Scan(benchmark::State& state, bool filtered) {
  const u64 blocksize = static_cast<u64>(state.range(0));
  u32 windowtable[256];
  u32 mask = ComputeWindowTable(blocksize, windowtable);
  ExpectedBlocks expected(blocksize);
  const CrcFilter filter = expected.table.Filter();
  DiskFile file;
  if (!file.Open(BenchPath(), kFileSize)) std::abort();
  for (auto _ : state) {
    FileCheckSummer summer(&file, blocksize, windowtable, mask);
    if (!summer.LoadFirstWindow()) std::abort();
    u64 hits = 0;
    u64 probes = 0;
    while (summer.CurrentOffset() < kFileSize) {
      probes++;
      if ((filtered ? !filter.RulesOut(summer.Checksum()) : true) &&
          expected.table.FindCrc(summer.Checksum()) != 0) {
        hits++;
      }
      if (filtered) {
        u64 steps;
        if (!summer.StepWhileRuledOut(filter, ~u64(0), steps)) std::abort();
      } else if (!summer.Step()) {
        std::abort();
      }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["probes"] = static_cast<double>(probes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

// The batches and table look-ups of BM_ScanFiltered over the windows that lie wholly in the file,
// in batches as large as the checksummer takes: in the fastest lanes the processor runs, and in
// the portable ones.
void ScanSteps(benchmark::State& state, WindowBatch::Lanes lanes) {
  const u64 blocksize = static_cast<u64>(state.range(0));
  u32 windowtable[256];
  const u32 mask = ComputeWindowTable(blocksize, windowtable);
  ExpectedBlocks expected(blocksize);
  const CrcFilter filter = expected.table.Filter();
  const u8* const bytes = BenchBytes().data();
  const size_t windows = kFileSize - static_cast<size_t>(blocksize);
  for (auto _ : state) {
    WindowBatch batch(blocksize, windowtable, mask, lanes);
    if (!batch.Allocate(batch.PreferredCapacity())) std::abort();
    u32 checksum = ~UpdateCrc32(0xFFFFFFFFu, static_cast<size_t>(blocksize), bytes);
    u64 hits = 0;
    for (size_t offset = 0; offset < windows;) {
      const size_t count = std::min(batch.Capacity(), windows - offset);
      batch.Make(filter, bytes + offset, checksum, offset + 1, count);
      for (size_t i = batch.NextHit(0); i < count; i = batch.NextHit(i + 1)) {
        if (expected.table.FindCrc(batch.Checksum(i)) != 0) hits++;
      }
      checksum = batch.Checksum(count - 1);
      offset += count;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(windows));
}

void BM_ScanSteps(benchmark::State& state) { ScanSteps(state, WindowBatch::Lanes::kFastest); }
void BM_ScanStepsPortable(benchmark::State& state) {
  ScanSteps(state, WindowBatch::Lanes::kPortable);
}

void BM_ScanPerByteLookup(benchmark::State& state) { Scan(state, false); }
void BM_ScanFiltered(benchmark::State& state) { Scan(state, true); }

}  // namespace

BENCHMARK(BM_ReadAndHashFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepOverFile)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_JumpOverFile)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ScanPerByteLookup)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanFiltered)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSteps)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanStepsPortable)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
