/* The CRC-32 table and step shared by korvane and kolyenc.

   Every implementation computes the same register as the byte loop. Besides it there are a
   portable slicing-by-16 loop and, on x86-64, carry-less-multiply folding over 128-bit vectors
   (PCLMULQDQ), 256-bit vectors (VPCLMULQDQ with AVX2) and 512-bit vectors (VPCLMULQDQ with
   AVX-512). One is chosen when the program starts or the module is loaded, from what the
   processor reports. */
#include "crc.h"

#include <string.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

uint32_t Crc32Table[256];

/* CrcSlices[k][i]: the register after byte i followed by k zero bytes, from a zero register.
   Slice 0 is Crc32Table. */
static uint32_t CrcSlices[16][256];

static uint32_t UpdateCrc32Bytewise(uint32_t crc, size_t length, const void* buffer) {
  const unsigned char* p = (const unsigned char*)buffer;
  while (length-- > 0) {
    crc = Crc32Table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

static inline uint32_t LoadLittle32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Sixteen bytes per step: the register is XORed into the first four, and each byte's table
   gives its effect carried over the bytes that follow it in the step. The twelve lookups that do
   not depend on the register are combined first, so the register's own chain stays short. */
static uint32_t UpdateCrc32Slice16(uint32_t crc, size_t length, const void* buffer) {
  const unsigned char* p = (const unsigned char*)buffer;
  for (; length >= 16; length -= 16, p += 16) {
    uint32_t b = LoadLittle32(p + 4), c = LoadLittle32(p + 8), d = LoadLittle32(p + 12);
    uint32_t rest = (CrcSlices[11][b & 0xFF] ^ CrcSlices[10][(b >> 8) & 0xFF] ^
                     CrcSlices[9][(b >> 16) & 0xFF] ^ CrcSlices[8][b >> 24]) ^
                    (CrcSlices[7][c & 0xFF] ^ CrcSlices[6][(c >> 8) & 0xFF] ^
                     CrcSlices[5][(c >> 16) & 0xFF] ^ CrcSlices[4][c >> 24]) ^
                    (CrcSlices[3][d & 0xFF] ^ CrcSlices[2][(d >> 8) & 0xFF] ^
                     CrcSlices[1][(d >> 16) & 0xFF] ^ CrcSlices[0][d >> 24]);
    uint32_t a = LoadLittle32(p) ^ crc;
    crc = rest ^ ((CrcSlices[15][a & 0xFF] ^ CrcSlices[14][(a >> 8) & 0xFF]) ^
                  (CrcSlices[13][(a >> 16) & 0xFF] ^ CrcSlices[12][a >> 24]));
  }
  return UpdateCrc32Bytewise(crc, length, p);
}

#if defined(__x86_64__)
/* Folding. Sixteen bytes loaded little-endian form a 128-bit lane whose bit j is the coefficient
   of x^(127-j) (the first byte's low bit is the highest power). A lane L standing D bits before a
   later lane is folded onto it as lo(L) * (x^(D+63) mod P) + hi(L) * (x^(D-1) mod P): in this bit
   order a carry-less product carries an extra factor x, and lo(L) is worth x^64 more than hi(L).
   The result is congruent to L * x^D modulo P and fits in 96 bits. What is left at the end is
   one lane, whose CRC from a zero register the table loop finishes; the register is first XORed
   into the first four bytes, so the lanes need no further correction. */
enum { FoldDistances = 16 };
/* FoldKeys[j]: {x^(D+63), x^(D-1)} mod P for D = 128 * (j + 1), each as a 64-bit lane half. */
static uint64_t FoldKeys[FoldDistances][2] __attribute__((aligned(16)));

/* The folding loop below runs over vectors of a width W of 128, 256 or 512 bits, with for each
   width the vector type VectorW and LoadW, KeyW (a fold key in every 128-bit lane), FoldW (lane
   moved forward by the key's distance, XORed onto next), and LastLaneW, which folds the vector's
   lanes into its last one and leaves the upper vector state clear. */
typedef __m128i Vector128;

__attribute__((target("pclmul,sse4.1"))) static inline __m128i Load128(const unsigned char* p) {
  return _mm_loadu_si128((const __m128i*)p);
}

__attribute__((target("pclmul,sse4.1"))) static inline __m128i Key128(int lanes) {
  return _mm_load_si128((const __m128i*)FoldKeys[lanes - 1]);
}

__attribute__((target("pclmul,sse4.1"))) static inline __m128i Fold128(__m128i lane, __m128i key,
                                                                       __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, key, 0x00),
                                     _mm_clmulepi64_si128(lane, key, 0x11)),
                       next);
}

__attribute__((target("pclmul,sse4.1"))) static inline __m128i LastLane128(__m128i lane) {
  return lane;
}

