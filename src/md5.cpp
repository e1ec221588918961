// MD5 (RFC 1321), written for any host byte order and alignment: input words and the digest
// are read and written byte by byte, least significant byte first.
#include "md5.h"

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

inline u32 F(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
inline u32 G(u32 x, u32 y, u32 z) { return y ^ (z & (x ^ y)); }
inline u32 H(u32 x, u32 y, u32 z) { return x ^ y ^ z; }
inline u32 I(u32 x, u32 y, u32 z) { return y ^ (x | ~z); }

// One step: a = b + ((a + f(b, c, d) + X[k] + T[i]) <<< s).
template <u32 (*f)(u32, u32, u32)>
inline void Step(u32& a, u32 b, u32 c, u32 d, u32 x, u32 t, int s) {
  a = b + RotateLeft(a + f(b, c, d) + x + t, s);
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

void MD5Hasher::Compress(const u8* input) {
  u32 x[16];
  for (int i = 0; i < 16; i++) x[i] = ReadLittleEndian32(input + 4 * i);

  u32 a = chaining[0], b = chaining[1], c = chaining[2], d = chaining[3];

  // Each round runs four steps at a time, rotating the roles of a, b, c and d.
  static const int kShift1[4] = {7, 12, 17, 22};
  for (int i = 0; i < 16; i += 4) {
    Step<F>(a, b, c, d, x[i], kSine[i], kShift1[0]);
    Step<F>(d, a, b, c, x[i + 1], kSine[i + 1], kShift1[1]);
    Step<F>(c, d, a, b, x[i + 2], kSine[i + 2], kShift1[2]);
    Step<F>(b, c, d, a, x[i + 3], kSine[i + 3], kShift1[3]);
  }
  static const int kShift2[4] = {5, 9, 14, 20};
  for (int i = 16; i < 32; i += 4) {
    Step<G>(a, b, c, d, x[(5 * i + 1) & 15], kSine[i], kShift2[0]);
    Step<G>(d, a, b, c, x[(5 * i + 6) & 15], kSine[i + 1], kShift2[1]);
    Step<G>(c, d, a, b, x[(5 * i + 11) & 15], kSine[i + 2], kShift2[2]);
    Step<G>(b, c, d, a, x[(5 * i + 16) & 15], kSine[i + 3], kShift2[3]);
  }
  static const int kShift3[4] = {4, 11, 16, 23};
  for (int i = 32; i < 48; i += 4) {
    Step<H>(a, b, c, d, x[(3 * i + 5) & 15], kSine[i], kShift3[0]);
    Step<H>(d, a, b, c, x[(3 * i + 8) & 15], kSine[i + 1], kShift3[1]);
    Step<H>(c, d, a, b, x[(3 * i + 11) & 15], kSine[i + 2], kShift3[2]);
    Step<H>(b, c, d, a, x[(3 * i + 14) & 15], kSine[i + 3], kShift3[3]);
  }
  static const int kShift4[4] = {6, 10, 15, 21};
  for (int i = 48; i < 64; i += 4) {
    Step<I>(a, b, c, d, x[(7 * i) & 15], kSine[i], kShift4[0]);
    Step<I>(d, a, b, c, x[(7 * i + 7) & 15], kSine[i + 1], kShift4[1]);
    Step<I>(c, d, a, b, x[(7 * i + 14) & 15], kSine[i + 2], kShift4[2]);
    Step<I>(b, c, d, a, x[(7 * i + 21) & 15], kSine[i + 3], kShift4[3]);
  }

  chaining[0] += a;
  chaining[1] += b;
  chaining[2] += c;
  chaining[3] += d;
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
    Compress(block);
    waiting = 0;
  }
  // Whole blocks are compressed straight from the caller's buffer.
  for (; length >= 64; input += 64, length -= 64) Compress(input);
  if (length > 0) {
    std::memcpy(block, input, length);
    waiting = static_cast<u32>(length);
  }
}

void MD5Hasher::UpdateZeros(u32 count) {
  if (waiting > 0) {
    u32 take = 64 - waiting < count ? 64 - waiting : count;
    Update(kZeroBlock, take);
    count -= take;
  }
  total += count - count % 64;
  for (u32 blocks = count / 64; blocks > 0; blocks--) Compress(kZeroBlock);
  Update(kZeroBlock, count % 64);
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
