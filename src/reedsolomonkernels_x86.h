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

#include <algorithm>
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
// byte n < 16, the low and the high byte of factor x (n << 4k). Every 4-bit part of a symbol
// selects its product with the factor from them by a byte shuffle, one table per part and
// output byte.
struct SplitTables16 {
  SplitTables16() = default;
  explicit SplitTables16(uint16_t factor) {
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

  // The 4-bit parts of symbols whose low bytes are lo and high bytes hi: what MultiplyAdd takes,
  // made once for every factor that multiplies the same symbols.
  template <class V>
  struct Parts {
    typename V::Vector n0, n1, n2, n3;
  };
  template <class V>
  static Parts<V> Split(typename V::Vector lo, typename V::Vector hi) {
    const typename V::Vector mask = V::Set1(0x0F);
    return {V::And(lo, mask), V::And(V::ShiftRight4(lo), mask), V::And(hi, mask),
            V::And(V::ShiftRight4(hi), mask)};
  }

  // productlo ^= the low bytes of factor x the symbols split into parts, producthi ^= their high
  // bytes.
  template <class V>
  void MultiplyAdd(const Parts<V>& parts, typename V::Vector& productlo,
                   typename V::Vector& producthi) const {
    typedef typename V::Vector Vector;
    auto sum = [&](const __m128i* t, Vector acc) {
      acc = V::Xor3(acc, V::Shuffle(V::Lanes(t[0]), parts.n0),
                    V::Shuffle(V::Lanes(t[1]), parts.n1));
      return V::Xor3(acc, V::Shuffle(V::Lanes(t[2]), parts.n2),
                     V::Shuffle(V::Lanes(t[3]), parts.n3));
    };
    productlo = sum(low, productlo);
    producthi = sum(high, producthi);
  }

  __m128i low[4], high[4];
};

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

// The frames of the 16-bit kernels over a vector type V: per 16-byte lane, the low bytes of the
// symbols of two vectors are gathered in one vector and their high bytes in another; a Factor
// (made from the 16-bit factor, default-constructible) turns the symbols into Parts<V> by Split<V>
// and adds the low and the high bytes of their products to two accumulators in MultiplyAdd<V>,
// which are interleaved again and added to the output. V provides Width, Load, Store, Lanes (a
// 16-byte table in every lane), Set1, And, Xor, Xor3, ShiftRight4 (of 16-bit elements), Shuffle
// (per-lane byte table look-up) and the per-lane unpacks of 64-bit and 8-bit halves.

// The low and the high bytes of the 2 x V::Width / 2 symbols at p, each gathered in one vector.
template <class V>
inline void LoadSplit(const unsigned char* p, typename V::Vector deinterleave,
                      typename V::Vector& lo, typename V::Vector& hi) {
  const typename V::Vector a = V::Shuffle(V::Load(p), deinterleave);
  const typename V::Vector b = V::Shuffle(V::Load(p + V::Width), deinterleave);
  lo = V::UnpackLo64(a, b);
  hi = V::UnpackHi64(a, b);
}

// p ^= the products, interleaved again into symbols: those of the first vector, then the second.
template <class V>
inline void AddSplit(unsigned char* p, typename V::Vector productlo,
                     typename V::Vector producthi) {
  V::Store(p, V::Xor(V::Load(p), V::UnpackLo8(productlo, producthi)));
  V::Store(p + V::Width, V::Xor(V::Load(p + V::Width), V::UnpackHi8(productlo, producthi)));
}

template <class V>
inline typename V::Vector Deinterleave() {
  return V::Lanes(Load16(kDeinterleave));
}

// out ^= factor x in.
template <class V, class Factor>
void FactorProcess16(uint16_t factor, size_t length, const void* in, void* out) {
  typedef typename V::Vector Vector;
  const Factor multiplier(factor);
  const Vector deinterleave = Deinterleave<V>();
  ForEachBlock<2 * V::Width>(length, in, out, [&](const unsigned char* s, unsigned char* t) {
    Vector lo, hi, productlo = V::Set1(0), producthi = V::Set1(0);
    LoadSplit<V>(s, deinterleave, lo, hi);
    multiplier.template MultiplyAdd<V>(Factor::template Split<V>(lo, hi), productlo, producthi);
    AddSplit<V>(t, productlo, producthi);
  });
}

// The layout of the group kernels' inputs: every whole step of 2 x V::Width bytes holds the low
// bytes of its symbols, then their high bytes, as LoadSplit gathers them; the part step at the
// end stays as it is.
template <class V>
void PrepareSplit16(size_t length, void* buffer) {
  typedef typename V::Vector Vector;
  unsigned char* p = static_cast<unsigned char*>(buffer);
  const Vector deinterleave = Deinterleave<V>();
  for (size_t offset = 0; length - offset >= 2 * V::Width; offset += 2 * V::Width) {
    Vector lo, hi;
    LoadSplit<V>(p + offset, deinterleave, lo, hi);
    V::Store(p + offset, lo);
    V::Store(p + offset + V::Width, hi);
  }
}

// At most this many inputs have their factors at hand at once in a group kernel.
constexpr size_t kGroupFactors = 64;

// multipliers[k] = Factor(factors[k]) for k < count.
template <class Factor>
inline void MakeFactors(const uint16_t* factors, size_t count, Factor* multipliers) {
  for (size_t k = 0; k < count; k++) multipliers[k] = Factor(factors[k]);
}

// Transposes 8 x 8 16-bit elements: element i of rows[r] goes to element r of rows[i].
inline void Transpose16(__m128i* rows) {
  __m128i a[8], b[8];
#pragma GCC unroll 4
  for (int r = 0; r < 4; r++) {
    a[r] = _mm_unpacklo_epi16(rows[2 * r], rows[2 * r + 1]);
    a[4 + r] = _mm_unpackhi_epi16(rows[2 * r], rows[2 * r + 1]);
  }
#pragma GCC unroll 2
  for (int r = 0; r < 2; r++) {
#pragma GCC unroll 2
    for (int h = 0; h < 2; h++) {
      b[4 * h + 2 * r] = _mm_unpacklo_epi32(a[4 * h + 2 * r], a[4 * h + 2 * r + 1]);
      b[4 * h + 2 * r + 1] = _mm_unpackhi_epi32(a[4 * h + 2 * r], a[4 * h + 2 * r + 1]);
    }
  }
#pragma GCC unroll 2
  for (int h = 0; h < 2; h++) {
#pragma GCC unroll 2
    for (int c = 0; c < 2; c++) {
      rows[4 * h + 2 * c] = _mm_unpacklo_epi64(b[4 * h + c], b[4 * h + 2 + c]);
      rows[4 * h + 2 * c + 1] = _mm_unpackhi_epi64(b[4 * h + c], b[4 * h + 2 + c]);
    }
  }
}

// The same for split tables, made for eight factors at a time, one in each 16-bit element of
// an SSE2 register: the multiples of the powers of 2, the products of every 4-bit part as the
// sums of those, and then the products turned into one table of each factor.
inline void MakeFactors(const uint16_t* factors, size_t count, SplitTables16* multipliers) {
  const __m128i reduction = _mm_set1_epi16(short(kDoublingReduction16));
  const __m128i lowbyte = _mm_set1_epi16(0xFF);
  for (size_t first = 0; first < count; first += 8) {
    const size_t lanes = std::min<size_t>(8, count - first);
    uint16_t eight[8] = {};
    std::memcpy(eight, factors + first, 2 * lanes);
    __m128i power = _mm_loadu_si128(reinterpret_cast<const __m128i*>(eight));
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
      // products[n] = factor x (n << 4k): the sum of the multiples of the bits of n.
      __m128i multiples[4], products[16];
#pragma GCC unroll 4
      for (int b = 0; b < 4; b++) {
        multiples[b] = power;
        power = _mm_xor_si128(_mm_slli_epi16(power, 1),
                              _mm_and_si128(_mm_srai_epi16(power, 15), reduction));
      }
      products[0] = _mm_setzero_si128();
#pragma GCC unroll 15
      for (int n = 1; n < 16; n++)
        products[n] = _mm_xor_si128(products[n & (n - 1)], multiples[__builtin_ctz(n)]);
      Transpose16(products);
      Transpose16(products + 8);
      for (size_t i = 0; i < lanes; i++) {
        const __m128i part0 = products[i], part1 = products[8 + i];  // n = 0 .. 7, 8 .. 15
        multipliers[first + i].low[k] =
            _mm_packus_epi16(_mm_and_si128(part0, lowbyte), _mm_and_si128(part1, lowbyte));
        multipliers[first + i].high[k] =
            _mm_packus_epi16(_mm_srli_epi16(part0, 8), _mm_srli_epi16(part1, 8));
      }
    }
  }
}

