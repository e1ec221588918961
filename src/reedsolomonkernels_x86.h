// Shared by the x86-64 kernel files, each compiled for its own instruction set. Everything here
// has internal linkage, so no copy compiled for one instruction set can stand in for another's.
#ifndef KORVANE_REEDSOLOMONKERNELS_X86_H
#define KORVANE_REEDSOLOMONKERNELS_X86_H

// GCC 12's AVX-512 headers fill the unused source of unmasked operations with a self-initialised
// "undefined" register, which its uninitialised-use warnings then report.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstring>

#include "reedsolomonkernels.h"

namespace {

// Runs step over every whole block of length bytes; the last part block goes through a
// zero-padded copy, so the vector code never reads or writes past the buffers.
template <size_t Block, class Step>
inline void ForEachBlock(size_t length, const void* in, void* out, Step step) {
  const unsigned char* source = static_cast<const unsigned char*>(in);
  unsigned char* target = static_cast<unsigned char*>(out);
  size_t offset = 0;
  for (; length - offset >= Block; offset += Block) step(source + offset, target + offset);
  const size_t rest = length - offset;
  if (rest == 0) return;
  unsigned char sourceblock[Block] = {};
  unsigned char targetblock[Block] = {};
  std::memcpy(sourceblock, source + offset, rest);
  std::memcpy(targetblock, target + offset, rest);
  step(sourceblock, targetblock);
  std::memcpy(target + offset, targetblock, rest);
}

// Within each 16-byte lane: the even bytes (low bytes of the symbols), then the odd bytes.
const uint8_t kDeinterleave[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};

inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// The split tables of a GF(2^16) factor, made with SSE2 instructions: low[k] and high[k] hold, at
// byte n < 16, the low and the high byte of factor x (n << 4k).
inline void SplitTables16(uint16_t factor, __m128i* low, __m128i* high) {
  uint16_t multiples[16];
  PowerMultiples16(factor, multiples);
  // Element n of bit<b> is all ones when n (0 .. 7) has bit b.
  const __m128i bit0 = _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1);
  const __m128i bit1 = _mm_setr_epi16(0, 0, -1, -1, 0, 0, -1, -1);
  const __m128i bit2 = _mm_setr_epi16(0, 0, 0, 0, -1, -1, -1, -1);
  const __m128i lowbyte = _mm_set1_epi16(0xFF);
  for (int k = 0; k < 4; k++) {
    const uint16_t* m = multiples + 4 * k;
    const __m128i first = _mm_xor_si128(  // n = 0 .. 7
        _mm_xor_si128(_mm_and_si128(bit0, _mm_set1_epi16(short(m[0]))),
                      _mm_and_si128(bit1, _mm_set1_epi16(short(m[1])))),
        _mm_and_si128(bit2, _mm_set1_epi16(short(m[2]))));
    const __m128i second = _mm_xor_si128(first, _mm_set1_epi16(short(m[3])));  // n = 8 .. 15
    low[k] = _mm_packus_epi16(_mm_and_si128(first, lowbyte), _mm_and_si128(second, lowbyte));
    high[k] = _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
  }
}

// Byte n of bit<b> is all ones when n has bit b.
const uint8_t kNibbleBits[4][16] = {
    {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255},
    {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255},
    {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255},
    {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}};

// The split tables of a GF(2^8) factor: byte n of low is factor x n, of high factor x (n << 4).
inline void SplitTables8(uint8_t factor, __m128i& low, __m128i& high) {
  uint8_t multiples[8];
  PowerMultiples8(factor, multiples);
  low = high = _mm_setzero_si128();
  for (int b = 0; b < 4; b++) {
    const __m128i bit = Load16(kNibbleBits[b]);
    low = _mm_xor_si128(low, _mm_and_si128(bit, _mm_set1_epi8(char(multiples[b]))));
    high = _mm_xor_si128(high, _mm_and_si128(bit, _mm_set1_epi8(char(multiples[4 + b]))));
  }
}

