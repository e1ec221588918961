// Chains of equal keys, as a file of zeros at a small block size makes them: every block has one
// CRC and one MD5. Inserting the chain, and finding its first block not yet located as blocks are
// located one by one: by a walk from the chain's head (the scan as it was) and by the table's
// remembered place.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "blockhashtable.h"

namespace {

const u32 kZerosCrc = 0x2144DF1C;

MD5Hash ZerosHash() {
  MD5Hash hash = {};
  hash.hash[15] = 1;
  return hash;
}

struct Chain {
  explicit Chain(u32 count) : blocks(count) {
    if (!table.SetLimit(count)) std::abort();
    for (u32 i = 0; i < count; i++) {
      table.Insert(new BlockHashEntry(0, &blocks[i], i == 0, kZerosCrc, ZerosHash()));
    }
  }
  std::vector<DataBlock> blocks;
  BlockHashTable table;
};

void BM_InsertEqualKeys(benchmark::State& state) {
  const u32 count = static_cast<u32>(state.range(0));
  for (auto _ : state) {
    Chain chain(count);
    benchmark::DoNotOptimize(chain.table.Find(kZerosCrc, ZerosHash()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void Walk(benchmark::State& state, bool remembered) {
  const u32 count = static_cast<u32>(state.range(0));
  Chain chain(count);
  const BlockHashEntry* head = chain.table.Find(kZerosCrc, ZerosHash());
  DiskFile file;
  for (auto _ : state) {
    for (DataBlock& block : chain.blocks) block.diskfile = 0;
    chain.table.ForgetLocations();
    for (u32 i = 0; i < count; i++) {
      const BlockHashEntry* entry = head;
      if (remembered) {
        entry = chain.table.FirstUnlocated(head);
      } else {
        while (entry != 0 && entry->block->IsLocated()) entry = entry->samekey;
      }
      entry->block->diskfile = &file;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void BM_WalkEqualKeysFromHead(benchmark::State& state) { Walk(state, false); }
void BM_WalkEqualKeysRemembered(benchmark::State& state) { Walk(state, true); }

}  // namespace

BENCHMARK(BM_InsertEqualKeys)->Arg(1000)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkEqualKeysFromHead)->Arg(1000)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkEqualKeysRemembered)->Arg(1000)->Arg(32768)->Unit(benchmark::kMillisecond);