/* Folds the remaining whole lanes onto acc, then finishes its CRC and the last bytes by table. */
__attribute__((target("pclmul,sse4.1"))) static inline uint32_t FinishFolding(
    __m128i acc, const unsigned char* p, size_t length) {
  const __m128i key = Key128(1);
  for (; length >= 16; length -= 16, p += 16) acc = Fold128(acc, key, Load128(p));
  unsigned char last[16];
  _mm_storeu_si128((__m128i*)last, acc);
  return UpdateCrc32Slice16(UpdateCrc32Slice16(0, 16, last), length, p);
}

#define KORVANE_AVX2_TARGET "avx2,vpclmulqdq,pclmul,sse4.1"
typedef __m256i Vector256;

__attribute__((target(KORVANE_AVX2_TARGET))) static inline __m256i Load256(const unsigned char* p) {
  return _mm256_loadu_si256((const __m256i*)p);
}

__attribute__((target(KORVANE_AVX2_TARGET))) static inline __m256i Key256(int lanes) {
  return _mm256_broadcastsi128_si256(Key128(lanes));
}

__attribute__((target(KORVANE_AVX2_TARGET))) static inline __m256i Fold256(__m256i lane,
                                                                          __m256i key,
                                                                          __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(lane, key, 0x00),
                                           _mm256_clmulepi64_epi128(lane, key, 0x11)),
                          next);
}

__attribute__((target(KORVANE_AVX2_TARGET))) static inline __m128i LastLane256(__m256i v) {
  __m128i lane = Fold128(_mm256_castsi256_si128(v), Key128(1), _mm256_extracti128_si256(v, 1));
  _mm256_zeroupper();
  return lane;
}

#define KORVANE_AVX512_TARGET "avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"
typedef __m512i Vector512;

__attribute__((target(KORVANE_AVX512_TARGET))) static inline __m512i Load512(
    const unsigned char* p) {
  return _mm512_loadu_si512((const void*)p);
}

__attribute__((target(KORVANE_AVX512_TARGET))) static inline __m512i Key512(int lanes) {
  return _mm512_broadcast_i32x4(Key128(lanes));
}

__attribute__((target(KORVANE_AVX512_TARGET))) static inline __m512i Fold512(__m512i lane,
                                                                            __m512i key,
                                                                            __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lane, key, 0x00),
                                   _mm512_clmulepi64_epi128(lane, key, 0x11), next, 0x96);
}

__attribute__((target(KORVANE_AVX512_TARGET))) static inline __m128i LastLane512(__m512i v) {
  __m128i lane = _mm512_extracti32x4_epi32(v, 3);
  lane = Fold128(_mm512_extracti32x4_epi32(v, 0), Key128(3), lane);
  lane = Fold128(_mm512_extracti32x4_epi32(v, 1), Key128(2), lane);
  lane = Fold128(_mm512_extracti32x4_epi32(v, 2), Key128(1), lane);
  _mm256_zeroupper();
  return lane;
}

/* Defines Name: Registers vectors of Width bits, Registers * Width / 8 bytes per step, so the
   products' latency overlaps; shorter buffers go to Smaller. The register is XORed into the first
   four bytes. The vectors are then folded onto the last, the whole vectors left onto it, and its
   lanes into one. The wider vectors clear the upper state there: the compiler does not add
   vzeroupper to these functions, and without it SSE code run afterwards in the process is about
   three times slower. */
