// The portable multiply-add kernels, the per-call tables of the vector kernels, and the choice of
// kernel set for this processor.
#include "reedsolomonkernels.h"

#include <cstring>

#include "galois.h"

// The kernels load and store 32-bit words whose low bytes come first in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian target required");

#ifdef KORVANE_X86_64_KERNELS
#include <cpuid.h>
#endif

namespace {

inline uint32_t LoadWord(const unsigned char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

inline void XorWord(unsigned char* p, uint32_t value) {
  const uint32_t word = LoadWord(p) ^ value;
  std::memcpy(p, &word, 4);
}

// Two 256-entry tables give factor x (low byte) and factor x (high byte << 8); each 32-bit word
// holds two symbols and costs four table reads. The product table has three sections of 256 x
// 256 entries: x times y, x times (y << 8), and (x << 8) times (y << 8).
void PortableProcess16(const uint16_t* products, uint16_t factor, size_t length, const void* in,
                       void* out) {
  const uint32_t lo = factor & 0xFF;
  const uint32_t hi = factor >> 8;
  const uint16_t* section0 = products;
  const uint16_t* section1 = products + 65536;
  const uint16_t* section2 = products + 2 * 65536;
  uint32_t low[256];
  uint32_t high[256];
  for (uint32_t i = 0; i < 256; i++) {
    low[i] = section0[lo * 256 + i] ^ section1[i * 256 + hi];
    high[i] = section1[lo * 256 + i] ^ section2[hi * 256 + i];
  }

  const unsigned char* source = static_cast<const unsigned char*>(in);
  unsigned char* target = static_cast<unsigned char*>(out);
  for (size_t offset = 0; offset < length; offset += 4) {
    const uint32_t word = LoadWord(source + offset);
    const uint32_t first = low[word & 0xFF] ^ high[(word >> 8) & 0xFF];
    const uint32_t second = low[(word >> 16) & 0xFF] ^ high[word >> 24];
    XorWord(target + offset, first | (second << 16));
  }
}

void PortableProcess8(const uint8_t* products, uint8_t factor, size_t length, const void* in,
                      void* out) {
  const uint8_t* multiples = products + size_t(factor) * 256;
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; i++) table[i] = multiples[i];

  const unsigned char* source = static_cast<const unsigned char*>(in);
  unsigned char* target = static_cast<unsigned char*>(out);
  const size_t wordlength = length - length % 4;
  size_t offset = 0;
  for (; offset < wordlength; offset += 4) {
    const uint32_t word = LoadWord(source + offset);
    XorWord(target + offset, table[word & 0xFF] | table[(word >> 8) & 0xFF] << 8 |
                                 table[(word >> 16) & 0xFF] << 16 | table[word >> 24] << 24);
  }
  for (; offset < length; offset++) target[offset] ^= uint8_t(table[source[offset]]);
}

// multiples[j] = factor x 2^j, by shifting and reducing with the field's generator.
template <class G>
void MultiplesOfPowers(uint32_t factor, uint32_t* multiples) {
  for (unsigned int j = 0; j < G::Bits; j++) {
    multiples[j] = factor;
    factor <<= 1;
    if (factor & G::Count) factor ^= G::Generator;
  }
}

// table[n] = XOR of multiples[b] over the bits b of n, n < 16.
void NibbleProducts(const uint32_t* multiples, uint32_t* table) {
  table[0] = 0;
  for (unsigned int b = 0; b < 4; b++) {
    for (unsigned int n = 0; n < (1u << b); n++) table[n | (1u << b)] = table[n] ^ multiples[b];
  }
}

// Exchanges bit c of byte r with bit r of byte c.
uint64_t TransposeBits(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// The affine transform's matrix byte 7 - i selects the input bits that make output bit i; byte k
// of rows holds the output byte made by input bit k.
uint64_t AffineMatrix(uint64_t rows) { return __builtin_bswap64(TransposeBits(rows)); }

#ifdef KORVANE_X86_64_KERNELS

// Bit r of the extended control register 0 is set when the system saves register state r.
uint64_t EnabledRegisterState() {
  uint32_t eax, edx;
  __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return uint64_t(edx) << 32 | eax;
}

struct CpuFeatures {
  bool ssse3 = false;
  bool avx2 = false;
  bool avx512 = false;  // foundation and byte/word instructions
  bool gfni = false;
};

CpuFeatures DetectCpuFeatures() {
  CpuFeatures features;
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  features.ssse3 = (ecx & bit_SSSE3) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0;
  if (!osxsave || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return features;
  const uint64_t state = EnabledRegisterState();
  const bool ymmstate = (state & 0x06) == 0x06;  // SSE and AVX state
  const bool zmmstate = (state & 0xE6) == 0xE6;  // plus the mask and upper ZMM registers
  features.avx2 = ymmstate && (ebx & bit_AVX2) != 0;
  features.avx512 = zmmstate && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0;
  features.gfni = features.avx512 && (ecx & bit_GFNI) != 0;
  return features;
}

const CpuFeatures cpu = DetectCpuFeatures();

#endif

const GfKernelSet kernelsets[] = {
#ifdef KORVANE_X86_64_KERNELS
    {"gfni-avx512", cpu.gfni, GfniProcess16, GfniProcess8},
    {"avx512", cpu.avx512, Avx512Process16, Avx512Process8},
    {"avx2", cpu.avx2, Avx2Process16, Avx2Process8},
    {"ssse3", cpu.ssse3, Ssse3Process16, Ssse3Process8},
#endif
    {"portable", true, PortableProcess16, PortableProcess8},
};

const GfKernelSet& ChooseGfKernels() {
  const GfKernelSet* set = kernelsets;
  while (!set->available) set++;
  return *set;
}

const GfKernelSet& chosen = ChooseGfKernels();

}  // namespace

const GfKernelSet* GfKernelSets(size_t& count) {
  count = sizeof(kernelsets) / sizeof(kernelsets[0]);
  return kernelsets;
}

const GfKernelSet& ChosenGfKernels() { return chosen; }

void BuildSplitTables16(uint16_t factor, GfSplitTables16& tables) {
  uint32_t multiples[16];
  MultiplesOfPowers<Galois16>(factor, multiples);
  for (unsigned int k = 0; k < 4; k++) {
    uint32_t products[16];
    NibbleProducts(multiples + 4 * k, products);
    for (unsigned int n = 0; n < 16; n++) {
      tables.low[k][n] = uint8_t(products[n]);
      tables.high[k][n] = uint8_t(products[n] >> 8);
    }
  }
}

void BuildSplitTables8(uint8_t factor, GfSplitTables8& tables) {
  uint32_t multiples[8];
  MultiplesOfPowers<Galois8>(factor, multiples);
  uint32_t low[16], high[16];
  NibbleProducts(multiples, low);
  NibbleProducts(multiples + 4, high);
  for (unsigned int n = 0; n < 16; n++) {
    tables.low[n] = uint8_t(low[n]);
    tables.high[n] = uint8_t(high[n]);
  }
}

void BuildAffineMatrices16(uint16_t factor, GfAffineMatrices16& matrices) {
  uint32_t multiples[16];
  MultiplesOfPowers<Galois16>(factor, multiples);
  for (unsigned int a = 0; a < 2; a++) {
    for (unsigned int b = 0; b < 2; b++) {
      uint64_t rows = 0;
      for (unsigned int k = 0; k < 8; k++)
        rows |= uint64_t((multiples[8 * b + k] >> (8 * a)) & 0xFF) << (8 * k);
      matrices.matrix[2 * a + b] = AffineMatrix(rows);
    }
  }
}

uint64_t BuildAffineMatrix8(uint8_t factor) {
  uint32_t multiples[8];
  MultiplesOfPowers<Galois8>(factor, multiples);
  uint64_t rows = 0;
  for (unsigned int k = 0; k < 8; k++) rows |= uint64_t(multiples[k]) << (8 * k);
  return AffineMatrix(rows);
}