// The low and the high bytes of the symbols of a step at p, in the layout of PrepareSplit16 when
// Prepared, else as they are.
template <class V, bool Prepared>
inline void LoadStep(const unsigned char* p, typename V::Vector deinterleave,
                     typename V::Vector& lo, typename V::Vector& hi) {
  if constexpr (Prepared) {
    lo = V::Load(p);
    hi = V::Load(p + V::Width);
  } else {
    LoadSplit<V>(p, deinterleave, lo, hi);
  }
}

// The products of 2 vectors at offset of every input, and of the 2 after them when Two, added to
// target; the inputs are in the layout of PrepareSplit16 when Prepared. The accumulators are
// named, not an array, so that they stay in registers.
template <class V, bool Two, bool Prepared, class Factor>
inline void GroupStep16(const Factor* multipliers, size_t count, const void* const* inputs,
                        size_t offset, typename V::Vector deinterleave, unsigned char* target) {
  typedef typename V::Vector Vector;
  constexpr size_t Step = 2 * V::Width;
  Vector productlo = V::Set1(0), producthi = V::Set1(0);
  Vector productlo2 = V::Set1(0), producthi2 = V::Set1(0);
  for (size_t k = 0; k < count; k++) {
    const unsigned char* source = static_cast<const unsigned char*>(inputs[k]) + offset;
    Vector lo, hi;
    LoadStep<V, Prepared>(source, deinterleave, lo, hi);
    multipliers[k].template MultiplyAdd<V>(Factor::template Split<V>(lo, hi), productlo,
                                           producthi);
    if constexpr (Two) {
      LoadStep<V, Prepared>(source + Step, deinterleave, lo, hi);
      multipliers[k].template MultiplyAdd<V>(Factor::template Split<V>(lo, hi), productlo2,
                                             producthi2);
    }
  }
  AddSplit<V>(target, productlo, producthi);
  if constexpr (Two) AddSplit<V>(target + Step, productlo2, producthi2);
}

