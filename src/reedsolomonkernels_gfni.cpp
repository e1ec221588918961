// The kernels through the affine byte transform of GFNI on 64-byte vectors (with AVX-512 F and
// BW): multiplication by a constant is linear over GF(2), so each output byte is a bit matrix
// times the input bytes.
#include "reedsolomonkernels_x86.h"

namespace {

inline __m512i Load(const void* p) { return _mm512_loadu_si512(p); }

}  // namespace

// Even bytes are the low bytes of the symbols, odd bytes the high bytes. x takes each byte to its
// share of the same byte of the product (low to low, high to high); the same with the bytes of
// each symbol exchanged gives the shares that cross over. Masked transforms write the odd bytes.
void GfniProcess16(const uint16_t*, uint16_t factor, size_t length, const void* in, void* out) {
  GfAffineMatrices16 matrices;
  BuildAffineMatrices16(factor, matrices);
  const __m512i lowtolow = _mm512_set1_epi64(int64_t(matrices.matrix[0]));
  const __m512i hightolow = _mm512_set1_epi64(int64_t(matrices.matrix[1]));
  const __m512i lowtohigh = _mm512_set1_epi64(int64_t(matrices.matrix[2]));
  const __m512i hightohigh = _mm512_set1_epi64(int64_t(matrices.matrix[3]));
  const __m512i exchange =
      _mm512_broadcast_i32x4(_mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  const __mmask64 odd = 0xAAAAAAAAAAAAAAAAull;
  ForEachBlock<64>(length, in, out, [&](const unsigned char* s, unsigned char* t) {
    const __m512i x = Load(s);
    const __m512i exchanged = _mm512_shuffle_epi8(x, exchange);
    __m512i same = _mm512_gf2p8affine_epi64_epi8(x, lowtolow, 0);
    same = _mm512_mask_gf2p8affine_epi64_epi8(same, odd, x, hightohigh, 0);
    __m512i cross = _mm512_gf2p8affine_epi64_epi8(exchanged, hightolow, 0);
    cross = _mm512_mask_gf2p8affine_epi64_epi8(cross, odd, exchanged, lowtohigh, 0);
    _mm512_storeu_si512(t, _mm512_ternarylogic_epi64(same, cross, Load(t), 0x96));
  });
  _mm256_zeroupper();
}

void GfniProcess8(const uint8_t*, uint8_t factor, size_t length, const void* in, void* out) {
  const __m512i matrix = _mm512_set1_epi64(int64_t(BuildAffineMatrix8(factor)));
  ForEachBlock<64>(length, in, out, [&](const unsigned char* s, unsigned char* t) {
    _mm512_storeu_si512(
        t, _mm512_xor_si512(Load(t), _mm512_gf2p8affine_epi64_epi8(Load(s), matrix, 0)));
  });
  _mm256_zeroupper();
}
