// The split-table kernels on 32-byte vectors (AVX2).
#include "reedsolomonkernels_x86.h"

namespace {

// Passed as V to the shared templates. Shuffles and unpacks stay within each 16-byte lane, so
// LoadSplit gathers low bytes of symbols 0-7 and 16-23 in one lane, 8-15 and 24-31 in the other;
// AddSplit's unpacks restore memory order.
struct Avx2 {
  typedef __m256i Vector;
  static constexpr size_t Width = 32;
  static Vector Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  static void Store(void* p, Vector v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  // Both lanes need the table, since a shuffle cannot look across lanes.
  static Vector Lanes(__m128i table) { return _mm256_broadcastsi128_si256(table); }
  static Vector Set1(uint8_t value) { return _mm256_set1_epi8(char(value)); }
  static Vector And(Vector a, Vector b) { return _mm256_and_si256(a, b); }
  static Vector Xor(Vector a, Vector b) { return _mm256_xor_si256(a, b); }
  static Vector Xor3(Vector a, Vector b, Vector c) { return Xor(Xor(a, b), c); }
  // Bits cross from the high byte into the low one, so callers mask with 0x0F: 0xAB12 becomes
  // 0x0AB1, and 0xB1 masked gives 1, the upper half of 0x12.
  static Vector ShiftRight4(Vector v) { return _mm256_srli_epi16(v, 4); }
  static Vector Shuffle(Vector table, Vector index) { return _mm256_shuffle_epi8(table, index); }
  static Vector UnpackLo64(Vector a, Vector b) { return _mm256_unpacklo_epi64(a, b); }
  static Vector UnpackHi64(Vector a, Vector b) { return _mm256_unpackhi_epi64(a, b); }
  static Vector UnpackLo8(Vector a, Vector b) { return _mm256_unpacklo_epi8(a, b); }
  static Vector UnpackHi8(Vector a, Vector b) { return _mm256_unpackhi_epi8(a, b); }
};

}  // namespace

// Leaving with the upper register halves cleared keeps later SSE code at full speed.
void Avx2Process16(const uint16_t*, uint16_t factor, size_t length, const void* in, void* out) {
  FactorProcess16<Avx2, SplitTables16>(factor, length, in, out);
  _mm256_zeroupper();
}

void Avx2Process16Group(const uint16_t*, const uint16_t* factors, size_t count, size_t length,
                        const void* const* inputs, void* out) {
  // The inputs must be in Avx2Prepare16's layout; another width's layout would mix up low and high
  // bytes.
  GroupProcess16<Avx2, SplitTables16>(factors, count, length, inputs, out);
  _mm256_zeroupper();
}

void Avx2Process16Groups(const uint16_t*, const uint16_t* const* factors, size_t count,
                         size_t outputs, size_t length, const void* const* inputs,
                         void* const* outs) {
  // Seven outputs go as blocks of 3, 2 and 2.
  GroupsProcess16<Avx2, SplitTables16>(factors, count, outputs, length, inputs, outs);
  _mm256_zeroupper();
}

void Avx2Prepare16(size_t length, void* buffer) {
  // Run this once per buffer, as a second pass would scramble it. Of 100 bytes, 64 are rearranged
  // and 36 stay.
  PrepareSplit16<Avx2>(length, buffer);
  _mm256_zeroupper();
}

void Avx2Process8(const uint8_t*, uint8_t factor, size_t length, const void* in, void* out) {
  SplitProcess8<Avx2>(factor, length, in, out);
  _mm256_zeroupper();
}
