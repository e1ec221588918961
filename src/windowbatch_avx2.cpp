// WindowBatch's lanes rolled 32 side by side in AVX2 registers. A checksum is held as four byte
// planes, one register each, its byte j of lane l at byte l of plane j, so that moving the register
// down by a byte is taking the next plane. The table look-ups are split by linearity into one per
// nibble, each a byte shuffle of a 16-entry table per plane.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "windowbatch.h"

namespace {

// After Transpose, the register of step s is kStepRegister[s].
// The vectors columns keeps a step: the bytes entering, and four planes of what those leaving add.
const int kColumnVectors = 5;
const int kStepRegister[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// A 16 x 16 byte transpose in each 128-bit half of y: row l (byte s) becomes register
// kStepRegister[s] (byte l).
__attribute__((always_inline)) inline void Transpose(__m256i y[16]) {
  __m256i a[16];
#pragma GCC unroll 8
  for (int p = 0; p < 8; ++p) {
    a[p] = _mm256_unpacklo_epi8(y[2 * p], y[2 * p + 1]);
    a[p + 8] = _mm256_unpackhi_epi8(y[2 * p], y[2 * p + 1]);
  }
#pragma GCC unroll 8
  for (int p = 0; p < 8; ++p) {
    y[p] = _mm256_unpacklo_epi16(a[2 * p], a[2 * p + 1]);
    y[p + 8] = _mm256_unpackhi_epi16(a[2 * p], a[2 * p + 1]);
  }
#pragma GCC unroll 8
  for (int p = 0; p < 8; ++p) {
    a[p] = _mm256_unpacklo_epi32(y[2 * p], y[2 * p + 1]);
    a[p + 8] = _mm256_unpackhi_epi32(y[2 * p], y[2 * p + 1]);
  }
#pragma GCC unroll 8
  for (int p = 0; p < 8; ++p) {
    y[p] = _mm256_unpacklo_epi64(a[2 * p], a[2 * p + 1]);
    y[p + 8] = _mm256_unpackhi_epi64(a[2 * p], a[2 * p + 1]);
  }
}

// The steps bytes from step on of each lane, lane l from base + l * length, lanes 0 to 15 in the
// low halves and 16 to 31 in the high ones, transposed into one register per step. A part block
// goes through zero-padded copies, so nothing past the lanes is read.
__attribute__((always_inline)) inline void LoadSteps(const u8* base, size_t length, size_t step,
                                                     size_t steps, __m256i y[16]) {
  if (steps == 16) {
    // The lane pointers step by length, so that no lane's offset is held apart.
    const u8* low = base + step;
    const u8* high = low + 16 * length;
#pragma GCC unroll 16
    for (int l = 0; l < 16; ++l, low += length, high += length) {
      y[l] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high),
                                 reinterpret_cast<const __m128i*>(low));
    }
  } else {
    alignas(32) u8 rows[32][16] = {};
    for (int l = 0; l < 32; ++l) std::memcpy(rows[l], base + l * length + step, steps);
    for (int l = 0; l < 16; ++l) {
      y[l] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(rows[l + 16]),
                                 reinterpret_cast<const __m128i*>(rows[l]));
    }
  }
  Transpose(y);
}

inline __m256i Xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

// The four planes' 32 checksums as words, in the order of VectorLanePlace.
inline void StorePlanes(const __m256i p[4], u32* sums) {
  const __m256i u0 = _mm256_unpacklo_epi8(p[0], p[1]);
  const __m256i u1 = _mm256_unpackhi_epi8(p[0], p[1]);
  const __m256i v0 = _mm256_unpacklo_epi8(p[2], p[3]);
  const __m256i v1 = _mm256_unpackhi_epi8(p[2], p[3]);
  __m256i* out = reinterpret_cast<__m256i*>(sums);
  _mm256_storeu_si256(out, _mm256_unpacklo_epi16(u0, v0));      // lanes 0-3 and 16-19
  _mm256_storeu_si256(out + 1, _mm256_unpackhi_epi16(u0, v0));  // 4-7 and 20-23
  _mm256_storeu_si256(out + 2, _mm256_unpacklo_epi16(u1, v1));  // 8-11 and 24-27
  _mm256_storeu_si256(out + 3, _mm256_unpackhi_epi16(u1, v1));  // 12-15 and 28-31
}

