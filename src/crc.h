/* The CRC-32 table and step (reflected polynomial 0xEDB88320). Plain C, so that both korvane and
   the kolyenc module compile this one unit. */
#ifndef KORVANE_CRC_H
#define KORVANE_CRC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Filled once before main (or when the shared object is loaded), only read afterwards. */
extern uint32_t Crc32Table[256];

/* Runs the step crc = Crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8) over every byte of the buffer.
   No complement is applied on entry or exit. */
uint32_t UpdateCrc32(uint32_t crc, size_t length, const void* buffer);

/* One implementation of UpdateCrc32; all of them give the same register. */
typedef uint32_t (*Crc32Function)(uint32_t crc, size_t length, const void* buffer);

/* The implementation called name: "bytewise" (the reference loop), "slice16", and on x86-64
   "pclmul", "vpclmul256" and "vpclmul512". NULL when it is not built for this target or the processor lacks its
   instructions. UpdateCrc32 runs the fastest one available. */
Crc32Function Crc32Variant(const char* name);

#ifdef __cplusplus
}
#endif

#endif
