#include "windowbatch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "blockhashtable.h"
#include "datablock.h"
#include "filechecksummer.h"
#include "testutil.h"

namespace {

// A batch of count windows from offset start of random bytes, in the portable lanes and in the
// fastest: every window's checksum is the CRC of its bytes, and NextHit stops exactly at the
// windows whose CRC the filter lets through, at every lane boundary and in the windows left over
// past the lanes. The filter lets through about one CRC in density, and the CRCs of windows chosen
// at random. Where table, the filter is a block hash table's, of random CRCs as many as the bits
// the density would set, its small set indexed by the CRCs' top bits.
struct BatchCase {
  u64 blocksize;
  size_t capacity;
  size_t count;
  size_t start;
  unsigned density;
  bool table = false;
};

class Batches : public ::testing::TestWithParam<std::tuple<BatchCase, WindowBatch::Lanes>> {};

TEST_P(Batches, ChecksumsAndHitsAreThoseOfEachWindow) {
  const BatchCase c = std::get<0>(GetParam());
  const size_t blocksize = static_cast<size_t>(c.blocksize);
  const std::string bytes =
      RandomBytes(c.start + c.count + 1 + blocksize, static_cast<unsigned>(c.count + blocksize));
  auto crcat = [&](size_t offset) { return Crc32Of(bytes.substr(offset, blocksize)); };
  std::mt19937 generator(c.density * 17 + c.capacity);
  const u32 finemask = (1u << 14) - 1;
  const u32 coarsemask = (1u << 10) - 1;
  std::vector<u64> fine((finemask + 1) / 64, 0);
  std::vector<u64> coarse((coarsemask + 1) / 64, 0);
  auto let = [&](u32 crc) {
    fine[(crc & finemask) >> 6] |= u64(1) << (crc & 63);
    coarse[(crc & coarsemask) >> 6] |= u64(1) << (crc & 63);
  };
  std::vector<u32> tablecrcs;
  for (u32 bit = 0; bit <= finemask; ++bit) {
    if (generator() % c.density == 0) c.table ? tablecrcs.push_back(generator()) : let(bit);
  }
  for (int i = 0; i < 8; ++i) {
    const u32 crc = crcat(c.start + 1 + generator() % c.count);
    c.table ? tablecrcs.push_back(crc) : let(crc);
  }
  BlockHashTable table;
  std::vector<DataBlock> blocks(tablecrcs.size());
  ASSERT_TRUE(table.SetLimit(static_cast<u32>(tablecrcs.size())));
  for (size_t i = 0; i < tablecrcs.size(); ++i) {
    table.Insert(new BlockHashEntry(0, &blocks[i], false, tablecrcs[i], MD5Hash{}));
  }
  const CrcFilter filter =
      c.table ? table.Filter() : CrcFilter(coarse.data(), coarsemask, fine.data(), finemask);

  u32 windowtable[256];
  const u32 mask = ComputeWindowTable(c.blocksize, windowtable);
  WindowBatch batch(c.blocksize, windowtable, mask, std::get<1>(GetParam()));
  ASSERT_TRUE(batch.Allocate(c.capacity));
  const u8* data = reinterpret_cast<const u8*>(bytes.data());
  // Made twice, so that the second batch starts from the lanes' images of the first.
  for (int round = 0; round < 2; ++round) {
    batch.Make(filter, data + c.start, crcat(c.start), 5, c.count);
    ASSERT_EQ(batch.First(), 5u);
    ASSERT_EQ(batch.Count(), c.count);
    EXPECT_TRUE(batch.Holds(filter, 5 + c.count - 1));
    EXPECT_FALSE(batch.Holds(filter, 5 + c.count));
    EXPECT_FALSE(batch.Holds(filter, 4));
    size_t next = batch.NextHit(0);
    for (size_t i = 0; i < c.count; ++i) {
      const u32 crc = crcat(c.start + 1 + i);
      ASSERT_EQ(batch.Checksum(i), crc) << "window " << i;
      ASSERT_EQ(batch.NextHit(i), next) << "from window " << i;
      if (!filter.RulesOut(crc)) {
        ASSERT_EQ(next, i) << "window " << i << " is let through";
        next = batch.NextHit(i + 1);
      }
    }
    EXPECT_EQ(next, c.count);
  }
  batch.Clear();
  EXPECT_FALSE(batch.Holds(filter, 5));
}

const BatchCase kBatchCases[] = {
    {1, 2048, 1, 0, 2},
    {3, 2048, 255, 1, 4},
    {64, 2048, 256, 3, 8},
    {100, 2048, 257, 0, 1},
    {4096, 2048, 2048, 7, 16},
    {4096, 2048, 2047, 0, 3},
    {4096, 2048, 1000, 9, 64},
    {5000, 2048, 2048, 0, 1},
    {300, 300, 300, 2, 2},
    {65537, 2048, 2048, 11, 5},
    {257, 257, 257, 0, 1000000},
    // Vector lanes: one hit word each, lengths that are no whole number of 16-window blocks,
    // windows left past the lanes, dense filters.
    {4096, 8192, 4095, 0, 16},
    {2048, 2048, 2048, 1, 2},
    {9000, 8192, 8192, 3, 1},
    {8192, 8192, 8191, 5, 64},
    {3001, 4000, 2111, 0, 4},
    {65536, 8192, 6000, 2, 3},
    // Lanes long enough to take what their bytes add from CRCs: of a length no whole number of
    // 16-window blocks, windows left past the lanes.
    {70001, 12000, 11000, 4, 8},
    {300, 9000, 8999, 1, 2},
    // Blocks of whole numbers of long lanes: the bytes entering a lane leave a later one, the
    // last such lane the first.
    {512, 8192, 8192, 0, 4},
    {7680, 8192, 8192, 1, 8},
    // A table's filter: the small set of the most bits, tested by its top bits, in short and long
    // lanes and in the windows left over.
    {4096, 8192, 4095, 0, 1, true},
    {4096, 8192, 8192, 3, 1, true},
    {70001, 12000, 11000, 4, 2, true},
    {100, 2048, 257, 0, 1, true},
    // Sparse marks: most groups of steps have none.
    {4096, 8192, 8192, 0, 1000000},
    {4096, 8192, 8192, 2, 1000000, true},
};

std::string BatchName(const ::testing::TestParamInfo<Batches::ParamType>& info) {
  const BatchCase& c = std::get<0>(info.param);
  const bool portable = std::get<1>(info.param) == WindowBatch::Lanes::kPortable;
  return std::string(portable ? "Portable" : "Fastest") + "Block" + std::to_string(c.blocksize) +
         "Count" + std::to_string(c.count) + "Start" + std::to_string(c.start) + "Density" +
         std::to_string(c.density) + (c.table ? "Table" : "");
}

INSTANTIATE_TEST_SUITE_P(WindowBatch, Batches,
                         ::testing::Combine(::testing::ValuesIn(kBatchCases),
                                            ::testing::Values(WindowBatch::Lanes::kPortable,
                                                              WindowBatch::Lanes::kFastest)),
                         BatchName);

}  // namespace
