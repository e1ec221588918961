// The index of every data block a loaded PAR2 set describes, keyed by the block's CRC-32 and
// MD5, so that a scan can ask at every byte position whether the window is an expected block.
#ifndef KORVANE_BLOCKHASHTABLE_H
#define KORVANE_BLOCKHASHTABLE_H

#include "datablock.h"
#include "korvane.h"
#include "md5.h"

class Par2RepairerFile;

// One expected block. Within a bucket the entries form a binary search tree on the key
// (crc, hash); entries with an equal key hang on the samekey chain of the tree node.
class BlockHashEntry {
 public:
  BlockHashEntry(Par2RepairerFile* filerecord, DataBlock* block, bool isfirstblock, u32 crc,
                 const MD5Hash& hash)
      : filerecord(filerecord), block(block), isfirstblock(isfirstblock), crc(crc), hash(hash) {}
  ~BlockHashEntry();
  BlockHashEntry(const BlockHashEntry&) = delete;
  BlockHashEntry& operator=(const BlockHashEntry&) = delete;

  Par2RepairerFile* filerecord;  // not owned
  DataBlock* block;              // not owned: the block's entry in sourcelocations
  bool isfirstblock;
  u32 crc;
  MD5Hash hash;
  BlockHashEntry* lower = 0;      // owned
  BlockHashEntry* higher = 0;     // owned
  BlockHashEntry* samekey = 0;    // owned
  BlockHashEntry* nextblock = 0;  // not owned: the following block of the same file
};

class BlockHashTable {
 public:
  BlockHashTable() = default;
  ~BlockHashTable();
  BlockHashTable(const BlockHashTable&) = delete;
  BlockHashTable& operator=(const BlockHashTable&) = delete;

  // The bucket count for a set of datablocktotal blocks: a power of two from 256 to 65536.
  static u32 BucketCount(u32 datablocktotal);
  // Allocates the empty buckets for datablocktotal blocks; false when the memory cannot be had.
  bool SetLimit(u32 datablocktotal);
  // Takes ownership of entry.
  void Insert(BlockHashEntry* entry);
  // The first tree node on the walk whose crc equals crc, or none. Every entry of that crc lies
  // in its subtree, so the full lookup continues from it.
  const BlockHashEntry* FindCrc(u32 crc) const;
  // The first inserted entry of the key (crc, hash) at or below start, or none.
  static const BlockHashEntry* Find(const BlockHashEntry* start, u32 crc, const MD5Hash& hash);
  const BlockHashEntry* Find(u32 crc, const MD5Hash& hash) const;

  u32 Mask() const { return mask; }

 private:
  BlockHashEntry** buckets = 0;
  u32 mask = 0;
};

#endif
