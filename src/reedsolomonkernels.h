// The multiply-add kernels behind ReedSolomon::ProcessBuffer16 and ProcessBuffer8: the portable
// ones and, on x86-64, one set per instruction-set level. The fastest set the processor and the
// operating system support is chosen once, at start-up.
#ifndef KORVANE_REEDSOLOMONKERNELS_H
#define KORVANE_REEDSOLOMONKERNELS_H

#include <cstddef>
#include <cstdint>

// out ^= factor x in, in and out at any alignment. The 16-bit kernels take little-endian
// symbols and a length that is a multiple of 4; the 8-bit kernels take any length. products is
// the engine's product table; only the portable kernels read it.
typedef void (*GfKernel16)(const uint16_t* products, uint16_t factor, size_t length, const void* in,
                           void* out);
typedef void (*GfKernel8)(const uint8_t* products, uint8_t factor, size_t length, const void* in,
                          void* out);

// out ^= factors[k] x inputs[k], summed over k < count; the same bytes as one GfKernel16 call
// per input on the inputs as they were before GfPrepare16, with the output read and written once
// instead of count times. Each input is a buffer that the set's GfPrepare16 went over, or a part
// of one that starts a multiple of 256 bytes from its start and ends at its end or a multiple of
// 256 bytes from its start.
typedef void (*GfKernel16Group)(const uint16_t* products, const uint16_t* factors, size_t count,
                                size_t length, const void* const* inputs, void* out);

// outs[r] ^= the sum over k < count of factors[r][k] x inputs[k], for every r < outputs; the
// same bytes as one GfKernel16Group call per output, with the inputs, as they take them, read
// once for several outputs instead of once per output.
typedef void (*GfKernel16Groups)(const uint16_t* products, const uint16_t* const* factors,
                                 size_t count, size_t outputs, size_t length,
                                 const void* const* inputs, void* const* outs);

// Rearranges the 16-bit symbols of the length bytes at buffer in the order that the set's group
// kernel reads them; done once per input, it spares that work in every output.
typedef void (*GfPrepare16)(size_t length, void* buffer);

struct GfKernelSet {
  const char* name;
  bool available;  // the processor has the instructions and the system saves their registers
  GfKernel16 process16;
  GfKernel8 process8;
  GfKernel16Group process16group;
  GfKernel16Groups process16groups;
  GfPrepare16 prepare16;
};

#ifdef KORVANE_X86_64_KERNELS
// The vector kernels, each in its own file compiled for its instruction set.
void GfniProcess16(const uint16_t*, uint16_t, size_t, const void*, void*);
void GfniProcess8(const uint8_t*, uint8_t, size_t, const void*, void*);
void GfniProcess16Group(const uint16_t*, const uint16_t*, size_t, size_t, const void* const*,
                        void*);
void GfniProcess16Groups(const uint16_t*, const uint16_t* const*, size_t, size_t, size_t,
                         const void* const*, void* const*);
void Avx512Prepare16(size_t, void*);
void Avx512Process16(const uint16_t*, uint16_t, size_t, const void*, void*);
void Avx512Process8(const uint8_t*, uint8_t, size_t, const void*, void*);
void Avx512Process16Group(const uint16_t*, const uint16_t*, size_t, size_t, const void* const*,
                          void*);
void Avx512Process16Groups(const uint16_t*, const uint16_t* const*, size_t, size_t, size_t,
                           const void* const*, void* const*);
void Avx2Process16(const uint16_t*, uint16_t, size_t, const void*, void*);
void Avx2Process8(const uint8_t*, uint8_t, size_t, const void*, void*);
void Avx2Process16Group(const uint16_t*, const uint16_t*, size_t, size_t, const void* const*,
                        void*);
void Avx2Process16Groups(const uint16_t*, const uint16_t* const*, size_t, size_t, size_t,
                         const void* const*, void* const*);
void Avx2Prepare16(size_t, void*);
void Ssse3Process16(const uint16_t*, uint16_t, size_t, const void*, void*);
void Ssse3Process8(const uint8_t*, uint8_t, size_t, const void*, void*);
void Ssse3Process16Group(const uint16_t*, const uint16_t*, size_t, size_t, const void* const*,
                         void*);
void Ssse3Process16Groups(const uint16_t*, const uint16_t* const*, size_t, size_t, size_t,
                          const void* const*, void* const*);
void Ssse3Prepare16(size_t, void*);
#endif

// Every set built into the program, fastest first; the portable set is last and always available.
const GfKernelSet* GfKernelSets(size_t& count);
// The first available set, chosen at start-up.
const GfKernelSet& ChosenGfKernels();

// What the vector kernels build their per-call tables from: multiples[j] = factor x 2^j, for
// j < 16 in GF(2^16) and j < 8 in GF(2^8).
void PowerMultiples16(uint16_t factor, uint16_t* multiples);
void PowerMultiples8(uint8_t factor, uint8_t* multiples);

// What doubling a GF(2^16) symbol adds when its top bit leaves it: the generator's low 16 bits.
constexpr uint16_t kDoublingReduction16 = 0x100B;

#endif