// The frame of the 16-bit kernels over a vector type V: per 16-byte lane, the low bytes of the
// symbols of two vectors are gathered in one vector and their high bytes in another; multiply
// turns those into the low and the high bytes of the products, which are interleaved again and
// added to the output. V provides Width, Load, Store, Lanes (a 16-byte table in every lane),
// Set1, And, Xor, Xor3, ShiftRight4 (of 16-bit elements), Shuffle (per-lane byte table look-up)
// and the per-lane unpacks of 64-bit and 8-bit halves.
template <class V, class Multiply>
void ProcessSymbols16(size_t length, const void* in, void* out, Multiply multiply) {
  typedef typename V::Vector Vector;
  const Vector deinterleave = V::Lanes(Load16(kDeinterleave));
  ForEachBlock<2 * V::Width>(length, in, out, [&](const unsigned char* s, unsigned char* t) {
    const Vector a = V::Shuffle(V::Load(s), deinterleave);
    const Vector b = V::Shuffle(V::Load(s + V::Width), deinterleave);
    Vector productlo, producthi;
    multiply(V::UnpackLo64(a, b), V::UnpackHi64(a, b), productlo, producthi);
    // Interleaving the product bytes again gives the symbols of a, then those of b.
    V::Store(t, V::Xor(V::Load(t), V::UnpackLo8(productlo, producthi)));
    V::Store(t + V::Width, V::Xor(V::Load(t + V::Width), V::UnpackHi8(productlo, producthi)));
  });
}

// Split tables: every 4-bit part of a symbol selects its product with the factor from a 16-entry
// table by a byte shuffle, one table per part and output byte.
template <class V>
void SplitProcess16(uint16_t factor, size_t length, const void* in, void* out) {
  typedef typename V::Vector Vector;
  __m128i lowtables[4], hightables[4];
  SplitTables16(factor, lowtables, hightables);
  Vector low[4], high[4];
  for (int k = 0; k < 4; k++) {
    low[k] = V::Lanes(lowtables[k]);
    high[k] = V::Lanes(hightables[k]);
  }
  const Vector mask = V::Set1(0x0F);
  ProcessSymbols16<V>(
      length, in, out, [&](Vector lo, Vector hi, Vector& productlo, Vector& producthi) {
        const Vector n0 = V::And(lo, mask);
        const Vector n1 = V::And(V::ShiftRight4(lo), mask);
        const Vector n2 = V::And(hi, mask);
        const Vector n3 = V::And(V::ShiftRight4(hi), mask);
        productlo =
            V::Xor(V::Xor3(V::Shuffle(low[0], n0), V::Shuffle(low[1], n1), V::Shuffle(low[2], n2)),
                   V::Shuffle(low[3], n3));
        producthi = V::Xor(
            V::Xor3(V::Shuffle(high[0], n0), V::Shuffle(high[1], n1), V::Shuffle(high[2], n2)),
            V::Shuffle(high[3], n3));
      });
}

// Split tables for bytes: the low and the high 4 bits each select a product.
template <class V>
void SplitProcess8(uint8_t factor, size_t length, const void* in, void* out) {
  typedef typename V::Vector Vector;
  __m128i lowtable, hightable;
  SplitTables8(factor, lowtable, hightable);
  const Vector low = V::Lanes(lowtable);
  const Vector high = V::Lanes(hightable);
  const Vector mask = V::Set1(0x0F);
  ForEachBlock<V::Width>(length, in, out, [&](const unsigned char* s, unsigned char* t) {
    const Vector x = V::Load(s);
    const Vector product =
        V::Xor(V::Shuffle(low, V::And(x, mask)), V::Shuffle(high, V::And(V::ShiftRight4(x), mask)));
    V::Store(t, V::Xor(V::Load(t), product));
  });
}

}  // namespace

#endif
