// MD5 (RFC 1321), written for any host byte order and alignment: input words and the digest
// are read and written byte by byte, least significant byte first.
#include "md5.h"

#include <algorithm>
#include <cstring>

bool MD5Hash::operator==(const MD5Hash& other) const {
  return std::memcmp(hash, other.hash, sizeof(hash)) == 0;
}

bool MD5Hash::operator<(const MD5Hash& other) const {
  for (int i = 15; i >= 0; i--) {
    if (hash[i] != other.hash[i]) return hash[i] < other.hash[i];
  }
  return false;
}

namespace {

// T[i] = floor(2^32 * abs(sin(i + 1))), the additive constants of the 64 steps.
const u32 kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

const u8 kZeroBlock[64] = {};

inline u32 ReadLittleEndian32(const u8* p) {
  return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

inline u32 RotateLeft(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// The round functions, each added to the rest of a step's sum. G's two terms have no bits in
// common, so they are added one after the other: the term without x can be added before x is
// known, which shortens the chain from step to step.
struct F {
  static u32 Add(u32 sum, u32 x, u32 y, u32 z) { return sum + (z ^ (x & (y ^ z))); }
};
struct G {
  static u32 Add(u32 sum, u32 x, u32 y, u32 z) { return (sum + (y & ~z)) + (x & z); }
};
struct H {
  static u32 Add(u32 sum, u32 x, u32 y, u32 z) { return sum + (x ^ y ^ z); }
};
struct I {
  static u32 Add(u32 sum, u32 x, u32 y, u32 z) { return sum + (y ^ (x | ~z)); }
};

// The state of N independent MD5 computations, one lane each, compressed together so that the
// lanes' dependency chains overlap.
template <int N>
struct Lanes {
  u32 a[N], b[N], c[N], d[N];
  const u8* input[N];
};

// One step in every lane: a = b + ((a + f(b, c, d) + X[k] + T[i]) <<< s).
// The message words are read where they lie, at each use: the loads stay off the chain.
template <typename Round, int N>
inline void Step(u32 (&a)[N], const u32 (&b)[N], const u32 (&c)[N], const u32 (&d)[N],
                 const u8* const (&input)[N], int k, int i, int s) {
#pragma GCC unroll 2
  for (int n = 0; n < N; n++) {
    const u32 x = ReadLittleEndian32(input[n] + 4 * k);
    a[n] = b[n] + RotateLeft(Round::Add(a[n] + x + kSine[i], b[n], c[n], d[n]), s);
  }
}

// Four steps of a round, rotating the roles of a, b, c and d; the message word of step i is
// X[(first + stride * i) mod 16].
template <typename Round, int N>
inline void FourSteps(Lanes<N>& v, int i, int first, int stride, const int (&shift)[4]) {
  Step<Round>(v.a, v.b, v.c, v.d, v.input, (first + stride * i) & 15, i, shift[0]);
  Step<Round>(v.d, v.a, v.b, v.c, v.input, (first + stride * (i + 1)) & 15, i + 1, shift[1]);
  Step<Round>(v.c, v.d, v.a, v.b, v.input, (first + stride * (i + 2)) & 15, i + 2, shift[2]);
  Step<Round>(v.b, v.c, v.d, v.a, v.input, (first + stride * (i + 3)) & 15, i + 3, shift[3]);
}

// The compression function of RFC 1321 over blocks consecutive 64-byte blocks per lane (the
// input of a lane advances by 64 bytes per block, unless still is set); the chaining words stay
// in registers from block to block.
template <int N>
inline void CompressLanes(u32* const (&chaining)[N], const u8* const (&input)[N], size_t blocks,
                          bool still = false) {
  u32 state[N][4];
  Lanes<N> v;
#pragma GCC unroll 2
  for (int n = 0; n < N; n++) {
    for (int w = 0; w < 4; w++) state[n][w] = chaining[n][w];
    v.input[n] = input[n];
  }
  static const int kShift1[4] = {7, 12, 17, 22}, kShift2[4] = {5, 9, 14, 20};
  static const int kShift3[4] = {4, 11, 16, 23}, kShift4[4] = {6, 10, 15, 21};
  for (; blocks > 0; blocks--) {
#pragma GCC unroll 2
    for (int n = 0; n < N; n++) {
      v.a[n] = state[n][0];
      v.b[n] = state[n][1];
      v.c[n] = state[n][2];
      v.d[n] = state[n][3];
    }
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) FourSteps<F>(v, i, 0, 1, kShift1);
#pragma GCC unroll 4
    for (int i = 16; i < 32; i += 4) FourSteps<G>(v, i, 1, 5, kShift2);
#pragma GCC unroll 4
    for (int i = 32; i < 48; i += 4) FourSteps<H>(v, i, 5, 3, kShift3);
#pragma GCC unroll 4
    for (int i = 48; i < 64; i += 4) FourSteps<I>(v, i, 0, 7, kShift4);
#pragma GCC unroll 2
    for (int n = 0; n < N; n++) {
      state[n][0] += v.a[n];
      state[n][1] += v.b[n];
      state[n][2] += v.c[n];
      state[n][3] += v.d[n];
      if (!still) v.input[n] += 64;
    }
  }
#pragma GCC unroll 2
  for (int n = 0; n < N; n++) {
    for (int w = 0; w < 4; w++) chaining[n][w] = state[n][w];
  }
}

}  // namespace

void MD5Hasher::Reset() {
  chaining[0] = 0x67452301;
  chaining[1] = 0xefcdab89;
  chaining[2] = 0x98badcfe;
  chaining[3] = 0x10325476;
  waiting = 0;
  total = 0;
}

void MD5Hasher::Compress(const u8* input, size_t blocks, bool still) {
  u32* const lanes[1] = {chaining};
  const u8* const inputs[1] = {input};
  CompressLanes<1>(lanes, inputs, blocks, still);
}

void MD5Hasher::Update(const void* buffer, size_t length) {
  const u8* input = static_cast<const u8*>(buffer);
  total += length;

  if (waiting > 0) {
    size_t take = 64 - waiting;
    if (take > length) take = length;
    std::memcpy(block + waiting, input, take);
    waiting += static_cast<u32>(take);
    input += take;
    length -= take;
    if (waiting < 64) return;
    Compress(block, 1);
    waiting = 0;
  }
  // Whole blocks are compressed straight from the caller's buffer.
  Compress(input, length / 64);
  input += length / 64 * 64;
  length %= 64;
  if (length > 0) {
    std::memcpy(block, input, length);
    waiting = static_cast<u32>(length);
  }
}

void MD5Hasher::UpdateTwo(MD5Hasher& first, const void* firstbuffer, size_t firstlength,
                          MD5Hasher& second, const void* secondbuffer, size_t secondlength) {
  const u8* p = static_cast<const u8*>(firstbuffer);
  const u8* q = static_cast<const u8*>(secondbuffer);
  // Complete the blocks waiting in either; then both start on a block boundary, or one has
  // nothing left.
  size_t head = first.waiting > 0 ? std::min<size_t>(64 - first.waiting, firstlength) : 0;
  first.Update(p, head);
  p += head;
  firstlength -= head;
  head = second.waiting > 0 ? std::min<size_t>(64 - second.waiting, secondlength) : 0;
  second.Update(q, head);
  q += head;
  secondlength -= head;

  const size_t together = std::min(firstlength, secondlength) / 64 * 64;
  u32* const lanes[2] = {first.chaining, second.chaining};
  const u8* const inputs[2] = {p, q};
  CompressLanes<2>(lanes, inputs, together / 64);
  first.total += together;
  second.total += together;
  first.Update(p + together, firstlength - together);
  second.Update(q + together, secondlength - together);
}

void MD5Hasher::UpdateZeros(u32 count) {
  if (waiting > 0) {
    u32 take = 64 - waiting < count ? 64 - waiting : count;
    Update(kZeroBlock, take);
    count -= take;
  }
  total += count - count % 64;
  Compress(kZeroBlock, count / 64, true);
  Update(kZeroBlock, count % 64);
}

void UpdateZeros(MD5Hasher& hasher, u64 count) {
  while (count != 0) {
    const u32 piece = count > 0x80000000u ? 0x80000000u : static_cast<u32>(count);
    hasher.UpdateZeros(piece);
    count -= piece;
  }
}

void MD5Hasher::Finish(MD5Hash& digest) {
  const u64 bitcount = total << 3;

  u8 pad[72] = {0x80};
  const u32 padlength = waiting < 56 ? 56 - waiting : 120 - waiting;
  for (int i = 0; i < 8; i++) pad[padlength + i] = static_cast<u8>(bitcount >> (8 * i));
  Update(pad, padlength + 8);

  for (int word = 0; word < 4; word++) {
    for (int i = 0; i < 4; i++) digest.hash[4 * word + i] = static_cast<u8>(chaining[word] >> (8 * i));
  }
}
