// 64-byte vectors (AVX-512 F and BW) for the x86-64 kernel frames, shared by the files compiled
// for AVX-512.
#ifndef KORVANE_REEDSOLOMONKERNELS_AVX512_H
#define KORVANE_REEDSOLOMONKERNELS_AVX512_H

#include "reedsolomonkernels_x86.h"

namespace {

// Wraps the 64-byte vector operations behind the same names as the narrower sets, so one frame
// template serves each width; the GFNI kernels also call them directly. Loads and stores accept
// any alignment, while shuffles and unpacks work inside each of the four 128-bit lanes.
struct Avx512 {
  typedef __m512i Vector;
  static constexpr size_t Width = 64;
  static Vector Load(const void* p) { return _mm512_loadu_si512(p); }
  static void Store(void* p, Vector v) { _mm512_storeu_si512(p, v); }
  // Shuffle looks up only within its own lane, so a 16-byte table has to be repeated in all four.
  static Vector Lanes(__m128i table) { return _mm512_broadcast_i32x4(table); }
  static Vector Set1(uint8_t value) { return _mm512_set1_epi8(char(value)); }
  static Vector And(Vector a, Vector b) { return _mm512_and_si512(a, b); }
  static Vector Xor(Vector a, Vector b) { return _mm512_xor_si512(a, b); }
  static Vector Xor3(Vector a, Vector b, Vector c) {
    // 0x96 is the truth table of a three-way XOR: bits 1, 2, 4 and 7 are set, the indexes with an
    // odd number of ones.
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
  }
  static Vector ShiftRight4(Vector v) { return _mm512_srli_epi16(v, 4); }
  static Vector Shuffle(Vector table, Vector index) { return _mm512_shuffle_epi8(table, index); }
  static Vector UnpackLo64(Vector a, Vector b) { return _mm512_unpacklo_epi64(a, b); }
  static Vector UnpackHi64(Vector a, Vector b) { return _mm512_unpackhi_epi64(a, b); }
  static Vector UnpackLo8(Vector a, Vector b) { return _mm512_unpacklo_epi8(a, b); }
  static Vector UnpackHi8(Vector a, Vector b) { return _mm512_unpackhi_epi8(a, b); }
};

}  // namespace

#endif
