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

// What multiplies by a factor in the frames of the 16-bit kernels.
struct GfniFactor16 {
  GfniFactor16() = default;
  explicit GfniFactor16(uint16_t factor) : m(FactorMatrices16(factor)) {}

  // The transforms take the low and the high bytes of the symbols as they are.
  template <class V>
  struct Parts {
    __m512i lo, hi;
  };
  template <class V>
  static Parts<V> Split(__m512i lo, __m512i hi) {
    return {lo, hi};
  }

  // productlo ^= the low bytes of factor x symbols, producthi ^= their high bytes.
  template <class V>
  void MultiplyAdd(const Parts<V>& parts, __m512i& productlo, __m512i& producthi) const {
    productlo = Avx512::Xor3(productlo, Affine(parts.lo, Broadcast(m.lowtolow)),
                             Affine(parts.hi, Broadcast(m.hightolow)));
    producthi = Avx512::Xor3(producthi, Affine(parts.lo, Broadcast(m.lowtohigh)),
                             Affine(parts.hi, Broadcast(m.hightohigh)));
  }

  Matrices16 m;
};

}  // namespace

void GfniProcess16(const uint16_t*, uint16_t factor, size_t length, const void* in, void* out) {
  FactorProcess16<Avx512, GfniFactor16>(factor, length, in, out);
  _mm256_zeroupper();
}

void GfniProcess16Group(const uint16_t*, const uint16_t* factors, size_t count, size_t length,
                        const void* const* inputs, void* out) {
  GroupProcess16<Avx512, GfniFactor16>(factors, count, length, inputs, out);
  _mm256_zeroupper();
}

void GfniProcess16Groups(const uint16_t*, const uint16_t* const* factors, size_t count,
                         size_t outputs, size_t length, const void* const* inputs,
                         void* const* outs) {
  GroupsProcess16<Avx512, GfniFactor16>(factors, count, outputs, length, inputs, outs);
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
