/*
 * Tests the MD5 hasher by reaching one digest along different paths: whole messages, split input,
 * runs of zeros, copies taken part way and two hashers fed together. Expected values are either
 * listed digests, a plain Update over the same bytes, or a message padded by hand whose chaining
 * words are read through MD5HasherProbe. The helpers OneShot and InPieces feed a fresh hasher and
 * pass it to Digest, which finishes a copy. The last tests cover how digests compare and sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "md5.h"
#include "testutil.h"

// Reaches the hasher's state, so that byte counts beyond 2^32 and the padding can be tested
// without hashing gigabytes.
struct MD5HasherProbe {
  // Returned by reference so that a test can set the byte count as well as read it.
  static u64& Total(MD5Hasher& hasher) { return hasher.total; }
  static u32 Waiting(const MD5Hasher& hasher) { return hasher.waiting; }
  // The chaining words as digest bytes, each word least significant byte first.
  static std::string State(const MD5Hasher& hasher) {
    std::string bytes;
    for (u32 word : hasher.chaining) {
      // Shifting takes the bytes out by value, so the result does not depend on the byte order of
      // the machine.
      for (int i = 0; i < 4; i++) bytes += static_cast<char>((word >> (8 * i)) & 0xFF);
    }
    return bytes;
  }
};

namespace {

std::string Hex(const MD5Hash& digest) {
  std::string text;
  // Two hex digits and the terminating zero that snprintf writes.
  char pair[3];
  for (u8 byte : digest.hash) {
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    text += pair;
  }
  return text;
}

std::string Bytes(const MD5Hash& digest) {
  return std::string(reinterpret_cast<const char*>(digest.hash), sizeof(digest.hash));
}

// The hasher comes in by value: Finish adds the padding to this copy, and the caller's hasher can
// still be fed or inspected.
MD5Hash Digest(MD5Hasher hasher) {
  MD5Hash digest;
  hasher.Finish(digest);
  return digest;
}

MD5Hash OneShot(const std::string& data) {
  MD5Hasher hasher;
  hasher.Update(data.data(), data.size());
  return Digest(hasher);
}

// Feeds data in pieces of the given sizes, cycling through them.
MD5Hash InPieces(const std::string& data, const std::vector<size_t>& sizes) {
  MD5Hasher hasher;
  size_t position = 0;
  for (size_t i = 0; position < data.size(); i++) {
    // The last piece is cut to what remains. Sizes of zero are allowed and test empty updates, but
    // at least one must be larger or position would never reach the end.
    size_t size = std::min(sizes[i % sizes.size()], data.size() - position);
    hasher.Update(data.data() + position, size);
    position += size;
  }
  return Digest(hasher);
}

// The 62-byte message leaves no room for the bit count in its first block, since 62 + 1 + 8 is 71,
// so its padding runs into a second one. The 80-byte message fills a block and leaves 16 bytes
// waiting.
TEST(MD5Hasher, TestSuiteOfTheRfc) {
  struct Case { const char* message; const char* digest; } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(OneShot(c.message)), c.digest) << '"' << c.message << '"';
}

// Finish leaves the padding in the state, so Reset has to restore the chaining words, the total
// and the waiting count before the hasher can take a new message.
TEST(MD5Hasher, ResetStartsOver) {
  MD5Hasher hasher;
  hasher.Update("some earlier data", 17);
  MD5Hash ignored;
  hasher.Finish(ignored);
  hasher.Reset();
  hasher.Update("abc", 3);
  EXPECT_EQ(Hex(Digest(hasher)), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5Hasher, AnySplitGivesTheOneShotDigest) {
  const std::string data = RandomBytes(1000, 11);
  const MD5Hash whole = OneShot(data);
  // The sizes lie around the 64-byte block: pieces that never fill it alone, fill it exactly or
  // spill one byte over, with empty pieces between.
  const std::vector<std::vector<size_t>> schemes = {
      {1}, {63}, {64}, {65}, {0, 1, 63, 64, 65}, {7, 0, 121}, {128, 1}, {1000}};
  for (const auto& sizes : schemes) {
    EXPECT_EQ(InPieces(data, sizes), whole) << "pieces of " << sizes[0] << "...";
  }
  std::mt19937 generator(5);
  for (int round = 0; round < 50; round++) {
    std::vector<size_t> sizes;
    for (int i = 0; i < 8; i++) sizes.push_back(generator() % 200);
    // The eight sizes before may all be zero; this one is at least 1, which InPieces needs to come
    // to an end.
    sizes.push_back(1 + generator() % 200);
    ASSERT_EQ(InPieces(data, sizes), whole) << "random round " << round;
  }
}

TEST(MD5Hasher, UpdateZerosMatchesUpdateOverZeros) {
  const std::string lead = RandomBytes(63, 3);
  for (u32 waiting : {0u, 1u, 37u, 63u}) {
    // Together with the waiting bytes these counts stop just short of a block and fill it exactly:
    // with 37 waiting, 26 zeros make 63 and 27 make 64.
    for (u32 count : {0u, 1u, 26u, 27u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 70000u}) {
      MD5Hasher zeros, plain;
      zeros.Update(lead.data(), waiting);
      plain.Update(lead.data(), waiting);
      zeros.UpdateZeros(count);
      const std::string bytes(count, '\0');
      plain.Update(bytes.data(), bytes.size());
      // The state is compared before the digest, so a wrong count shows up as itself and not just
      // as a different hash.
      EXPECT_EQ(MD5HasherProbe::Total(zeros), MD5HasherProbe::Total(plain));
      EXPECT_EQ(MD5HasherProbe::Waiting(zeros), MD5HasherProbe::Waiting(plain));
      EXPECT_EQ(Digest(zeros), Digest(plain)) << waiting << " waiting, " << count << " zeros";
    }
  }
}

TEST(MD5Hasher, FinishPadsTheLastBlockAsTheRfcLaysItOut) {
  // Each message is finished by the hasher and, independently, padded here by hand: 0x80,
  // zeros up to 56 modulo 64, then the bit count least significant byte first.
  for (size_t length : {0, 1, 55, 56, 63, 64, 119, 120}) {
    const std::string message = RandomBytes(length, 17);
    // Room is needed for 0x80 and an 8-byte count. With 55 bytes the padding is 56 - 55 = 1 byte,
    // ending the block at 64; with 56 it is 120 - 56 = 64 bytes, ending the next one at 128.
    size_t padlength = length % 64 < 56 ? 56 - length % 64 : 120 - length % 64;
    std::string padded = message + '\x80' + std::string(padlength - 1, '\0');
    for (int i = 0; i < 8; i++) padded += static_cast<char>(((u64(length) * 8) >> (8 * i)) & 0xFF);
    ASSERT_EQ(padded.size() % 64, 0u);

    MD5Hasher byhand;
    byhand.Update(padded.data(), padded.size());
    MD5Hasher finished;
    finished.Update(message.data(), message.size());
    MD5Hash digest;
    finished.Finish(digest);
    // The padded message ends on a block boundary, so after a plain Update the chaining words
    // already are the digest and Finish is not needed on this side.
    EXPECT_EQ(Bytes(digest), MD5HasherProbe::State(byhand)) << length << " bytes";
    // Finish counts the padding and the length field in the total as well.
    EXPECT_EQ(MD5HasherProbe::Total(finished), padded.size()) << length << " bytes";
    EXPECT_EQ(MD5HasherProbe::Waiting(finished), 0u);
  }
}

TEST(MD5Hasher, PadsOneByteAfter55AndAWholeBlockAfter56) {
  for (auto c : {std::pair<size_t, u64>{55, 64}, {56, 128}}) {
    MD5Hasher hasher;
    // The temporary string lives until the end of the full expression, so its data stays valid
    // during the call.
    hasher.Update(std::string(c.first, 'x').data(), c.first);
    MD5Hash digest;
    hasher.Finish(digest);
    EXPECT_EQ(MD5HasherProbe::Total(hasher), c.second) << c.first << " bytes waiting";
  }
}

TEST(MD5Hasher, CopyTakenPartWayGivesThePrefixDigest) {
  const size_t prefix = 16384;
  for (size_t length : {size_t(40000), size_t(16384), size_t(1000)}) {
    const std::string data = RandomBytes(length, 23);
    // For 40000 bytes the copy is taken at 16384. For the two shorter lengths it is taken at the
    // end, and the second Update gets no bytes.
    const size_t boundary = std::min(prefix, length);
    MD5Hasher running;
    running.Update(data.data(), boundary);
    MD5Hasher copy = running;
    MD5Hash prefixdigest;
    copy.Finish(prefixdigest);
    running.Update(data.data() + boundary, length - boundary);
    EXPECT_EQ(prefixdigest, OneShot(data.substr(0, boundary))) << length;
    EXPECT_EQ(Digest(running), OneShot(data)) << length;
    if (length <= prefix) {
      // Where the prefix is the whole message, one pass gives both digests, and they must agree.
      EXPECT_EQ(prefixdigest, Digest(running));
    }
  }
}

TEST(MD5Hasher, CountsTotalsBeyond32Bits) {
  // The hasher is put just below a large total with the matching bytes waiting, fed across
  // the boundary, and finished; the last block is also built by hand from the full bit count.
  const u64 starts[] = {(u64(1) << 32) - 6, (u64(1) << 33) - 64, (u64(1) << 61) - 3};
  const std::string lead = RandomBytes(64, 29);
  for (u64 start : starts) {
    for (bool zeros : {false, true}) {
      for (u32 fed : {10u, 200u}) {
        MD5Hasher hasher;
        // Feeding start % 64 bytes makes the waiting count match the total set next: 58 for the
        // first start, 0 for the second, 61 for the third. No block is complete yet, so the
        // chaining words are still the initial ones.
        hasher.Update(lead.data(), static_cast<size_t>(start % 64));
        MD5HasherProbe::Total(hasher) = start;
        const MD5Hasher before = hasher;
        const std::string data = zeros ? std::string(fed, '\0') : RandomBytes(fed, 31);
        if (zeros) {
          hasher.UpdateZeros(fed);
        } else {
          hasher.Update(data.data(), data.size());
        }
        const u64 total = start + fed;
        EXPECT_EQ(MD5HasherProbe::Total(hasher), total);

        // This copy dates from before the feed, so it takes the data once, within the tail that
        // also holds the padding and the count.
        MD5Hasher byhand = before;
        std::string tail = data + '\x80';
        while ((start + tail.size()) % 64 != 56) tail += '\0';
        for (int i = 0; i < 8; i++) tail += static_cast<char>(((total << 3) >> (8 * i)) & 0xFF);
        byhand.Update(tail.data(), tail.size());
        ASSERT_EQ(MD5HasherProbe::Waiting(byhand), 0u);
        EXPECT_EQ(Bytes(Digest(hasher)), MD5HasherProbe::State(byhand))
            << "total " << total << (zeros ? " zeros" : " bytes");
      }
    }
  }
}

TEST(MD5Hash, EqualityComparesAllBytes) {
  MD5Hash a = OneShot("a"), b = a;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  // One flipped bit in each position in turn catches a comparison that leaves out a byte.
  for (int i = 0; i < 16; i++) {
    b = a;
    b.hash[i] ^= 1;
    EXPECT_FALSE(a == b) << "byte " << i;
    EXPECT_TRUE(a != b) << "byte " << i;
  }
}

TEST(MD5Hash, OrdersFromByte15DownUnsigned) {
  // An otherindex of -1 means no second byte. Otherwise the second byte is ordered the opposite
  // way, so a comparison that ranks it first gets the case wrong.
  struct Case { int index; u8 lower, higher; int otherindex; u8 otherlower, otherhigher; } cases[] = {
      {0, 0x01, 0x02, -1, 0, 0},        // only byte 0 differs
      {0, 0x7F, 0x80, -1, 0, 0},        // unsigned: 0x80 is above 0x7F
      {15, 0x00, 0x01, 0, 0xFF, 0x00},  // byte 15 decides whatever byte 0 holds
      {15, 0x7F, 0x80, 14, 0xFF, 0x00},
      {8, 0x10, 0x11, 7, 0xFF, 0x00},   // byte 8 outranks byte 7
  };
  for (const auto& c : cases) {
    MD5Hash low = OneShot("base"), high = low;
    low.hash[c.index] = c.lower;
    high.hash[c.index] = c.higher;
    if (c.otherindex >= 0) {
      low.hash[c.otherindex] = c.otherlower;
      high.hash[c.otherindex] = c.otherhigher;
    }
    EXPECT_TRUE(low < high) << "byte " << c.index;
    EXPECT_FALSE(high < low) << "byte " << c.index;
    // Sorting needs a strict order, in which no digest is below itself.
    EXPECT_FALSE(low < low) << "byte " << c.index;
  }
}

}  // namespace

namespace {

TEST(MD5Hasher, UpdateTwoGivesTheDigestsOfTwoSeparatePasses) {
  // Two hashers, each with some bytes already waiting, fed from overlapping or separate ranges of
  // every length: the digests and the state are those of two plain Updates.
  const std::string data = RandomBytes(700, 37);
  const std::string lead = RandomBytes(63, 41);
  const size_t edges[] = {0, 1, 55, 63, 64, 65, 128, 200, 511};
  // The waiting bytes cover both hashers at a block start, just one of them there, one a single
  // byte short of a block, and both equally far into one.
  struct Phase { size_t first, second; } phases[] = {{0, 0}, {0, 17}, {63, 1}, {40, 40}};
  for (const auto& phase : phases) {
    for (size_t length = 0; length <= 300; length++) {
      for (size_t other : edges) {
        // Swapping gives either hasher the longer range, so the bytes left after the common part
        // are tried on both sides.
        for (bool swapped : {false, true}) {
          const size_t firstlength = swapped ? other : length;
          const size_t secondlength = swapped ? length : other;
          // The shift is at most 63 and the longest range 511, so reads end by byte 574 of the
          // 700. A length of 64 gives shift 0 and both read the same bytes; a length of 1 gives 7.
          const size_t secondstart = (length * 7) % 64;  // the same bytes, or shifted ones
          MD5Hasher first, second;
          first.Update(lead.data(), phase.first);
          second.Update(lead.data(), phase.second);
          // Copied after the lead bytes, so the separate passes start from the same state as the
          // pair.
          MD5Hasher firstalone = first, secondalone = second;
          MD5Hasher::UpdateTwo(first, data.data(), firstlength, second, data.data() + secondstart,
                               secondlength);
          firstalone.Update(data.data(), firstlength);
          secondalone.Update(data.data() + secondstart, secondlength);
          ASSERT_EQ(MD5HasherProbe::Total(first), MD5HasherProbe::Total(firstalone));
          ASSERT_EQ(MD5HasherProbe::Waiting(second), MD5HasherProbe::Waiting(secondalone));
          ASSERT_EQ(Digest(first), Digest(firstalone))
              << firstlength << " and " << secondlength << " bytes";
          ASSERT_EQ(Digest(second), Digest(secondalone))
              << firstlength << " and " << secondlength << " bytes";
        }
      }
    }
  }
}

TEST(MD5Hasher, UpdateTwoOverTheRfcTestSuite) {
  // Each message of the test suite, hashed in both lanes at once, gives its listed digest twice.
  struct Case { const char* message; const char* digest; } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    const size_t length = std::string(c.message).size();
    MD5Hasher first, second;
    MD5Hasher::UpdateTwo(first, c.message, length, second, c.message, length);
    EXPECT_EQ(Hex(Digest(first)), c.digest) << '"' << c.message << '"';
    EXPECT_EQ(Hex(Digest(second)), c.digest) << '"' << c.message << '"';
  }
}

}  // namespace
