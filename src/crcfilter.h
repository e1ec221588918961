// Bits for the values of some bits of a CRC-32, set where some expected block has that CRC: a
// clear bit proves that no block has the CRC, without touching the blocks. Two sets of bits: a
// small one that stays in the first-level cache, tested at every position, and a larger one,
// tested only where the small one lets a CRC through, that lets far fewer through. The large set
// is indexed by the CRC's low bits; the small one takes its bit from the low six and its word
// from bits further up, which may be other bits than the large set's, so that the two let through
// fewer CRCs together than the large one alone.
#ifndef KORVANE_CRCFILTER_H
#define KORVANE_CRCFILTER_H

#include "korvane.h"

class CrcFilter {
 public:
  // Both sets indexed by the CRC's low bits, under coarsemask and finemask.
  CrcFilter(const u64* coarse, u32 coarsemask, const u64* fine, u32 finemask)
      : CrcFilter(coarse, 6, coarsemask >> 6, fine, finemask) {}
  // The small set's word taken from the CRC's bits from wordshift on, under wordmask.
  CrcFilter(const u64* coarse, int wordshift, u32 wordmask, const u64* fine, u32 finemask)
      : coarse(coarse), fine(fine), wordshift(wordshift), wordmask(wordmask), finemask(finemask) {}
  bool RulesOut(u32 crc) const { return CoarseBit(crc) == 0 || Bit(fine, finemask, crc) == 0; }
  // 1 where the small set lets the CRC through, else 0: for testing several CRCs with one branch.
  u64 CoarseBit(u32 crc) const {
    return (coarse[(crc >> wordshift) & wordmask] >> (crc & 63)) & 1;
  }
  // Asks the cache for the large set's word of the CRC, ahead of FineBit.
  void PrefetchFine(u32 crc) const {
#if defined(__GNUC__)
    __builtin_prefetch(&fine[(crc & finemask) >> 6]);
#else
    (void)crc;
#endif
  }
  // The small set's words, and where in the CRC the index of its word lies.
  const u64* CoarseBits() const { return coarse; }
  int CoarseWordShift() const { return wordshift; }
  u32 CoarseWordMask() const { return wordmask; }
  // 1 where the large set lets the CRC through, else 0.
  u64 FineBit(u32 crc) const { return Bit(fine, finemask, crc); }
  bool operator==(const CrcFilter& other) const {
    return coarse == other.coarse && fine == other.fine && wordshift == other.wordshift &&
           wordmask == other.wordmask && finemask == other.finemask;
  }

 private:
  static u64 Bit(const u64* bits, u32 mask, u32 crc) {
    return (bits[(crc & mask) >> 6] >> (crc & 63)) & 1;
  }

  const u64* coarse;
  const u64* fine;
  int wordshift;
  u32 wordmask;
  u32 finemask;
};

#endif
