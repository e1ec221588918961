// MD5 (RFC 1321): the digest value and the running hash state.
#ifndef KORVANE_MD5_H
#define KORVANE_MD5_H

#include "korvane.h"

// A 16-byte digest, stored and compared exactly as MD5 outputs it.
class MD5Hash {
 public:
  u8 hash[16];

  bool operator==(const MD5Hash& other) const;
  bool operator!=(const MD5Hash& other) const { return !(*this == other); }
  // Orders the digests as 128-bit little-endian unsigned numbers: byte 15 decides first.
  bool operator<(const MD5Hash& other) const;
};

// A running MD5 computation. A plain value: a copy taken part-way finishes to the prefix's digest.
class MD5Hasher {
 public:
  MD5Hasher() { Reset(); }

  void Reset();
  void Update(const void* buffer, size_t length);
  void UpdateZeros(u32 count);
  // Feeds two hashers, each its own bytes, in one loop that compresses a block of each at once so
  // that the two computations overlap; the same as first.Update and then second.Update.
  static void UpdateTwo(MD5Hasher& first, const void* firstbuffer, size_t firstlength,
                        MD5Hasher& second, const void* secondbuffer, size_t secondlength);
  // Pads and writes the digest; the hasher must be reset before it is used again.
  void Finish(MD5Hash& digest);

 private:
  // The unit tests reach the state through this, to test byte counts beyond 2^32 cheaply.
  friend struct MD5HasherProbe;

  // Compresses blocks consecutive 64-byte blocks, or the same block again and again when still.
  void Compress(const u8* input, size_t blocks, bool still = false);

  u32 chaining[4];
  u8 block[64];
  u32 waiting;
  u64 total;
};

// Feeds count zero bytes, a count of any size.
void UpdateZeros(MD5Hasher& hasher, u64 count);

#endif
