#include "blockhashtable.h"

#include <algorithm>
#include <new>

namespace {

const u32 kFirstBucketCount = 256;
const u32 kLastBucketCount = 65536;
// The filter has about 512 bits for each expected block, so that few CRCs get past it by chance
// into the walk of the buckets, a cache miss each; at most 512 KiB, so that it stays in the
// second-level cache.
const u32 kFirstFilterBits = 1u << 16;
const u32 kLastFilterBits = 1u << 22;
const u32 kFilterBitsPerBlock = 512;
// The small set of bits tested at every position, its words indexed by the CRC's top bits: 32 KiB
// on x86-64, whose cores overlap its misses to the second-level cache with the scan's work, and
// 16 KiB elsewhere, within the first-level cache.
#if defined(__x86_64__)
const u32 kCoarseFilterBits = 1u << 18;
#else
const u32 kCoarseFilterBits = 1u << 17;
#endif

int Log2(u32 power) {
  int log = 0;
  while ((u32(1) << log) < power) log++;
  return log;
}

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
  const u64 wantedbits = u64(datablocktotal) * kFilterBitsPerBlock;
  u32 filterbitcount = kFirstFilterBits;
  while (filterbitcount < kLastFilterBits && filterbitcount < wantedbits) filterbitcount *= 2;
  const u32 coarsebitcount = std::min(filterbitcount, kCoarseFilterBits);
  try {
    filterbits.assign(filterbitcount / 64, 0);
    coarsebits.assign(coarsebitcount / 64, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  filtermask = filterbitcount - 1;
  coarsewordshift = 32 - Log2(coarsebitcount / 64);
  coarsewordmask = coarsebitcount / 64 - 1;
  return true;
}

void BlockHashTable::Insert(BlockHashEntry* entry) {
  KORVANE_ASSERT(buckets != 0);
  const u32 bit = entry->crc & filtermask;
  filterbits[bit >> 6] |= u64(1) << (bit & 63);
  coarsebits[(entry->crc >> coarsewordshift) & coarsewordmask] |= u64(1) << (entry->crc & 63);
  BlockHashEntry** place = &buckets[entry->crc & mask];
  // Every node of one crc lies below the first such node on the walk.
  BlockHashEntry* firstofcrc = 0;
  while (*place != 0) {
    BlockHashEntry* node = *place;
    if (firstofcrc == 0 && node->crc == entry->crc) firstofcrc = node;
    const int order = CompareKey(entry->crc, entry->hash, *node);
    if (order == 0) {
      BlockHashEntry* last = node->lastsamekey != 0 ? node->lastsamekey : node;
      last->samekey = entry;
      node->lastsamekey = entry;
      return;
    }
    place = order < 0 ? &node->lower : &node->higher;
  }
  *place = entry;
  if (firstofcrc != 0) firstofcrc->sharedcrc = true;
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

void BlockHashTable::VisitKeysBelow(const BlockHashEntry* entry, u32 crc,
                                    void (*visit)(const BlockHashEntry*, void*), void* context) {
  // Nodes of other crcs lead towards the crc down one side only; nodes of the crc, both ways.
  std::vector<const BlockHashEntry*> pending;
  if (entry != 0) pending.push_back(entry);
  while (!pending.empty()) {
    const BlockHashEntry* node = pending.back();
    pending.pop_back();
    if (node->crc == crc) visit(node, context);
    if (node->crc >= crc && node->lower != 0) pending.push_back(node->lower);
    if (node->crc <= crc && node->higher != 0) pending.push_back(node->higher);
  }
}

const BlockHashEntry* BlockHashTable::FirstUnlocated(const BlockHashEntry* node) const {
  if (node->hintgeneration != generation) {
    node->unlocatedhint = node;
    node->hintgeneration = generation;
  }
  const BlockHashEntry* entry = node->unlocatedhint;
  while (entry != 0 && entry->block->IsLocated()) entry = entry->samekey;
  node->unlocatedhint = entry;
  return entry;
}

const BlockHashEntry* BlockHashTable::FirstUnlocatedOf(const BlockHashEntry* node,
                                                       const Par2RepairerFile* record) const {
  if (node->recordhintgeneration != generation || node->hintrecord != record) {
    node->recordhint = node;
    node->hintrecord = record;
    node->recordhintgeneration = generation;
  }
  const BlockHashEntry* entry = node->recordhint;
  while (entry != 0 && (entry->filerecord != record || entry->block->IsLocated())) {
    entry = entry->samekey;
  }
  node->recordhint = entry;
  return entry;
}
