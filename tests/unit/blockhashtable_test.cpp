// The block hash table: bucket counts, key order, chains of equal keys and their destruction.
#include "blockhashtable.h"

#include <gtest/gtest.h>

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

}  // namespace