// Zero-padded copies of the rest bytes at offset of count inputs, a part step of the group
// kernels.
template <size_t Step>
struct PaddedSources {
  PaddedSources(size_t count, const void* const* inputs, size_t offset, size_t rest) {
    std::memset(blocks, 0, count * Step);
    for (size_t k = 0; k < count; k++) {
      std::memcpy(blocks[k], static_cast<const unsigned char*>(inputs[k]) + offset, rest);
      sources[k] = blocks[k];
    }
  }

  unsigned char blocks[kGroupFactors][Step];
  const void* sources[kGroupFactors];
};

// out ^= factors[k] x inputs[k] for k < count, the inputs in the layout of PrepareSplit16: every
// 4 vectors of the output take in every input while their products stay in registers, so the
// output is read and written once; the part step at the end, which PrepareSplit16 left as it
// was, goes through zero-padded copies, so the vector code never reads or writes past the
// buffers.
template <class V, class Factor>
void GroupProcess16(const uint16_t* factors, size_t count, size_t length,
                    const void* const* inputs, void* out) {
  constexpr size_t Step = 2 * V::Width;
  for (; count > kGroupFactors;
       count -= kGroupFactors, inputs += kGroupFactors, factors += kGroupFactors)
    GroupProcess16<V, Factor>(factors, kGroupFactors, length, inputs, out);
  Factor multipliers[kGroupFactors];
  MakeFactors(factors, count, multipliers);
  const typename V::Vector deinterleave = Deinterleave<V>();
  unsigned char* target = static_cast<unsigned char*>(out);
  size_t offset = 0;
  for (; length - offset >= 2 * Step; offset += 2 * Step)
    GroupStep16<V, true, true>(multipliers, count, inputs, offset, deinterleave, target + offset);
  if (length - offset >= Step) {
    GroupStep16<V, false, true>(multipliers, count, inputs, offset, deinterleave,
                                target + offset);
    offset += Step;
  }
  const size_t rest = length - offset;
  if (rest == 0) return;
  const PaddedSources<Step> padded(count, inputs, offset, rest);
  unsigned char targetblock[Step] = {};
  std::memcpy(targetblock, target + offset, rest);
  GroupStep16<V, false, false>(multipliers, count, padded.sources, 0, deinterleave,
                               targetblock);
  std::memcpy(target + offset, targetblock, rest);
}

