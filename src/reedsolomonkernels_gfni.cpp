// The kernels through the affine byte transform of GFNI on 64-byte vectors (with AVX-512 F and
// BW): multiplication by a constant is linear over GF(2), so each output byte is a bit matrix
// times the input bytes.
#include "reedsolomonkernels_avx512.h"

namespace {

inline __m512i Affine(__m512i x, __m512i matrix) {
  return _mm512_gf2p8affine_epi64_epi8(x, matrix, 0);
}

// Exchanges bit c of byte r with bit r of byte c.
inline uint64_t TransposeBits(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// The transform takes byte x to the byte whose bit i is the parity of x AND matrix byte 7 - i.
// Byte k of rows is what input bit k adds to the output byte, so the matrix is rows transposed,
// its bytes in reverse order.
inline uint64_t MatrixOf(uint64_t rows) { return __builtin_bswap64(TransposeBits(rows)); }

// The matrix in every 64-bit lane.
inline __m512i AffineMatrix(uint64_t rows) { return _mm512_set1_epi64(int64_t(MatrixOf(rows))); }

inline __m512i Broadcast(uint64_t matrix) { return _mm512_set1_epi64(int64_t(matrix)); }

// The four matrices of a GF(2^16) factor: each byte of the product is the sum of a matrix times
// the low byte and another times the high byte of the symbol.
struct Matrices16 {
  uint64_t lowtolow, lowtohigh, hightolow, hightohigh;
};

Matrices16 ComputeMatrices16(uint16_t factor) {
  uint16_t multiples[16];
  PowerMultiples16(factor, multiples);
  // Per half: the low bytes of 8 multiples, then their high bytes; the multiples of the low input
  // bits come first.
  const __m128i deinterleave = Load16(kDeinterleave);
  const __m128i fromlow = _mm_shuffle_epi8(Load16(multiples), deinterleave);
  const __m128i fromhigh = _mm_shuffle_epi8(Load16(multiples + 8), deinterleave);
  return {MatrixOf(uint64_t(_mm_cvtsi128_si64(fromlow))),
          MatrixOf(uint64_t(_mm_extract_epi64(fromlow, 1))),
          MatrixOf(uint64_t(_mm_cvtsi128_si64(fromhigh))),
          MatrixOf(uint64_t(_mm_extract_epi64(fromhigh, 1)))};
}

// The matrices are linear in the factor, so those of a factor are the sum of those of its low
// byte and of its high byte: two tables of 256 entries, 16 KiB, made at the first call.
struct MatrixTables {
  MatrixTables() {
    for (uint32_t b = 0; b < 256; b++) {
      low[b] = ComputeMatrices16(uint16_t(b));
      high[b] = ComputeMatrices16(uint16_t(b << 8));
    }
  }
  Matrices16 low[256], high[256];
};

inline Matrices16 FactorMatrices16(uint16_t factor) {
  static const MatrixTables tables;
  const Matrices16& a = tables.low[factor & 0xFF];
  const Matrices16& b = tables.high[factor >> 8];
  return {a.lowtolow ^ b.lowtolow, a.lowtohigh ^ b.lowtohigh, a.hightolow ^ b.hightolow,
          a.hightohigh ^ b.hightohigh};
}

// The low and the high bytes of the 64 symbols at p, each gathered in one vector.
inline void LoadSplit(const unsigned char* p, __m512i deinterleave, __m512i& lo, __m512i& hi) {
  const __m512i a = Avx512::Shuffle(Avx512::Load(p), deinterleave);
  const __m512i b = Avx512::Shuffle(Avx512::Load(p + 64), deinterleave);
  lo = Avx512::UnpackLo64(a, b);
  hi = Avx512::UnpackHi64(a, b);
}

// productlo ^= the low bytes of factor x symbols, producthi ^= their high bytes.
inline void MultiplyAdd(const Matrices16& m, __m512i lo, __m512i hi, __m512i& productlo,
                        __m512i& producthi) {
  productlo = Avx512::Xor3(productlo, Affine(lo, Broadcast(m.lowtolow)),
                           Affine(hi, Broadcast(m.hightolow)));
  producthi = Avx512::Xor3(producthi, Affine(lo, Broadcast(m.lowtohigh)),
                           Affine(hi, Broadcast(m.hightohigh)));
}

// out ^= the products, interleaved again into symbols.
inline void AddSplit(unsigned char* p, __m512i productlo, __m512i producthi) {
  Avx512::Store(p, Avx512::Xor(Avx512::Load(p), Avx512::UnpackLo8(productlo, producthi)));
  Avx512::Store(p + 64, Avx512::Xor(Avx512::Load(p + 64), Avx512::UnpackHi8(productlo, producthi)));
}

// At most this many inputs have their matrices at hand at once: 2 KiB on the stack.
constexpr size_t kGroupMatrices = 64;

// The products of Blocks x 128 bytes at offset of every input, added to target.
template <size_t Blocks>
inline void GroupStep(const Matrices16* matrices, size_t count, const void* const* inputs,
                      size_t offset, __m512i deinterleave, unsigned char* target) {
  __m512i productlo[Blocks], producthi[Blocks];
  for (size_t b = 0; b < Blocks; b++) productlo[b] = producthi[b] = _mm512_setzero_si512();
  for (size_t k = 0; k < count; k++) {
    const unsigned char* source = static_cast<const unsigned char*>(inputs[k]) + offset;
    for (size_t b = 0; b < Blocks; b++) {
      __m512i lo, hi;
      LoadSplit(source + 128 * b, deinterleave, lo, hi);
      MultiplyAdd(matrices[k], lo, hi, productlo[b], producthi[b]);
    }
  }
  for (size_t b = 0; b < Blocks; b++) AddSplit(target + 128 * b, productlo[b], producthi[b]);
}

}  // namespace

void GfniProcess16(const uint16_t*, uint16_t factor, size_t length, const void* in, void* out) {
  const Matrices16 m = FactorMatrices16(factor);
  ProcessSymbols16<Avx512>(length, in, out,
                           [&](__m512i lo, __m512i hi, __m512i& productlo, __m512i& producthi) {
                             productlo = producthi = _mm512_setzero_si512();
                             MultiplyAdd(m, lo, hi, productlo, producthi);
                           });
  _mm256_zeroupper();
}

// Every 256 bytes of the output take in every input while their products stay in registers, so
// the output is read and written once; the part block at the end goes through zero-padded
// copies, so the vector code never reads or writes past the buffers.
void GfniProcess16Group(const uint16_t* products, const uint16_t* factors, size_t count,
                        size_t length, const void* const* inputs, void* out) {
  for (; count > kGroupMatrices; count -= kGroupMatrices, inputs += kGroupMatrices,
                                 factors += kGroupMatrices)
    GfniProcess16Group(products, factors, kGroupMatrices, length, inputs, out);
  Matrices16 matrices[kGroupMatrices];
  for (size_t k = 0; k < count; k++) matrices[k] = FactorMatrices16(factors[k]);
  const __m512i deinterleave = Avx512::Lanes(Load16(kDeinterleave));
  unsigned char* target = static_cast<unsigned char*>(out);
  size_t offset = 0;
  for (; length - offset >= 256; offset += 256)
    GroupStep<2>(matrices, count, inputs, offset, deinterleave, target + offset);
  if (length - offset >= 128) {
    GroupStep<1>(matrices, count, inputs, offset, deinterleave, target + offset);
    offset += 128;
  }
  const size_t rest = length - offset;
  if (rest != 0) {
    unsigned char sourceblocks[kGroupMatrices][128];
    const void* sources[kGroupMatrices];
    for (size_t k = 0; k < count; k++) {
      std::memcpy(sourceblocks[k], static_cast<const unsigned char*>(inputs[k]) + offset, rest);
      std::memset(sourceblocks[k] + rest, 0, 128 - rest);
      sources[k] = sourceblocks[k];
    }
    unsigned char targetblock[128] = {};
    std::memcpy(targetblock, target + offset, rest);
    GroupStep<1>(matrices, count, sources, 0, deinterleave, targetblock);
    std::memcpy(target + offset, targetblock, rest);
  }
  _mm256_zeroupper();
}

void GfniProcess8(const uint8_t*, uint8_t factor, size_t length, const void* in, void* out) {
  uint8_t multiples[8];
  PowerMultiples8(factor, multiples);
  uint64_t rows;
  std::memcpy(&rows, multiples, 8);
  const __m512i matrix = AffineMatrix(rows);
  ForEachBlock<64>(length, in, out, [&](const unsigned char* s, unsigned char* t) {
    Avx512::Store(t, Avx512::Xor(Avx512::Load(t), Affine(Avx512::Load(s), matrix)));
  });
  _mm256_zeroupper();
}