// The four planes of what the bytes leaving the 32 windows add to a roll: byte j by the tables
// 4 j + 2 and 4 j + 3 of the low and high nibbles. p[0] ^ entering and table t give the nibble
// table t looks up.
__attribute__((always_inline)) inline void LookUpByte(const __m256i table[16], __m256i byte, int t,
                                                      __m256i planes[4]) {
  const __m256i low = _mm256_set1_epi8(0x0F);
  const __m256i nibbles[2] = {_mm256_and_si256(byte, low),
                              _mm256_and_si256(_mm256_srli_epi16(byte, 4), low)};
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    planes[j] = Xor(_mm256_shuffle_epi8(table[4 * j + t], nibbles[0]),
                    _mm256_shuffle_epi8(table[4 * j + t + 1], nibbles[1]));
  }
}

// One roll of the four planes p by the bytes entering the 32 windows and what those leaving add.
__attribute__((always_inline)) inline void RollPlanes(const __m256i table[16],
                                                      const __m256i added[4], __m256i entering,
                                                      __m256i p[4]) {
  __m256i next[4];
  LookUpByte(table, Xor(p[0], entering), 0, next);
  p[0] = Xor(Xor(p[1], next[0]), added[0]);
  p[1] = Xor(Xor(p[2], next[1]), added[1]);
  p[2] = Xor(Xor(p[3], next[2]), added[2]);
  p[3] = Xor(next[3], added[3]);
}

// The planes of 32 checksums, and the checksums back from them.
inline void LoadPlanes(const u32 lanesums[32], __m256i p[4]) {
  alignas(32) u8 bytes[4][32];
  for (int l = 0; l < 32; ++l) {
    for (int j = 0; j < 4; ++j) bytes[j][l] = static_cast<u8>(lanesums[l] >> (8 * j));
  }
  for (int j = 0; j < 4; ++j) p[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[j]));
}

inline void UnloadPlanes(const __m256i p[4], u32 lanesums[32]) {
  alignas(32) u8 bytes[4][32];
  for (int j = 0; j < 4; ++j) _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[j]), p[j]);
  for (int l = 0; l < 32; ++l) {
    lanesums[l] =
        u32(bytes[0][l]) | u32(bytes[1][l]) << 8 | u32(bytes[2][l]) << 16 | u32(bytes[3][l]) << 24;
  }
}

inline void LoadTables(const u8 tables[16][16], __m256i table[16]) {
  for (int i = 0; i < 16; ++i) {
    table[i] =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tables[i])));
  }
}

// The small set's word index and bit, as CrcFilter::CoarseBit takes them. Where the index is the
// CRC's top bits, no mask is needed.
struct CoarseSet {
  explicit CoarseSet(const CrcFilter& filter)
      : bits(filter.CoarseBits()),
        shift(static_cast<u32>(filter.CoarseWordShift())),
        mask(filter.CoarseWordMask()) {}
  bool TopBits() const { return (~u32(0) >> shift) <= mask; }

  const u64* bits;
  u32 shift;
  u32 mask;
};

// CrcFilter::CoarseBit of sum, taken by bt into the carry and by adc into the low bit of marks,
// which moves up: the filter's word is neither shifted nor masked.
template <bool TopBits>
inline void TakeCoarseBit(const CoarseSet& set, u32 sum, u64& marks) {
  const u32 index = TopBits ? sum >> set.shift : (sum >> set.shift) & set.mask;
  const u64 word = set.bits[index];
  __asm__("bt %2, %1\n\tadc %0, %0" : "+r"(marks) : "r"(word), "r"(u64(sum)) : "cc");
}

