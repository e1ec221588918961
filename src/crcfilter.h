// A bit for each value of some low bits of a CRC-32, set where some expected block has that CRC:
// a clear bit proves that no block has the CRC, without touching the blocks.
#ifndef KORVANE_CRCFILTER_H
#define KORVANE_CRCFILTER_H

#include "korvane.h"

class CrcFilter {
 public:
  CrcFilter(const u64* bits, u32 mask) : bits(bits), mask(mask) {}
  bool RulesOut(u32 crc) const { return Bit(crc) == 0; }
  // 1 where some block may have the CRC, else 0: for testing several CRCs with one branch.
  u64 Bit(u32 crc) const { return (bits[(crc & mask) >> 6] >> (crc & 63)) & 1; }

 private:
  const u64* bits;
  u32 mask;
};

#endif
