// The block hash table: bucket counts, key order, chains of equal keys and their destruction.
#include "blockhashtable.h"
#include "par2repairerfile.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

MD5Hash HashWithHighByte(u8 high, u8 low = 0) {
  MD5Hash hash = {};
  hash.hash[15] = high;
  hash.hash[0] = low;
  return hash;
}

TEST(BlockHashTable, BucketCountFollowsTheBlockCount) {
  struct {
    u32 blocks;
    u32 buckets;
  } cases[] = {{0, 256},       {100, 256},     {256, 256},     {257, 512},  {300, 512},
               {512, 512},     {513, 1024},    {32768, 32768}, {32769, 65536},
               {100000, 65536}, {0xFFFFFFFFu, 65536}};
  for (const auto& c : cases) {
    EXPECT_EQ(BlockHashTable::BucketCount(c.blocks), c.buckets) << c.blocks << " blocks";
    BlockHashTable table;
    ASSERT_TRUE(table.SetLimit(c.blocks));
    EXPECT_EQ(table.Mask(), c.buckets - 1);
  }
}

TEST(BlockHashTable, FindsByCrcAndThenByHash) {
  BlockHashTable table;
  ASSERT_TRUE(table.SetLimit(10));
  std::vector<DataBlock> blocks(6);
  // Equal CRCs in one bucket that differ in the hash, and CRCs of other buckets.
  const u32 crcs[] = {0x100, 0x100, 0x100, 0x200, 0x0FF, 0x1100};
  const MD5Hash hashes[] = {HashWithHighByte(5), HashWithHighByte(2), HashWithHighByte(9),
                            HashWithHighByte(5), HashWithHighByte(5), HashWithHighByte(5, 1)};
  for (int i = 0; i < 6; i++) table.Insert(new BlockHashEntry(0, &blocks[i], i == 0, crcs[i], hashes[i]));

  for (int i = 0; i < 6; i++) {
    const BlockHashEntry* found = table.Find(crcs[i], hashes[i]);
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->block, &blocks[i]) << i;
    EXPECT_EQ(found->samekey, nullptr) << i;
  }
  EXPECT_EQ(table.Find(0x100, HashWithHighByte(7)), nullptr);
  EXPECT_EQ(table.Find(0x1100, HashWithHighByte(5)), nullptr);  // byte 0 differs
  EXPECT_EQ(table.FindCrc(0x300), nullptr);
  ASSERT_NE(table.FindCrc(0x100), nullptr);
  EXPECT_EQ(table.FindCrc(0x100)->crc, 0x100u);
  // The walk by CRC alone stops at the first node of that CRC; every entry of it lies below.
  const BlockHashEntry* node = table.FindCrc(0x100);
  EXPECT_EQ(BlockHashTable::Find(node, 0x100, HashWithHighByte(9))->block, &blocks[2]);
}

TEST(BlockHashTable, KeyOrderIsCrcThenHashFromByte15) {
  BlockHashTable table;
  ASSERT_TRUE(table.SetLimit(1));
  DataBlock a, b, c, d;
  BlockHashEntry* root = new BlockHashEntry(0, &a, true, 0x500, HashWithHighByte(0x80));
  table.Insert(root);
  BlockHashEntry* larger = new BlockHashEntry(0, &b, false, 0x500, HashWithHighByte(0x81, 0));
  BlockHashEntry* smaller = new BlockHashEntry(0, &c, false, 0x500, HashWithHighByte(0x7F, 0xFF));
  BlockHashEntry* smallcrc = new BlockHashEntry(0, &d, false, 0x400, HashWithHighByte(0xFF));
  table.Insert(larger);
  table.Insert(smaller);
  table.Insert(smallcrc);
  EXPECT_EQ(root->higher, larger);
  EXPECT_EQ(root->lower, smaller);
  EXPECT_EQ(smaller->lower, smallcrc);
}

TEST(BlockHashTable, EqualKeysFormAChainInInsertionOrder) {
  BlockHashTable table;
  ASSERT_TRUE(table.SetLimit(300));
  std::vector<DataBlock> blocks(4);
  std::vector<BlockHashEntry*> entries;
  for (int i = 0; i < 4; i++) {
    entries.push_back(new BlockHashEntry(0, &blocks[i], false, 0xABCDEF, HashWithHighByte(3)));
    table.Insert(entries.back());
  }
  const BlockHashEntry* found = table.Find(0xABCDEF, HashWithHighByte(3));
  EXPECT_EQ(found, entries[0]);
  EXPECT_EQ(entries[0]->samekey, entries[1]);
  EXPECT_EQ(entries[1]->samekey, entries[2]);
  EXPECT_EQ(entries[2]->samekey, entries[3]);
  EXPECT_EQ(entries[3]->samekey, nullptr);
  // Chain members are never tree nodes.
  for (int i = 1; i < 4; i++) EXPECT_EQ(entries[i]->lower == 0 && entries[i]->higher == 0, true);
}

TEST(BlockHashTable, DestroysADegenerateTree) {
  // Ever larger CRCs of one bucket make a tree as deep as it has entries; the table frees them
  // all (the sanitizer build reports any that stay) without recursing through the depth.
  BlockHashTable table;
  ASSERT_TRUE(table.SetLimit(1));
  std::vector<DataBlock> blocks(2000);
  for (u32 i = 0; i < blocks.size(); i++) {
    table.Insert(new BlockHashEntry(0, &blocks[i], false, i << 8, HashWithHighByte(1)));
    table.Insert(new BlockHashEntry(0, &blocks[i], false, i << 8, HashWithHighByte(1)));
  }
  EXPECT_EQ(table.Find(1999u << 8, HashWithHighByte(1))->block, &blocks[1999]);
}

