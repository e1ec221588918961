#include "blockhashtable.h"

#include <new>

namespace {

const u32 kFirstBucketCount = 256;
const u32 kLastBucketCount = 65536;

// -1, 0 or 1 as the key (crc, hash) orders before, equal to or after the entry's key.
int CompareKey(u32 crc, const MD5Hash& hash, const BlockHashEntry& entry) {
  if (crc != entry.crc) return crc < entry.crc ? -1 : 1;
  if (hash < entry.hash) return -1;
  if (entry.hash < hash) return 1;
  return 0;
}

// Deletes the entries of one bucket without recursion, and without memory of its own that could
// fail to be had: a tree built from hostile checksums can be as deep as it has entries. Rotations
// turn the tree into a chain along higher (a chain of equal keys joins as a lower subtree), and
// the chain's head goes each time it has nothing lower.
void DeleteEntries(BlockHashEntry* root) {
  while (root != 0) {
    if (root->lower == 0 && root->samekey != 0) {
      root->lower = root->samekey;
      root->samekey = 0;
    }
    if (root->lower != 0) {
      BlockHashEntry* lower = root->lower;
      root->lower = lower->higher;
      lower->higher = root;
      root = lower;
    } else {
      BlockHashEntry* next = root->higher;
      root->higher = 0;
      delete root;
      root = next;
    }
  }
}

}  // namespace

BlockHashEntry::~BlockHashEntry() {
  // The chain members are unlinked before they go, so that each destruction ends at once.
  BlockHashEntry* member = samekey;
  while (member != 0) {
    BlockHashEntry* next = member->samekey;
    member->lower = member->higher = member->samekey = 0;
    delete member;
    member = next;
  }
  delete lower;
  delete higher;
}

BlockHashTable::~BlockHashTable() {
  if (buckets == 0) return;
  for (u64 i = 0; i <= mask; i++) DeleteEntries(buckets[i]);
  delete[] buckets;
}

u32 BlockHashTable::BucketCount(u32 datablocktotal) {
  u32 count = kFirstBucketCount;
  while (datablocktotal > count && count < kLastBucketCount) count *= 2;
  return count;
}

bool BlockHashTable::SetLimit(u32 datablocktotal) {
  KORVANE_ASSERT(buckets == 0);
  const u32 count = BucketCount(datablocktotal);
  buckets = new (std::nothrow) BlockHashEntry*[count]();
  if (buckets == 0) return false;
  mask = count - 1;
  return true;
}

void BlockHashTable::Insert(BlockHashEntry* entry) {
  KORVANE_ASSERT(buckets != 0);
  BlockHashEntry** place = &buckets[entry->crc & mask];
  while (*place != 0) {
    const int order = CompareKey(entry->crc, entry->hash, **place);
    if (order == 0) {
      BlockHashEntry* last = *place;
      while (last->samekey != 0) last = last->samekey;
      last->samekey = entry;
      return;
    }
    place = order < 0 ? &(*place)->lower : &(*place)->higher;
  }
  *place = entry;
}

const BlockHashEntry* BlockHashTable::FindCrc(u32 crc) const {
  if (buckets == 0) return 0;
  const BlockHashEntry* entry = buckets[crc & mask];
  while (entry != 0 && entry->crc != crc) entry = crc < entry->crc ? entry->lower : entry->higher;
  return entry;
}

const BlockHashEntry* BlockHashTable::Find(const BlockHashEntry* start, u32 crc,
                                           const MD5Hash& hash) {
  const BlockHashEntry* entry = start;
  while (entry != 0) {
    const int order = CompareKey(crc, hash, *entry);
    if (order == 0) return entry;
    entry = order < 0 ? entry->lower : entry->higher;
  }
  return 0;
}

const BlockHashEntry* BlockHashTable::Find(u32 crc, const MD5Hash& hash) const {
  return Find(FindCrc(crc), crc, hash);
}
