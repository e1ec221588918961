// Shared by the x86-64 kernel files, each compiled for its own instruction set. Everything here
// has internal linkage, so no copy compiled for one instruction set can stand in for another's.
#ifndef KORVANE_REEDSOLOMONKERNELS_X86_H
#define KORVANE_REEDSOLOMONKERNELS_X86_H

// GCC 12's AVX-512 headers fill the unused source of unmasked operations with a self-initialised
// "undefined" register, which its uninitialised-use warnings then report.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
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

// Split-table kernels over a vector type V: every 4-bit part of a symbol selects its product
// with the factor from a 16-entry table by a byte shuffle, one table per part and output byte.
// V provides Width, Load, Store, Lanes (a 16-byte table in every lane), Set1, And, Xor, Xor3,
// ShiftRight4 (of 16-bit elements), Shuffle (per-lane byte table look-up) and the per-lane
// unpacks of 64-bit and 8-bit halves.
template <class V>
void SplitProcess16(uint16_t factor, size_t length, const void* in, void* out) {
  typedef typename V::Vector Vector;
  GfSplitTables16 tables;
  BuildSplitTables16(factor, tables);
  Vector low[4], high[4];
  for (int k = 0; k < 4; k++) {
    low[k] = V::Lanes(tables.low[k]);
    high[k] = V::Lanes(tables.high[k]);
  }
  const Vector mask = V::Set1(0x0F);
  const Vector deinterleave = V::Lanes(kDeinterleave);
  ForEachBlock<2 * V::Width>(length, in, out, [&](const unsigned char* s, unsigned char* t) {
    // Per lane: a holds the low bytes of its symbols then the high bytes; so does b.
    const Vector a = V::Shuffle(V::Load(s), deinterleave);
    const Vector b = V::Shuffle(V::Load(s + V::Width), deinterleave);
    const Vector lo = V::UnpackLo64(a, b);
    const Vector hi = V::UnpackHi64(a, b);
    const Vector n0 = V::And(lo, mask);
    const Vector n1 = V::And(V::ShiftRight4(lo), mask);
    const Vector n2 = V::And(hi, mask);
    const Vector n3 = V::And(V::ShiftRight4(hi), mask);
    const Vector productlo =
        V::Xor(V::Xor3(V::Shuffle(low[0], n0), V::Shuffle(low[1], n1), V::Shuffle(low[2], n2)),
               V::Shuffle(low[3], n3));
    const Vector producthi =
        V::Xor(V::Xor3(V::Shuffle(high[0], n0), V::Shuffle(high[1], n1), V::Shuffle(high[2], n2)),
               V::Shuffle(high[3], n3));
    // Interleaving the product bytes again gives the symbols of a, then those of b.
    V::Store(t, V::Xor(V::Load(t), V::UnpackLo8(productlo, producthi)));
    V::Store(t + V::Width, V::Xor(V::Load(t + V::Width), V::UnpackHi8(productlo, producthi)));
  });
}

template <class V>
void SplitProcess8(uint8_t factor, size_t length, const void* in, void* out) {
  typedef typename V::Vector Vector;
  GfSplitTables8 tables;
  BuildSplitTables8(factor, tables);
  const Vector low = V::Lanes(tables.low);
  const Vector high = V::Lanes(tables.high);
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