TEST(BlockHashTable, AnUnbuiltTableFindsNothing) {
  BlockHashTable table;
  EXPECT_EQ(table.FindCrc(0), nullptr);
  EXPECT_EQ(table.Find(0, HashWithHighByte(0)), nullptr);
}

// Random sets, with CRCs drawn from few values so that keys repeat, CRCs are shared between
// keys and chains grow long: the filter lets every inserted CRC through, ForEachKeyOfCrc visits
// exactly the tree nodes of a CRC, and FirstUnlocated is the first member of a chain that is not
// located, as blocks are located one by one and after locations are forgotten.
TEST(BlockHashTable, FilterAndWalksAgreeWithThePlainEntries) {
  std::mt19937 generator(5);
  for (u32 count : {1u, 10u, 300u, 5000u}) {
    for (u32 crcvalues : {1u, 7u, 1000u, 0u}) {
      BlockHashTable table;
      ASSERT_TRUE(table.SetLimit(count));
      std::vector<DataBlock> blocks(count);
      DiskFile file;
      Par2RepairerFile records[3] = {Par2RepairerFile(static_cast<DescriptionPacket*>(0)),
                                     Par2RepairerFile(static_cast<DescriptionPacket*>(0)),
                                     Par2RepairerFile(static_cast<DescriptionPacket*>(0))};
      std::vector<BlockHashEntry*> entries;
      for (u32 i = 0; i < count; i++) {
        const u32 crc = crcvalues == 0 ? generator() : (generator() % crcvalues) * 0x01000193u;
        // Runs of one record, as a set's files are entered, with some mixing.
        Par2RepairerFile* record = &records[generator() % 8 == 0 ? generator() % 3 : i * 3 / count];
        entries.push_back(new BlockHashEntry(record, &blocks[i], false, crc,
                                             HashWithHighByte(static_cast<u8>(generator() % 3))));
        table.Insert(entries.back());
      }
      const CrcFilter filter = table.Filter();
      for (const BlockHashEntry* entry : entries) ASSERT_FALSE(filter.RulesOut(entry->crc));
      u32 ruledout = 0;
      for (int i = 0; i < 10000; i++) {
        const u32 crc = generator();
        if (filter.RulesOut(crc)) {
          ruledout++;
          ASSERT_EQ(table.FindCrc(crc), nullptr);
        }
      }
      EXPECT_GT(ruledout, 9000u) << count << " entries";

      // The tree nodes of each CRC, by the key order: the first entry of each key.
      for (int round = 0; round < 3; round++) {
        std::map<u32, std::set<const BlockHashEntry*>> headsofcrc;
        for (const BlockHashEntry* entry : entries) {
          headsofcrc[entry->crc].insert(table.Find(entry->crc, entry->hash));
        }
        for (const BlockHashEntry* entry : entries) {
          const BlockHashEntry* node = table.FindCrc(entry->crc);
          ASSERT_NE(node, nullptr);
          std::set<const BlockHashEntry*> visited;
          BlockHashTable::ForEachKeyOfCrc(node, [&](const BlockHashEntry* head) {
            EXPECT_TRUE(visited.insert(head).second);
          });
          ASSERT_EQ(visited, headsofcrc[entry->crc]);
          const BlockHashEntry* head = table.Find(entry->crc, entry->hash);
          const BlockHashEntry* unlocated = head;
          while (unlocated != 0 && unlocated->block->IsLocated()) unlocated = unlocated->samekey;
          ASSERT_EQ(table.FirstUnlocated(head), unlocated);
          // The first not located of one record, asked for one record after another.
          const Par2RepairerFile* record = generator() % 4 == 0 ? 0 : &records[generator() % 3];
          const BlockHashEntry* own = head;
          while (own != 0 && (own->filerecord != record || own->block->IsLocated())) {
            own = own->samekey;
          }
          ASSERT_EQ(table.FirstUnlocatedOf(head, record), own);
        }
        // Locate a third of the blocks; then, in the last round, lose some locations again.
        for (DataBlock& block : blocks) {
          if (generator() % 3 == 0) block.diskfile = &file;
        }
        if (round == 1) {
          for (DataBlock& block : blocks) {
            if (generator() % 2 == 0) block.diskfile = 0;
          }
          table.ForgetLocations();
        }
      }
    }
  }
}

TEST(BlockHashTable, ALongChainOfEqualKeysKeepsItsOrder) {
  // A file of zeros at a small block size: every block has one key.
  BlockHashTable table;
  const u32 count = 100000;
  ASSERT_TRUE(table.SetLimit(count));
  std::vector<DataBlock> blocks(count);
  std::vector<BlockHashEntry*> entries;
  for (u32 i = 0; i < count; i++) {
    entries.push_back(new BlockHashEntry(0, &blocks[i], i == 0, 0x2144DF1C, HashWithHighByte(1)));
    table.Insert(entries.back());
  }
  const BlockHashEntry* entry = table.Find(0x2144DF1C, HashWithHighByte(1));
  for (u32 i = 0; i < count; i++, entry = entry->samekey) ASSERT_EQ(entry, entries[i]) << i;
  EXPECT_EQ(entry, nullptr);
  DiskFile file;
  for (u32 i = 0; i < count; i++) {
    ASSERT_EQ(table.FirstUnlocated(entries[0]), entries[i]);
    blocks[i].diskfile = &file;
  }
  EXPECT_EQ(table.FirstUnlocated(entries[0]), nullptr);
}

}  // namespace
