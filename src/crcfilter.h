// Bits for the values of some low bits of a CRC-32, set where some expected block has that CRC:
// a clear bit proves that no block has the CRC, without touching the blocks. Two sets of bits: a
// small one that stays in the first-level cache, tested at every position, and a larger one,
// tested only where the small one lets a CRC through, that lets far fewer through.
#ifndef KORVANE_CRCFILTER_H
#define KORVANE_CRCFILTER_H

#include "korvane.h"

class CrcFilter {
 public:
  CrcFilter(const u64* coarse, u32 coarsemask, const u64* fine, u32 finemask)
      : coarse(coarse), fine(fine), coarsemask(coarsemask), finemask(finemask) {}
  bool RulesOut(u32 crc) const { return CoarseBit(crc) == 0 || Bit(fine, finemask, crc) == 0; }
  // 1 where the small set lets the CRC through, else 0: for testing several CRCs with one branch.
  u64 CoarseBit(u32 crc) const { return Bit(coarse, coarsemask, crc); }
  // Asks the cache for the large set's word of the CRC, ahead of FineBit.
  void PrefetchFine(u32 crc) const {
#if defined(__GNUC__)
    __builtin_prefetch(&fine[(crc & finemask) >> 6]);
#else
    (void)crc;
#endif
  }
  // The small set's words and the mask of the CRC bits that index them.
  const u64* CoarseBits() const { return coarse; }
  u32 CoarseMask() const { return coarsemask; }
  // 1 where the large set lets the CRC through, else 0.
  u64 FineBit(u32 crc) const { return Bit(fine, finemask, crc); }
  bool operator==(const CrcFilter& other) const {
    return coarse == other.coarse && fine == other.fine && coarsemask == other.coarsemask &&
           finemask == other.finemask;
  }

 private:
  static u64 Bit(const u64* bits, u32 mask, u32 crc) {
    return (bits[(crc & mask) >> 6] >> (crc & 63)) & 1;
  }

  const u64* coarse;
  const u64* fine;
  u32 coarsemask;
  u32 finemask;
};

#endif
