// The index of every data block a loaded PAR2 set describes, keyed by the block's CRC-32 and
// MD5, so that a scan can ask at every byte position whether the window is an expected block.
#ifndef KORVANE_BLOCKHASHTABLE_H
#define KORVANE_BLOCKHASHTABLE_H

#include <vector>

#include "crcfilter.h"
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

 private:
  friend class BlockHashTable;
  // Kept on tree nodes only, so that neither appending to a long chain of equal keys nor walking
  // it again and again costs more than one pass over it.
  BlockHashEntry* lastsamekey = 0;  // the last member of this node's chain
  bool sharedcrc = false;           // a tree node below this one has the same crc
  // Every member before unlocatedhint was located when it was passed over, in the table's
  // current location generation.
  mutable const BlockHashEntry* unlocatedhint = 0;
  mutable u64 hintgeneration = 0;
  // The same for the members of one record: none of hintrecord's is unlocated before
  // recordhint.
  mutable const Par2RepairerFile* hintrecord = 0;
  mutable const BlockHashEntry* recordhint = 0;
  mutable u64 recordhintgeneration = 0;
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

  // The filter ahead of the buckets; it rules out every CRC while the table is unbuilt.
  CrcFilter Filter() const {
    return CrcFilter(coarsebits.data(), coarsewordshift, coarsewordmask, filterbits.data(),
                     filtermask);
  }
  // Calls visit(node) for each tree node whose crc equals that of node, node being the one
  // FindCrc returned: each heads the chain of one key.
  template <class Visit>
  static void ForEachKeyOfCrc(const BlockHashEntry* node, Visit visit);
  // The first member of node's chain that is not located, or none. The members passed over are
  // remembered as located until ForgetLocations.
  const BlockHashEntry* FirstUnlocated(const BlockHashEntry* node) const;
  // The same among the members of record's blocks. What is remembered is for one record at a
  // time: a scan asks for the record it is in.
  const BlockHashEntry* FirstUnlocatedOf(const BlockHashEntry* node,
                                         const Par2RepairerFile* record) const;
  // Blocks may have lost their locations (or their files changed size): what FirstUnlocated has
  // remembered no longer holds.
  void ForgetLocations() { generation++; }

 private:
  static void VisitKeysBelow(const BlockHashEntry* entry, u32 crc,
                             void (*visit)(const BlockHashEntry*, void*), void* context);

  BlockHashEntry** buckets = 0;
  u32 mask = 0;
  std::vector<u64> coarsebits = std::vector<u64>(1, 0);
  std::vector<u64> filterbits = std::vector<u64>(1, 0);
  int coarsewordshift = 0;
  u32 coarsewordmask = 0;
  u32 filtermask = 0;
  u64 generation = 1;
};

template <class Visit>
void BlockHashTable::ForEachKeyOfCrc(const BlockHashEntry* node, Visit visit) {
  visit(node);
  if (!node->sharedcrc) return;
  auto call = [](const BlockHashEntry* entry, void* context) {
    (*static_cast<Visit*>(context))(entry);
  };
  VisitKeysBelow(node->lower, node->crc, call, &visit);
  VisitKeysBelow(node->higher, node->crc, call, &visit);
}

#endif
