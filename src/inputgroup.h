// The input chunks of creation and repair, read a group at a time. A group is multiplied into
// every output chunk a tile at a time: the group's tiles stay in cache while each output's tile
// takes in every input of the group, so the outputs are swept once per group instead of once per
// input, and the sweep no longer waits on memory when there are many outputs.
#ifndef KORVANE_INPUTGROUP_H
#define KORVANE_INPUTGROUP_H

#include <algorithm>
#include <memory>

#include "korvane.h"
#include "reedsolomon.h"

class InputGroup {
 public:
  // Room for as many chunks of chunklength bytes as fit in budget and in kGroupBytes, at least
  // one and at most kMaxInputs. False when the memory cannot be had.
  bool Allocate(u64 chunklength, u64 budget);

  // What the memory limit leaves for the group once the outputs have theirs: the group takes
  // that, or one chunk beyond the limit when it leaves less, as the one input chunk always did.
  static u64 Budget(u64 memorylimit, u64 outputbytes) {
    return memorylimit > outputbytes ? memorylimit - outputbytes : 0;
  }

  u32 Capacity() const { return capacity; }
  // Chunk k of the group; every chunk starts on a 64-byte boundary.
  u8* Chunk(u32 k) const { return base + size_t(k) * stride; }

  // output j ^= coefficient(j, firstinput + k) x chunk k over length bytes, for the first count
  // chunks and every output j, output j lying at outputs + j x outputstride. The same sums as
  // one Accumulate per input and output over the whole length, in another order.
  template <class g>
  void MultiplyInto(const ReedSolomon<g>& rs, size_t length, u32 firstinput, u32 count,
                    u8* outputs, size_t outputstride, u32 outputcount) const {
    const size_t tile = TileLength(count);
    const void* tiles[kMaxInputs];
    for (size_t start = 0; start < length; start += tile) {
      const size_t piece = std::min(tile, length - start);
      for (u32 k = 0; k < count; k++) tiles[k] = Chunk(k) + start;
      for (u32 j = 0; j < outputcount; j++)
        rs.AccumulateGroup(piece, firstinput, count, tiles, j,
                           outputs + size_t(j) * outputstride + start);
    }
  }

  // More than this gains nothing: the group's tiles are read from cache either way.
  static constexpr u64 kGroupBytes = 4 << 20;
  static constexpr u32 kMaxInputs = 32;

 private:
  // The tiles of count chunks together stay within kTileBytes, about half the L2 cache of a
  // current core; a multiple of 64 bytes, so that every tile starts aligned.
  static constexpr size_t kTileBytes = 512 << 10;
  static size_t TileLength(u32 count) {
    return std::max<size_t>(64, (kTileBytes / count) & ~size_t(63));
  }

  std::unique_ptr<u8[]> storage;
  u8* base = 0;
  size_t stride = 0;
  u32 capacity = 0;
};

#endif