// At most this many outputs take in the inputs together in GroupsProcess16: their accumulators
// and the parts of one step of an input fill the registers.
constexpr size_t kGroupOutputs = 3;

// The products of one step at offset of every input added to the step at offset of each of the
// R outputs (at targets[r] + targetoffset), the parts of every input's symbols made once for all
// R; the inputs are in the layout of PrepareSplit16 when Prepared.
template <class V, size_t R, bool Prepared, class Factor>
inline void GroupsStep16(const Factor (*multipliers)[kGroupFactors], size_t count,
                         const void* const* inputs, size_t offset,
                         typename V::Vector deinterleave, unsigned char* const* targets,
                         size_t targetoffset) {
  typedef typename V::Vector Vector;
  Vector productlo[R], producthi[R];
#pragma GCC unroll 3
  for (size_t r = 0; r < R; r++) productlo[r] = producthi[r] = V::Set1(0);
  for (size_t k = 0; k < count; k++) {
    const unsigned char* source = static_cast<const unsigned char*>(inputs[k]) + offset;
    Vector lo, hi;
    LoadStep<V, Prepared>(source, deinterleave, lo, hi);
    const auto parts = Factor::template Split<V>(lo, hi);
#pragma GCC unroll 3
    for (size_t r = 0; r < R; r++)
      multipliers[r][k].template MultiplyAdd<V>(parts, productlo[r], producthi[r]);
  }
#pragma GCC unroll 3
  for (size_t r = 0; r < R; r++) AddSplit<V>(targets[r] + targetoffset, productlo[r], producthi[r]);
}

// GroupProcess16 for each of R outputs, outs[r] with factors[r], the inputs read once for all.
template <class V, size_t R, class Factor>
void GroupsBlock16(const uint16_t* const* factors, size_t count, size_t length,
                   const void* const* inputs, void* const* outs) {
  constexpr size_t Step = 2 * V::Width;
  Factor multipliers[R][kGroupFactors];
  unsigned char* targets[R];
  for (size_t r = 0; r < R; r++) {
    MakeFactors(factors[r], count, multipliers[r]);
    targets[r] = static_cast<unsigned char*>(outs[r]);
  }
  const typename V::Vector deinterleave = Deinterleave<V>();
  size_t offset = 0;
  for (; length - offset >= Step; offset += Step)
    GroupsStep16<V, R, true>(multipliers, count, inputs, offset, deinterleave, targets, offset);
  const size_t rest = length - offset;
  if (rest == 0) return;
  const PaddedSources<Step> padded(count, inputs, offset, rest);
  unsigned char targetblocks[R][Step] = {};
  unsigned char* blocks[R];
  for (size_t r = 0; r < R; r++) {
    std::memcpy(targetblocks[r], targets[r] + offset, rest);
    blocks[r] = targetblocks[r];
  }
  GroupsStep16<V, R, false>(multipliers, count, padded.sources, 0, deinterleave, blocks, 0);
  for (size_t r = 0; r < R; r++) std::memcpy(targets[r] + offset, targetblocks[r], rest);
}

// outs[r] ^= factors[r][k] x inputs[k] for k < count and r < outputs, the inputs as for
// GroupProcess16: kGroupOutputs outputs at a time (and batches of kGroupFactors inputs); four
// left go as two blocks of two, a block of two taking in the inputs faster than one of one, and a
// single output on its own.
template <class V, class Factor>
void GroupsProcess16(const uint16_t* const* factors, size_t count, size_t outputs,
                     size_t length, const void* const* inputs, void* const* outs) {
  for (size_t first = 0; first < count; first += kGroupFactors) {
    const size_t batch = std::min(kGroupFactors, count - first);
    size_t block;
    for (size_t r = 0; r < outputs; r += block) {
      const uint16_t* rows[kGroupOutputs];
      block = outputs - r == 4 ? 2 : std::min(kGroupOutputs, outputs - r);
      for (size_t j = 0; j < block; j++) rows[j] = factors[r + j] + first;
      static_assert(kGroupOutputs == 3, "a block of each size up to kGroupOutputs");
      if (block == 3)
        GroupsBlock16<V, 3, Factor>(rows, batch, length, inputs + first, outs + r);
      else if (block == 2)
        GroupsBlock16<V, 2, Factor>(rows, batch, length, inputs + first, outs + r);
      else
        GroupProcess16<V, Factor>(rows[0], batch, length, inputs + first, outs[r]);
    }
  }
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
