#include "blockhashtable.h"

#include <new>
#include <vector>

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
  // Node by node with a stack of its own: a tree built from hostile checksums can be as deep as
  // it has entries, too deep for the recursion of the entries' own destruction.
  std::vector<BlockHashEntry*> pending;
  for (u64 i = 0; i <= mask; i++) {
    if (buckets[i] != 0) pending.push_back(buckets[i]);
    while (!pending.empty()) {
      BlockHashEntry* entry = pending.back();
      pending.pop_back();
      for (BlockHashEntry* link : {entry->lower, entry->higher, entry->samekey}) {
        if (link != 0) pending.push_back(link);
      }
      entry->lower = entry->higher = entry->samekey = 0;
      delete entry;
    }
  }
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