// The leaving bytes' part of a column: the four planes of what they add.
__attribute__((always_inline)) inline void KeepLeaving(const __m256i table[16], __m256i leaving,
                                                       __m256i* kept) {
  __m256i added[4];
  LookUpByte(table, leaving, 2, added);
  for (int j = 0; j < 4; ++j) _mm256_store_si256(kept + 1 + j, added[j]);
}

// The entering bytes' part of a column and, where Roll, the roll by the whole column.
template <bool Roll>
__attribute__((always_inline)) inline void KeepEntering(const __m256i table[16], __m256i entering,
                                                        __m256i* kept, __m256i p[4]) {
  _mm256_store_si256(kept, entering);
  if constexpr (Roll) {
    const __m256i added[4] = {_mm256_load_si256(kept + 1), _mm256_load_si256(kept + 2),
                              _mm256_load_si256(kept + 3), _mm256_load_si256(kept + 4)};
    RollPlanes(table, added, entering, p);
  }
}

// Calls take(s) for each of the steps: a whole group of 16 unrolled, so that the rows it indexes
// stay in registers.
template <typename Take>
__attribute__((always_inline)) inline void ForEachStep(size_t steps, Take take) {
  if (steps == 16) {
#pragma GCC unroll 16
    for (int s = 0; s < 16; ++s) take(s);
  } else {
    for (size_t s = 0; s < steps; ++s) take(s);
  }
}

// Keeps the lanes' bytes in columns and, where Roll, rolls the planes p by them (else p may be
// null). The leaving bytes and the entering ones are transposed in turn, so that each transpose's
// rows stay in registers; the roll takes back what the leaving ones add from the columns.
template <bool Roll>
void TakeLanes(const u8* out, size_t blocksize, size_t length, const __m256i table[16],
               __m256i p[4], u8* columns) {
  __m256i* const column = reinterpret_cast<__m256i*>(columns);
  for (size_t step = 0; step < length; step += 16) {
    const size_t steps = std::min<size_t>(16, length - step);
    __m256i* const kept = column + kColumnVectors * step;
    __m256i y[16];
    LoadSteps(out, length, step, steps, y);
    ForEachStep(steps, [&](size_t s) {
      KeepLeaving(table, y[kStepRegister[s]], kept + kColumnVectors * s);
    });
    LoadSteps(out + blocksize, length, step, steps, y);
    ForEachStep(steps, [&](size_t s) {
      KeepEntering<Roll>(table, y[kStepRegister[s]], kept + kColumnVectors * s, p);
    });
  }
}

// The small set is tested in one chain of 32 carries a step, lane 0's bit highest, so that no
// combining is needed; the steps' chains are apart and overlap, while the vector units go on with
// the next step.
template <bool TopBits>
void RollAndMark(const __m256i table[16], size_t length, const u8* columns, const CoarseSet& set,
                 __m256i p[4], u32* sums, u32* marks, uintptr_t ahead, size_t blocksize) {
  const __m256i* const column = reinterpret_cast<const __m256i*>(columns);
  // Each step's marks are taken from its checksums a step later, once they are out of the store
  // buffer.
  auto takemarks = [&](size_t step) {
    const u32* const stepsums = sums + step * 32;
    u64 q = 0;
#pragma GCC unroll 32
    for (int l = 0; l < 32; ++l) TakeCoarseBit<TopBits>(set, stepsums[l], q);
    marks[step] = static_cast<u32>(q);
  };
  for (size_t step = 0; step < length; ++step) {
    const __m256i* const kept = column + kColumnVectors * step;
    const __m256i added[4] = {_mm256_load_si256(kept + 1), _mm256_load_si256(kept + 2),
                              _mm256_load_si256(kept + 3), _mm256_load_si256(kept + 4)};
    RollPlanes(table, added, _mm256_load_si256(kept), p);
    StorePlanes(p, sums + step * 32);
    // The two runs' lines in turn.
    const uintptr_t line = ahead + (step & 1) * blocksize + 32 * (step & ~size_t(1));
    _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
    if (step != 0) takemarks(step - 1);
  }
  if (length != 0) takemarks(length - 1);
}

