// The split-table kernels on 16-byte vectors (SSSE3).
#include "reedsolomonkernels_x86.h"

namespace {

// With a single 16-byte lane, LoadSplit keeps the 16 symbols of a 32-byte step in memory order,
// low bytes in one vector and high bytes in the other.
struct Ssse3 {
  typedef __m128i Vector;
  static constexpr size_t Width = 16;
  static Vector Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  static void Store(void* p, Vector v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  static Vector Lanes(__m128i table) { return table; }
  static Vector Set1(uint8_t value) { return _mm_set1_epi8(char(value)); }
  static Vector And(Vector a, Vector b) { return _mm_and_si128(a, b); }
  static Vector Xor(Vector a, Vector b) { return _mm_xor_si128(a, b); }
  static Vector Xor3(Vector a, Vector b, Vector c) { return Xor(Xor(a, b), c); }
  static Vector ShiftRight4(Vector v) { return _mm_srli_epi16(v, 4); }
  // An index byte with its top bit set yields zero instead of a table entry, so the 4-bit parts
  // are masked before the look-up.
  static Vector Shuffle(Vector table, Vector index) { return _mm_shuffle_epi8(table, index); }
  static Vector UnpackLo64(Vector a, Vector b) { return _mm_unpacklo_epi64(a, b); }
  static Vector UnpackHi64(Vector a, Vector b) { return _mm_unpackhi_epi64(a, b); }
  static Vector UnpackLo8(Vector a, Vector b) { return _mm_unpacklo_epi8(a, b); }
  static Vector UnpackHi8(Vector a, Vector b) { return _mm_unpackhi_epi8(a, b); }
};

}  // namespace

void Ssse3Process16(const uint16_t*, uint16_t factor, size_t length, const void* in, void* out) {
  // The product table goes unread; the split tables are computed from the factor on each call. No
  // register clearing follows, as the vectors are only 16 bytes wide.
  FactorProcess16<Ssse3, SplitTables16>(factor, length, in, out);
}

void Ssse3Process16Group(const uint16_t*, const uint16_t* factors, size_t count, size_t length,
                         const void* const* inputs, void* out) {
  // More than 64 inputs are taken in batches, each reading and writing the output once.
  GroupProcess16<Ssse3, SplitTables16>(factors, count, length, inputs, out);
}

void Ssse3Process16Groups(const uint16_t*, const uint16_t* const* factors, size_t count,
                          size_t outputs, size_t length, const void* const* inputs,
                          void* const* outs) {
  GroupsProcess16<Ssse3, SplitTables16>(factors, count, outputs, length, inputs, outs);
}

void Ssse3Prepare16(size_t length, void* buffer) {
  // Steps are 32 bytes here, so 100 bytes give three rearranged steps and 4 untouched bytes.
  PrepareSplit16<Ssse3>(length, buffer);
}

void Ssse3Process8(const uint8_t*, uint8_t factor, size_t length, const void* in, void* out) {
  // Any length works: 20 bytes run as one block of 16 and a zero-padded copy of the last 4.
  SplitProcess8<Ssse3>(factor, length, in, out);
}
