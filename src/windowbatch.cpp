#include "windowbatch.h"

#include <algorithm>
#include <new>

#include "crc.h"

namespace {

// The windows taken ahead at a time: their checksums stay in the first-level cache beside the
// filter's small set. The vector lanes take longer batches, which share their set-up over more
// windows.
const size_t kBatchWindows = 2048;
const size_t kVectorBatchWindows = 8192;
// The lanes rolled side by side, of at least kShortestLane windows each; the windows left over go
// on from the last lane.
const int kLanes = 4;
const size_t kShortestLane = 64;
const size_t kWordWindows = 64;
// The vector lanes of at least this many windows take what their bytes add from CRCs.
const size_t kAddedByCrcLane = 256;

bool VectorLanesRun() {
#ifdef KORVANE_X86_64_KERNELS
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

int CountLeadingZeros(u64 word) {
#if defined(__GNUC__)
  return __builtin_clzll(word);
#else
  int count = 0;
  for (; (word >> 63) == 0; word <<= 1) count++;
  return count;
#endif
}

// The bits of the filter's small set for windows (at most 64) checksums, the first in the
// highest bit. A full word is gathered in four quarters side by side, so that no one chain of
// shifts holds the others up.
u64 CoarseWord(const CrcFilter& filter, const u32* sums, size_t windows, bool vector) {
  u64 word = 0;
  if (windows < kWordWindows) {
    for (size_t b = 0; b < windows; ++b) word = (word << 1) | filter.CoarseBit(sums[b]);
    return word << (kWordWindows - windows);
  }
#ifdef KORVANE_X86_64_KERNELS
  if (vector) return CoarseWordX86(filter, sums);
#else
  (void)vector;
#endif
  u64 q0 = 0, q1 = 0, q2 = 0, q3 = 0;
  for (size_t b = 0; b < 16; ++b) {
    q0 = (q0 << 1) | filter.CoarseBit(sums[b]);
    q1 = (q1 << 1) | filter.CoarseBit(sums[16 + b]);
    q2 = (q2 << 1) | filter.CoarseBit(sums[32 + b]);
    q3 = (q3 << 1) | filter.CoarseBit(sums[48 + b]);
  }
  return (q0 << 48) | (q1 << 32) | (q2 << 16) | q3;
}

#ifdef KORVANE_X86_64_KERNELS
// The map of images as four tables, one per register byte, each entry that of the byte's bits.
void MakeByteMap(const u32 images[32], u32 map[4][256]) {
  for (int j = 0; j < 4; ++j) {
    map[j][0] = 0;
    for (int b = 1; b < 256; ++b) map[j][b] = map[j][b & (b - 1)] ^ images[8 * j + __builtin_ctz(b)];
  }
}

u32 ApplyByteMap(const u32 map[4][256], u32 r) {
  return map[0][r & 0xFF] ^ map[1][(r >> 8) & 0xFF] ^ map[2][(r >> 16) & 0xFF] ^ map[3][r >> 24];
}
#endif

}  // namespace

u32 ApplyImages(const u32 image[32], u32 r) {
  u32 result = 0;
  for (int bit = 0; bit < 32; ++bit) result ^= image[bit] & (0u - ((r >> bit) & 1));
  return result;
}

// The map is kept as the images of the 32 single-bit registers and raised to the power count by
// squaring, which gives the same images as count single steps.
void ZeroByteImages(u64 count, u32 image[32]) {
  u32 power[32];
  for (int bit = 0; bit < 32; ++bit) {
    u32 r = u32(1) << bit;
    power[bit] = Crc32Table[r & 0xFF] ^ (r >> 8);
    image[bit] = r;
  }
  u32 composed[32];
  for (; count != 0; count >>= 1) {
    if (count & 1) {
      for (int bit = 0; bit < 32; ++bit) composed[bit] = ApplyImages(power, image[bit]);
      std::copy(composed, composed + 32, image);
    }
    for (int bit = 0; bit < 32; ++bit) composed[bit] = ApplyImages(power, power[bit]);
    std::copy(composed, composed + 32, power);
  }
}

WindowBatch::WindowBatch(u64 blocksize, const u32 windowtable[256], u32 windowmask, Lanes lanes)
    : blocksize(blocksize),
      windowmask(windowmask),
      vector(lanes == Lanes::kFastest && VectorLanesRun()) {
  // With sum = r ^ mask for the register r: (r >> 8) ^ Crc32Table[(r ^ in) & 0xFF] ^
  // windowtable[out] ^ mask, the table being linear.
  const u32 fold = windowmask ^ (windowmask >> 8) ^ Crc32Table[windowmask & 0xFF];
  for (int i = 0; i < 256; ++i) outtable[i] = windowtable[i] ^ fold;
  // Both tables are linear, so a byte's entry is that of its low nibble XOR that of its high one;
  // the fold goes in once, with the leaving byte's low nibble.
  for (int n = 0; n < 16; ++n) {
    const u32 entries[4] = {Crc32Table[n], Crc32Table[n << 4], outtable[n], windowtable[n << 4]};
    for (int j = 0; j < 4; ++j) {
      for (int t = 0; t < 4; ++t)
        nibbletables[4 * j + t][n] = static_cast<u8>(entries[t] >> (8 * j));
    }
  }
}

size_t WindowBatch::PreferredCapacity() const {
  return vector ? kVectorBatchWindows : kBatchWindows;
}

bool WindowBatch::Allocate(size_t windows) {
  checksums.reset(new (std::nothrow) u32[windows]);
  hits.reset(new (std::nothrow) u64[(windows + kWordWindows - 1) / kWordWindows]);
  if (!checksums || !hits) return false;
  if (vector) {
    // Five bytes for each window of the lanes, and room to align them.
    columnstore.reset(new (std::nothrow) u8[5 * windows + 32]);
    stepmarks.reset(new (std::nothrow) u32[windows / kVectorLanes + 1]);
    markedslots.reset(new (std::nothrow) u32[windows + 8]);
    if (!columnstore || !stepmarks || !markedslots) return false;
    const size_t offset = (32 - reinterpret_cast<uintptr_t>(columnstore.get()) % 32) % 32;
    columns = columnstore.get() + offset;
  }
  capacity = windows;
  return true;
}

size_t WindowBatch::NextHit(size_t index) const {
  while (index < count) {
    const u64 word = hits[index / kWordWindows] << (index % kWordWindows);
    if (word != 0) return std::min(count, index + static_cast<size_t>(CountLeadingZeros(word)));
    index = (index / kWordWindows + 1) * kWordWindows;
  }
  return count;
}

// Each lane starts from the checksum of its first window, carried over from the lane before.
void WindowBatch::Make(const CrcFilter& filter, const u8* out, u32 checksum, size_t firstindex,
                       size_t windows) {
  KORVANE_ASSERT(windows <= capacity);
  first = firstindex;
  count = windows;
  madefilter = filter;
  interleaved = 0;
  if (vector && windows / kVectorLanes >= kShortestLane) {
    MakeVectorLanes(filter, out, checksum, windows / kVectorLanes);
    FindVectorHits(filter);
    return;
  }
  u32 sums[kLanes];
  sums[0] = checksum;
  if (windows < kLanes * kShortestLane) {
    RollLanes<1>(out, 0, sums, windows);
    FindHits(filter);
    return;
  }
  const size_t length = windows / kLanes;
  // Full batches share one lane length; the last batch before the buffer moves has its own.
  const int slot = length == capacity / kLanes ? 0 : 1;
  if (lanelength[slot] != length) {
    ZeroByteImages(length, laneshift[slot]);
    lanelength[slot] = length;
  }
  for (int k = 1; k < kLanes; ++k) {
    sums[k] = ShiftWindow(sums[k - 1], out + (k - 1) * length, length, laneshift[slot]);
  }
  RollLanes<kLanes>(out, 0, sums, length);
  const size_t rest = windows - kLanes * length;
  if (rest != 0) RollLanes<1>(out, kLanes * length, &sums[kLanes - 1], rest);
  FindHits(filter);
}

// Rolls LaneCount lanes of length windows each from batch index from, lane k from from + k *
// length: sums holds the checksum of the window before each lane's first (and its last afterwards).
template <int LaneCount>
void WindowBatch::RollLanes(const u8* out, size_t from, u32* sums, size_t length) {
  const u8* leaving = out + from;
  const u8* entering = leaving + static_cast<size_t>(blocksize);
  u32* stored = checksums.get() + from;
  const u8* const end = leaving + length;
  const u32* const table = outtable;
  // One pointer each for the bytes leaving, the bytes entering and the checksums, shared by the
  // lanes, so that the lanes' checksums and offsets stay in machine registers.
  const size_t offset[4] = {0, length, 2 * length, 3 * length};
  u32 s[LaneCount];
  for (int k = 0; k < LaneCount; ++k) s[k] = sums[k];
  for (; leaving != end; ++leaving, ++entering, ++stored) {
#pragma GCC unroll 4
    for (int k = 0; k < LaneCount; ++k) {
      s[k] =
          (s[k] >> 8) ^ Crc32Table[(s[k] ^ entering[offset[k]]) & 0xFF] ^ table[leaving[offset[k]]];
      stored[offset[k]] = s[k];
    }
  }
  for (int k = 0; k < LaneCount; ++k) sums[k] = s[k];
}

// Marks the windows whose CRC the filter lets through: the small set of bits, which stays in the
// first-level cache, is tested at every window, the large one only where the small one lets the
// CRC through, and neither with a branch on the outcome. The large set's words for the windows
// the small set lets through are asked for first, so that the misses of the cache overlap instead
// of waiting on each other.
void WindowBatch::FindHits(const CrcFilter& filter) {
  const size_t words = (count + kWordWindows - 1) / kWordWindows;
  for (size_t w = 0; w < words; ++w) {
    hits[w] = CoarseWord(filter, checksums.get() + w * kWordWindows,
                         std::min(kWordWindows, count - w * kWordWindows), vector);
  }
  auto foreachmark = [&](u64 marks, size_t w, auto visit) {
    for (u64 left = marks; left != 0;) {
      const int j = CountLeadingZeros(left);
      const u64 bit = (u64(1) << 63) >> j;
      left ^= bit;
      visit(checksums[w * kWordWindows + static_cast<size_t>(j)], bit);
    }
  };
  for (size_t w = 0; w < words; ++w) {
    foreachmark(hits[w], w, [&](u32 sum, u64) { filter.PrefetchFine(sum); });
  }
  for (size_t w = 0; w < words; ++w) {
    u64 kept = hits[w];
    foreachmark(kept, w, [&](u32 sum, u64 bit) {
      if (filter.FineBit(sum) == 0) kept ^= bit;
    });
    hits[w] = kept;
  }
}

const u32* WindowBatch::WindowShift() {
  if (!haswindowshift) {
    ZeroByteImages(blocksize, windowshift);
    haswindowshift = true;
  }
  return windowshift;
}

// What the bytes leaving and entering do is carried over the rest of the window.
u32 WindowBatch::ShiftWindow(u32 sum, const u8* out, size_t length, const u32 shift[32]) {
  const u32 leaving = UpdateCrc32(0, length, out);
  const u32 entering = UpdateCrc32(0, length, out + static_cast<size_t>(blocksize));
  return ApplyImages(shift, sum ^ windowmask) ^ entering ^ ApplyImages(WindowShift(), leaving) ^
         windowmask;
}

// Each lane starts from the checksum of its first window, carried over from the lane before by
// the map over a lane's zero bytes, taken a register byte at a time, with what the lane's bytes
// add: for long lanes their CRCs, as ShiftWindow takes them; for short ones, whose CRCs cost more
// than a roll, a first roll of every lane from the zero register.
void WindowBatch::MakeVectorLanes(const CrcFilter& filter, const u8* out, u32 checksum,
                                  size_t length) {
#ifdef KORVANE_X86_64_KERNELS
  const int slot = length == PreferredCapacity() / kVectorLanes ? 0 : 1;
  if (maplength[slot] != length) {
    u32 images[32];
    ZeroByteImages(length, images);
    MakeByteMap(images, lanemap[slot]);
    maplength[slot] = length;
  }
  const size_t block = static_cast<size_t>(blocksize);
  u32 added[kVectorLanes];
  if (length >= kAddedByCrcLane) {
    if (!haswindowmap) {
      MakeByteMap(WindowShift(), windowmap);
      haswindowmap = true;
    }
    // Where the block is a whole number of lanes, the bytes entering a lane are those leaving
    // a later one.
    const size_t later = block % length == 0 ? block / length : kVectorLanes;
    u32 leaving[kVectorLanes];
    for (size_t l = 0; l + 1 < kVectorLanes; ++l) {
      leaving[l] = UpdateCrc32(0, length, out + l * length);
    }
    for (size_t l = 0; l + 1 < kVectorLanes; ++l) {
      const u32 entering = l + later + 1 < kVectorLanes
                               ? leaving[l + later]
                               : UpdateCrc32(0, length, out + l * length + block);
      added[l] = entering ^ ApplyByteMap(windowmap, leaving[l]);
    }
    AddLanes32Avx2(out, block, length, nibbletables, nullptr, columns);
  } else {
    std::fill(added, added + kVectorLanes, windowmask);
    AddLanes32Avx2(out, block, length, nibbletables, added, columns);
    for (u32& a : added) a ^= windowmask;
  }
  u32 sums[kVectorLanes];
  u32 r = checksum ^ windowmask;
  sums[0] = checksum;
  for (size_t l = 1; l < kVectorLanes; ++l) {
    r = ApplyByteMap(lanemap[slot], r) ^ added[l - 1];
    sums[l] = r ^ windowmask;
  }
  RollLanes32Avx2(nibbletables, length, columns, filter, sums, checksums.get(), stepmarks.get(),
                  out + kVectorLanes * length, block);
  interleaved = kVectorLanes * length;
  vectorlane = length;
  const size_t rest = count - interleaved;
  if (rest != 0) RollLanes<1>(out, interleaved, &sums[kVectorLanes - 1], rest);
#else
  (void)filter;
  (void)out;
  (void)checksum;
  (void)length;
#endif
}

// FindHits for vector lanes, from their marks step by step: the checksums marked are gathered
// first, so that the walk over them takes no branch on the marks, and the hits, rare, are set one
// by one.
void WindowBatch::FindVectorHits(const CrcFilter& filter) {
  std::fill(hits.get(), hits.get() + (count + kWordWindows - 1) / kWordWindows, 0);
  auto mark = [&](size_t index) {
    hits[index / kWordWindows] |= (u64(1) << 63) >> (index % kWordWindows);
  };
#ifdef KORVANE_X86_64_KERNELS
  const size_t marked = MarkedSlotsAvx2(stepmarks.get(), vectorlane, markedslots.get());
  for (size_t m = 0; m < marked; ++m) {
    const size_t slot = markedslots[m];
    if (filter.FineBit(checksums[slot]) != 0) {
      mark(VectorPlaceLane(slot % kVectorLanes) * vectorlane + slot / kVectorLanes);
    }
  }
#endif
  for (size_t index = interleaved; index < count; ++index) {
    if (!filter.RulesOut(checksums[index])) mark(index);
  }
}