// The places of the set bits of a byte, the highest bit's first, a byte each.
struct PlaceTable {
  PlaceTable() {
    for (int b = 0; b < 256; ++b) {
      u64 packed = 0;
      int n = 0;
      for (int k = 0; k < 8; ++k) {
        if ((b >> (7 - k)) & 1) packed |= u64(k) << (8 * n++);
      }
      places[b] = packed;
    }
  }
  u64 places[256];
};

const PlaceTable kPlaceTable;

}  // namespace

void AddLanes32Avx2(const u8* out, size_t blocksize, size_t length, const u8 tables[16][16],
                    u32 lanesums[32], u8* columns) {
  __m256i table[16];
  LoadTables(tables, table);
  if (lanesums == nullptr) {
    TakeLanes<false>(out, blocksize, length, table, nullptr, columns);
  } else {
    __m256i p[4];
    LoadPlanes(lanesums, p);
    TakeLanes<true>(out, blocksize, length, table, p, columns);
    UnloadPlanes(p, lanesums);
  }
  _mm256_zeroupper();
}

void RollLanes32Avx2(const u8 tables[16][16], size_t length, const u8* columns,
                     const CrcFilter& filter, u32 lanesums[32], u32* sums, u32* marks,
                     const u8* ahead, size_t blocksize) {
  __m256i table[16];
  LoadTables(tables, table);
  __m256i p[4];
  LoadPlanes(lanesums, p);
  const CoarseSet set(filter);
  const uintptr_t next = reinterpret_cast<uintptr_t>(ahead);
  if (set.TopBits()) {
    RollAndMark<true>(table, length, columns, set, p, sums, marks, next, blocksize);
  } else {
    RollAndMark<false>(table, length, columns, set, p, sums, marks, next, blocksize);
  }
  UnloadPlanes(p, lanesums);
  _mm256_zeroupper();
}

// Four quarters side by side.
u64 CoarseWordX86(const CrcFilter& filter, const u32* sums) {
  const CoarseSet set(filter);
  u64 q0 = 0, q1 = 0, q2 = 0, q3 = 0;
  for (size_t b = 0; b < 16; ++b) {
    TakeCoarseBit<false>(set, sums[b], q0);
    TakeCoarseBit<false>(set, sums[16 + b], q1);
    TakeCoarseBit<false>(set, sums[32 + b], q2);
    TakeCoarseBit<false>(set, sums[48 + b], q3);
  }
  return (q0 << 48) | (q1 << 32) | (q2 << 16) | q3;
}

// Each byte of marks writes the slots of its set bits as eight words, of which as many are kept
// as bits are set: no branch on the marks but one for each group of steps, which skips the groups
// with no mark.
size_t MarkedSlotsAvx2(const u32* marks, size_t steps, u32* slots) {
  const size_t kGroup = 8;
  u32* out = slots;
  const __m256i eight = _mm256_set1_epi32(8);
  for (size_t group = 0; group < steps; group += kGroup) {
    const size_t end = std::min(steps, group + kGroup);
    u32 any = 0;
    for (size_t step = group; step < end; ++step) any |= marks[step];
    if (any == 0) continue;
    __m256i base = _mm256_set1_epi32(static_cast<int>(group * 32));
    for (size_t step = group; step < end; ++step) {
      const u32 word = marks[step];
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        const u32 byte = (word >> (24 - 8 * j)) & 0xFF;
        const __m256i places = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPlaceTable.places[byte])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi32(places, base));
        out += __builtin_popcount(byte);
        base = _mm256_add_epi32(base, eight);
      }
    }
  }
  _mm256_zeroupper();
  return static_cast<size_t>(out - slots);
}