#define KORVANE_FOLDING(Name, Width, Registers, Smaller, Target)                                  \
  __attribute__((target(Target))) static uint32_t Name(uint32_t crc, size_t length,              \
                                                       const void* buffer) {                     \
    enum { Bytes = Width / 8, Lanes = Width / 128, Step = Registers * Bytes };                  \
    const unsigned char* p = (const unsigned char*)buffer;                                       \
    if (length < Step) return Smaller(crc, length, p);                                           \
    Vector##Width v[Registers];                                                                  \
    _Pragma("GCC unroll 8") for (int i = 0; i < Registers; i++) {                                \
      v[i] = Load##Width(p + Bytes * i);                                                         \
    }                                                                                            \
    v[0] ^= (Vector##Width){(long long)crc};                                                     \
    p += Step;                                                                                   \
    length -= Step;                                                                              \
    const Vector##Width key = Key##Width(Registers * Lanes);                                     \
    for (; length >= Step; length -= Step, p += Step) {                                          \
      _Pragma("GCC unroll 8") for (int i = 0; i < Registers; i++) {                              \
        v[i] = Fold##Width(v[i], key, Load##Width(p + Bytes * i));                               \
      }                                                                                          \
    }                                                                                            \
    Vector##Width acc = v[Registers - 1];                                                        \
    _Pragma("GCC unroll 8") for (int i = 0; i < Registers - 1; i++) {                            \
      acc = Fold##Width(v[i], Key##Width(Lanes * (Registers - 1 - i)), acc);                     \
    }                                                                                            \
    for (; length >= Bytes; length -= Bytes, p += Bytes) {                                       \
      acc = Fold##Width(acc, Key##Width(Lanes), Load##Width(p));                                 \
    }                                                                                            \
    return FinishFolding(LastLane##Width(acc), p, length);                                       \
  }

KORVANE_FOLDING(UpdateCrc32Pclmul, 128, 8, UpdateCrc32Slice16, "pclmul,sse4.1")
KORVANE_FOLDING(UpdateCrc32Vpclmul256, 256, 4, UpdateCrc32Slice16, KORVANE_AVX2_TARGET)
KORVANE_FOLDING(UpdateCrc32Vpclmul512, 512, 4, UpdateCrc32Pclmul, KORVANE_AVX512_TARGET)

/* x^n mod P, as the upper half of a 64-bit lane half in the folding's bit order. */
static uint64_t FoldPower(unsigned n) {
  uint64_t r = 1; /* bit d is the coefficient of x^d */
  while (n-- > 0) {
    r <<= 1;
    if (r & 0x100000000u) r ^= 0x104C11DB7u;
  }
  uint32_t reflected = 0;
  for (int d = 0; d < 32; d++) reflected |= (uint32_t)((r >> d) & 1) << (31 - d);
  return (uint64_t)reflected << 32;
}

static void FillFoldKeys(void) {
  for (unsigned j = 0; j < FoldDistances; j++) {
    unsigned distance = 128 * (j + 1);
    FoldKeys[j][0] = FoldPower(distance + 63);
    FoldKeys[j][1] = FoldPower(distance - 1);
  }
}

static int HasPclmul(void) {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSE4_1);
}

/* VPCLMULQDQ with the leaf-7 EBX features in features, and the operating system saving the
   XCR0 vector state in state. */
static int HasVpclmul(unsigned state, unsigned features) {
  unsigned a, b, c, d;
  if (!HasPclmul() || !__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return 0;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & state) != state || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return 0;
  return (b & features) == features && (c & bit_VPCLMULQDQ);
}

/* AVX2, with the SSE and AVX state saved. */
static int HasVpclmul256(void) { return HasVpclmul(0x06, bit_AVX2); }

/* AVX-512 foundation and VL, with the ZMM state saved as well. */
static int HasVpclmul512(void) { return HasVpclmul(0xE6, bit_AVX512F | bit_AVX512VL); }
#endif

static Crc32Function ChosenCrc32 = UpdateCrc32Bytewise;

Crc32Function Crc32Variant(const char* name) {
  if (strcmp(name, "bytewise") == 0) return UpdateCrc32Bytewise;
  if (strcmp(name, "slice16") == 0) return UpdateCrc32Slice16;
#if defined(__x86_64__)
  if (strcmp(name, "pclmul") == 0) return HasPclmul() ? UpdateCrc32Pclmul : NULL;
  if (strcmp(name, "vpclmul256") == 0) return HasVpclmul256() ? UpdateCrc32Vpclmul256 : NULL;
  if (strcmp(name, "vpclmul512") == 0) return HasVpclmul512() ? UpdateCrc32Vpclmul512 : NULL;
#endif
  return NULL;
}

/* Entry i is i run through eight shift steps, XORing the polynomial whenever a 1 bit falls out.
   A constructor fills the tables and makes the choice before main, or when the module is loaded,
   so readers never race. */
__attribute__((constructor)) static void FillCrc32Table(void) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++) {
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    }
    Crc32Table[i] = c;
  }
  memcpy(CrcSlices[0], Crc32Table, sizeof Crc32Table);
  for (int k = 1; k < 16; k++) {
    for (int i = 0; i < 256; i++) {
      uint32_t c = CrcSlices[k - 1][i];
      CrcSlices[k][i] = Crc32Table[c & 0xFF] ^ (c >> 8);
    }
  }
  ChosenCrc32 = UpdateCrc32Slice16;
#if defined(__x86_64__)
  FillFoldKeys();
  if (HasVpclmul512()) {
    ChosenCrc32 = UpdateCrc32Vpclmul512;
  } else if (HasVpclmul256()) {
    ChosenCrc32 = UpdateCrc32Vpclmul256;
  } else if (HasPclmul()) {
    ChosenCrc32 = UpdateCrc32Pclmul;
  }
#endif
}

uint32_t UpdateCrc32(uint32_t crc, size_t length, const void* buffer) {
  return ChosenCrc32(crc, length, buffer);
}
