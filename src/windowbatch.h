// The checksums of a run of consecutive windows of one block, taken ahead of a scan, and a bit for
// each telling whether a filter lets its CRC through. The register's chain of look-ups is the
// limit of a one-byte step, so the windows are cut into lanes rolled side by side.
#ifndef KORVANE_WINDOWBATCH_H
#define KORVANE_WINDOWBATCH_H

#include <memory>

#include "crcfilter.h"
#include "korvane.h"

// The CRC step for a zero byte is linear over GF(2) in the register, so carrying the register over
// count zero bytes is one linear map: image holds the images of the 32 single-bit registers.
void ZeroByteImages(u64 count, u32 image[32]);
u32 ApplyImages(const u32 image[32], u32 r);

// Where the vector lanes keep lane l's checksum among a step's 32, and the lane kept at a place.
inline size_t VectorLanePlace(size_t lane) {
  return (lane & 3) | (lane & 12) << 1 | (lane & 16) >> 2;
}
inline size_t VectorPlaceLane(size_t place) {
  return (place & 3) | (place & 4) << 2 | (place & 24) >> 1;
}

#ifdef KORVANE_X86_64_KERNELS
// The vector lanes: 32 lanes of length windows each, lane l from the window after the one at
// out + l * length. tables[4 j + t] gives byte j of what a nibble contributes: t = 0 and 1 the low
// and high nibble of the byte entering, 2 and 3 of the byte leaving. columns (160 length bytes,
// aligned to 32) keeps, step by step, the lanes' bytes entering and the four planes of what their
// bytes leaving add.
// AddLanes32Avx2 fills columns and, unless lanesums is null, rolls the lanes from the checksums
// there, leaving there those of their last windows.
void AddLanes32Avx2(const u8* out, size_t blocksize, size_t length, const u8 tables[16][16],
                    u32 lanesums[32], u8* columns);
// RollLanes32Avx2 rolls the lanes from the bytes kept, from the checksums in lanesums, leaving
// there those of their last windows. sums takes the checksum of lane l's window i at
// 32 i + VectorLanePlace(l), and bit 31 - k of marks[i] the filter's CoarseBit of sums[32 i + k].
// Meanwhile the cache is asked, a line every step, for the 32 length bytes from ahead and from
// ahead + blocksize, which the next lanes take (the addresses need not be readable).
void RollLanes32Avx2(const u8 tables[16][16], size_t length, const u8* columns,
                     const CrcFilter& filter, u32 lanesums[32], u32* sums, u32* marks,
                     const u8* ahead, size_t blocksize);
// The bits of the filter's small set for the 64 checksums from sums, the first in the highest bit:
// CrcFilter::CoarseBit of each.
u64 CoarseWordX86(const CrcFilter& filter, const u32* sums);
// Writes to slots, in order, 32 i + k for each bit 31 - k set in marks[i], i below steps, and
// returns their count; slots must have room for 8 more.
size_t MarkedSlotsAvx2(const u32* marks, size_t steps, u32* slots);
#endif

class WindowBatch {
 public:
  // The portable lanes, or the fastest this processor runs.
  enum class Lanes { kPortable, kFastest };
  // windowtable and windowmask as ComputeWindowTable made them for blocksize.
  WindowBatch(u64 blocksize, const u32 windowtable[256], u32 windowmask,
              Lanes lanes = Lanes::kFastest);
  WindowBatch(const WindowBatch&) = delete;
  WindowBatch& operator=(const WindowBatch&) = delete;

  // The number of windows a batch best holds.
  size_t PreferredCapacity() const;

  // Room for capacity windows; false when the memory cannot be had.
  bool Allocate(size_t capacity);
  size_t Capacity() const { return capacity; }

  // Takes the count (at most Capacity) windows after the one whose first byte is at out and whose
  // checksum is checksum: the bytes out[0 .. count] and out[blocksize .. blocksize + count) must be
  // readable. first is the caller's index of the first window taken.
  void Make(const CrcFilter& filter, const u8* out, u32 checksum, size_t first, size_t count);
  void Clear() { count = 0; }
  // Whether the batch was made with filter and holds the window of the caller's index index.
  bool Holds(const CrcFilter& filter, size_t index) const {
    return count != 0 && madefilter == filter && index >= first && index < first + count;
  }
  size_t First() const { return first; }
  size_t Count() const { return count; }
  // The checksum of the batch's window index (counted from 0).
  u32 Checksum(size_t index) const { return checksums[Slot(index)]; }
  // The first window from index on whose CRC the filter lets through, or Count.
  size_t NextHit(size_t index) const;

 private:
  template <int LaneCount>
  void RollLanes(const u8* out, size_t from, u32* sums, size_t length);
  void FindHits(const CrcFilter& filter);
  // The images over blocksize zero bytes, made when first needed.
  const u32* WindowShift();
  // The checksum of the window length bytes on from the one at out, whose checksum is sum.
  u32 ShiftWindow(u32 sum, const u8* out, size_t length, const u32 shift[32]);
  void MakeVectorLanes(const CrcFilter& filter, const u8* out, u32 checksum, size_t length);
  void FindVectorHits(const CrcFilter& filter);
  // Where the checksum of window index is kept: the vector lanes keep theirs lane by lane.
  size_t Slot(size_t index) const {
    if (index >= interleaved) return index;
    return index % vectorlane * kVectorLanes + VectorLanePlace(index / vectorlane);
  }

  static const size_t kVectorLanes = 32;

  u64 blocksize;
  u32 windowmask;
  // The roll of a checksum, the mask folded in: sum' = (sum >> 8) ^ Crc32Table[(sum ^ in) & 0xFF]
  // ^ outtable[out].
  u32 outtable[256];
  size_t capacity = 0;
  std::unique_ptr<u32[]> checksums;
  // The vector lanes' bytes as their roll takes them, 32-byte aligned within columnstore.
  std::unique_ptr<u8[]> columnstore;
  u8* columns = nullptr;
  // The vector lanes' marks of the filter's small set, one word a step, and the slots of the
  // checksums marked.
  std::unique_ptr<u32[]> stepmarks;
  std::unique_ptr<u32[]> markedslots;
  // Bit 63 - j of word w is set where the filter lets window 64 w + j through.
  std::unique_ptr<u64[]> hits;
  size_t first = 0;
  size_t count = 0;
  bool vector;
  // The windows before interleaved are in kVectorLanes lanes of vectorlane windows each.
  size_t interleaved = 0;
  size_t vectorlane = 1;
  // The nibble tables of RollLanes32Avx2, and the maps over vectorlane zero bytes (for two lane
  // lengths) and over blocksize zero bytes (made when first needed), one table per register byte.
  u8 nibbletables[16][16];
  size_t maplength[2] = {0, 0};
  u32 lanemap[2][4][256];
  bool haswindowmap = false;
  u32 windowmap[4][256];
  CrcFilter madefilter = CrcFilter(nullptr, 0, nullptr, 0);
  // The images of the 32 register bits carried over blocksize zero bytes, and over lanelength[i]
  // zero bytes for two lane lengths.
  bool haswindowshift = false;
  u32 windowshift[32];
  size_t lanelength[2] = {0, 0};
  u32 laneshift[2][32];
};

#endif
