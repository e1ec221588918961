/* The CRC-32 table and step shared by korvane and kolyenc.

   Every implementation computes the same register as the byte loop. Besides it there are a
   portable slicing-by-16 loop and, on x86-64, carry-less-multiply folding over 128-bit lanes
   (PCLMULQDQ) and over 512-bit lanes (VPCLMULQDQ with AVX-512). One is chosen when the program
   starts or the module is loaded, from what the processor reports. */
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

__attribute__((target("pclmul,sse4.1"))) static inline __m128i FoldKey(int lanes) {
  return _mm_load_si128((const __m128i*)FoldKeys[lanes - 1]);
}

/* lane moved forward by the key's distance, XORed onto next. */
__attribute__((target("pclmul,sse4.1"))) static inline __m128i Fold128(__m128i lane, __m128i key,
                                                                       __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, key, 0x00),
                                     _mm_clmulepi64_si128(lane, key, 0x11)),
                       next);
}

/* Folds the remaining whole lanes onto acc, then finishes its CRC and the last bytes by table. */
__attribute__((target("pclmul,sse4.1"))) static inline uint32_t FinishFolding(
    __m128i acc, const unsigned char* p, size_t length) {
  const __m128i key = FoldKey(1);
  for (; length >= 16; length -= 16, p += 16) {
    acc = Fold128(acc, key, _mm_loadu_si128((const __m128i*)p));
  }
  unsigned char last[16];
  _mm_storeu_si128((__m128i*)last, acc);
  return UpdateCrc32Slice16(UpdateCrc32Slice16(0, 16, last), length, p);
}

/* Eight 128-bit lanes, 128 bytes per step, so the products' latency overlaps. */
__attribute__((target("pclmul,sse4.1"))) static uint32_t UpdateCrc32Pclmul(uint32_t crc,
                                                                          size_t length,
                                                                          const void* buffer) {
  const unsigned char* p = (const unsigned char*)buffer;
  if (length < 128) return UpdateCrc32Slice16(crc, length, p);
  __m128i x[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i++) x[i] = _mm_loadu_si128((const __m128i*)(p + 16 * i));
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128((int)crc));
  p += 128;
  length -= 128;
  const __m128i key8 = FoldKey(8);
  for (; length >= 128; length -= 128, p += 128) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
      x[i] = Fold128(x[i], key8, _mm_loadu_si128((const __m128i*)(p + 16 * i)));
    }
  }
  __m128i acc = x[7];
#pragma GCC unroll 8
  for (int i = 0; i < 7; i++) acc = Fold128(x[i], FoldKey(7 - i), acc);
  return FinishFolding(acc, p, length);
}

#define KORVANE_AVX512_TARGET "avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"

/* Both halves of a fold key for each 128-bit lane of a 512-bit register. */
__attribute__((target(KORVANE_AVX512_TARGET))) static inline __m512i FoldKey512(int lanes) {
  return _mm512_broadcast_i32x4(FoldKey(lanes));
}

__attribute__((target(KORVANE_AVX512_TARGET))) static inline __m512i Fold512(__m512i lane,
                                                                            __m512i key,
                                                                            __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lane, key, 0x00),
                                   _mm512_clmulepi64_epi128(lane, key, 0x11), next, 0x96);
}

__attribute__((target(KORVANE_AVX512_TARGET))) static inline __m512i LoadLane512(
    const unsigned char* p) {
  return _mm512_loadu_si512((const void*)p);
}

/* Four 512-bit registers, 256 bytes per step. The upper vector state is cleared before the last
   lanes are finished: the compiler does not add vzeroupper here, and without it SSE code run
   afterwards in the process is about three times slower. */
__attribute__((target(KORVANE_AVX512_TARGET))) static uint32_t UpdateCrc32Vpclmul(
    uint32_t crc, size_t length, const void* buffer) {
  const unsigned char* p = (const unsigned char*)buffer;
  if (length < 256) return UpdateCrc32Pclmul(crc, length, p);
  __m512i z[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; i++) z[i] = LoadLane512(p + 64 * i);
  z[0] = _mm512_xor_si512(z[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128((int)crc)));
  p += 256;
  length -= 256;
  const __m512i key16 = FoldKey512(16);
  for (; length >= 256; length -= 256, p += 256) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) z[i] = Fold512(z[i], key16, LoadLane512(p + 64 * i));
  }
  __m512i acc = z[3];
#pragma GCC unroll 4
  for (int i = 0; i < 3; i++) acc = Fold512(z[i], FoldKey512(4 * (3 - i)), acc);
  const __m512i key4 = FoldKey512(4);
  for (; length >= 64; length -= 64, p += 64) acc = Fold512(acc, key4, LoadLane512(p));
  __m128i lane = _mm512_extracti32x4_epi32(acc, 3);
  lane = Fold128(_mm512_extracti32x4_epi32(acc, 0), FoldKey(3), lane);
  lane = Fold128(_mm512_extracti32x4_epi32(acc, 1), FoldKey(2), lane);
  lane = Fold128(_mm512_extracti32x4_epi32(acc, 2), FoldKey(1), lane);
  _mm256_zeroupper();
  return FinishFolding(lane, p, length);
}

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

/* AVX-512 foundation and VL, VPCLMULQDQ, and the operating system saving the ZMM state. */
static int HasVpclmul(void) {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !HasPclmul()) return 0;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0xE6) != 0xE6) return 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return 0;
  return (b & bit_AVX512F) && (b & bit_AVX512VL) && (c & bit_VPCLMULQDQ);
}
#endif

static Crc32Function ChosenCrc32 = UpdateCrc32Bytewise;

Crc32Function Crc32Variant(const char* name) {
  if (strcmp(name, "bytewise") == 0) return UpdateCrc32Bytewise;
  if (strcmp(name, "slice16") == 0) return UpdateCrc32Slice16;
#if defined(__x86_64__)
  if (strcmp(name, "pclmul") == 0) return HasPclmul() ? UpdateCrc32Pclmul : NULL;
  if (strcmp(name, "vpclmul") == 0) return HasVpclmul() ? UpdateCrc32Vpclmul : NULL;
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
  if (HasVpclmul()) {
    ChosenCrc32 = UpdateCrc32Vpclmul;
  } else if (HasPclmul()) {
    ChosenCrc32 = UpdateCrc32Pclmul;
  }
#endif
}

uint32_t UpdateCrc32(uint32_t crc, size_t length, const void* buffer) {
  return ChosenCrc32(crc, length, buffer);
}
