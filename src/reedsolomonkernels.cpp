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

// The portable group kernel: one call of the portable kernel per input, which it takes as it is.
void PortableProcess16Group(const uint16_t* products, const uint16_t* factors, size_t count,
                            size_t length, const void* const* inputs, void* out) {
  for (size_t k = 0; k < count; k++)
    PortableProcess16(products, factors[k], length, inputs[k], out);
}

void PortableProcess16Groups(const uint16_t* products, const uint16_t* const* factors,
                             size_t count, size_t outputs, size_t length,
                             const void* const* inputs, void* const* outs) {
  for (size_t r = 0; r < outputs; r++)
    PortableProcess16Group(products, factors[r], count, length, inputs, outs[r]);
}

void PortablePrepare16(size_t, void*) {}

// multiples[j] = factor x 2^j, by shifting and reducing with the field's generator; without
// branches, which the varying factors would mispredict.
template <class G>
void MultiplesOfPowers(uint32_t factor, typename G::ValueType* multiples) {
  for (unsigned int j = 0; j < G::Bits; j++) {
    multiples[j] = typename G::ValueType(factor);
    factor =
        ((factor << 1) & G::Limit) ^ (G::Generator & G::Limit & (0u - (factor >> (G::Bits - 1))));
  }
}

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

#endif

// Filled once, at start-up or at an earlier first use from another file's static initialiser.
struct KernelSets {
  KernelSets() {
#ifdef KORVANE_X86_64_KERNELS
    const CpuFeatures cpu = DetectCpuFeatures();
    // The GFNI group kernel reads the layout of the AVX-512 split-table one.
    sets[count++] = {"gfni-avx512", cpu.gfni, GfniProcess16, GfniProcess8, GfniProcess16Group,
                     GfniProcess16Groups, Avx512Prepare16};
    sets[count++] = {"avx512", cpu.avx512, Avx512Process16, Avx512Process8,
                     Avx512Process16Group, Avx512Process16Groups, Avx512Prepare16};
    sets[count++] = {"avx2", cpu.avx2, Avx2Process16, Avx2Process8, Avx2Process16Group,
                     Avx2Process16Groups, Avx2Prepare16};
    sets[count++] = {"ssse3", cpu.ssse3, Ssse3Process16, Ssse3Process8, Ssse3Process16Group,
                     Ssse3Process16Groups, Ssse3Prepare16};
#endif
    sets[count++] = {"portable", true, PortableProcess16, PortableProcess8,
                     PortableProcess16Group, PortableProcess16Groups, PortablePrepare16};
    chosen = sets;
    while (!chosen->available) chosen++;
  }

  GfKernelSet sets[5];
  size_t count = 0;
  const GfKernelSet* chosen;
};

const KernelSets& TheKernelSets() {
  static const KernelSets kernelsets;
  return kernelsets;
}

const KernelSets& startupchoice = TheKernelSets();

}  // namespace

const GfKernelSet* GfKernelSets(size_t& count) {
  count = TheKernelSets().count;
  return TheKernelSets().sets;
}

const GfKernelSet& ChosenGfKernels() { return *TheKernelSets().chosen; }

static_assert(kDoublingReduction16 == (Galois16::Generator & Galois16::Limit),
              "the vector kernels double symbols with the field's generator");

void PowerMultiples16(uint16_t factor, uint16_t* multiples) {
  MultiplesOfPowers<Galois16>(factor, multiples);
}

void PowerMultiples8(uint8_t factor, uint8_t* multiples) {
  MultiplesOfPowers<Galois8>(factor, multiples);
}
