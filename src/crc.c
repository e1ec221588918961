/* The CRC-32 table and step shared by korvane and kolyenc. */
#include "crc.h"

uint32_t Crc32Table[256];

/* Entry i is i run through eight shift steps, XORing the polynomial whenever a 1 bit falls out.
   A constructor fills it before main, or when the module is loaded, so readers never race. */
__attribute__((constructor)) static void FillCrc32Table(void) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++) {
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    }
    Crc32Table[i] = c;
  }
}

uint32_t UpdateCrc32(uint32_t crc, size_t length, const void* buffer) {
  const unsigned char* p = (const unsigned char*)buffer;
  while (length-- > 0) {
    crc = Crc32Table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}
