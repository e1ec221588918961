// The split-table kernels on 64-byte vectors (AVX-512 F and BW).
#include "reedsolomonkernels_avx512.h"

// Leaving with the upper register halves cleared keeps later SSE code at full speed.
void Avx512Process16(const uint16_t*, uint16_t factor, size_t length, const void* in, void* out) {
  FactorProcess16<Avx512, SplitTables16>(factor, length, in, out);
  _mm256_zeroupper();
}

void Avx512Process16Group(const uint16_t*, const uint16_t* factors, size_t count, size_t length,
                          const void* const* inputs, void* out) {
  GroupProcess16<Avx512, SplitTables16>(factors, count, length, inputs, out);
  _mm256_zeroupper();
}

void Avx512Process16Groups(const uint16_t*, const uint16_t* const* factors, size_t count,
                           size_t outputs, size_t length, const void* const* inputs,
                           void* const* outs) {
  GroupsProcess16<Avx512, SplitTables16>(factors, count, outputs, length, inputs, outs);
  _mm256_zeroupper();
}

void Avx512Prepare16(size_t length, void* buffer) {
  PrepareSplit16<Avx512>(length, buffer);
  _mm256_zeroupper();
}

void Avx512Process8(const uint8_t*, uint8_t factor, size_t length, const void* in, void* out) {
  SplitProcess8<Avx512>(factor, length, in, out);
  _mm256_zeroupper();
}
