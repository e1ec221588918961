// Every CRC-32 implementation built for this target and usable on this processor gives the
// register of the byte loop, for every length, alignment and starting register. Shared by the
// korvane and the kolyenc tests, since each deliverable compiles the CRC unit on its own.
#ifndef KORVANE_CRC_VARIANTS_H
#define KORVANE_CRC_VARIANTS_H

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crc.h"

namespace crc_variants {

struct Variant {
  const char* name;
  bool expected;  // whether this processor and target must offer it
};

inline std::vector<Variant> Variants() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  const bool vpclmul = pclmul && __builtin_cpu_supports("vpclmulqdq");
  const bool vpclmul256 = vpclmul && __builtin_cpu_supports("avx2");
  const bool vpclmul512 =
      vpclmul && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return {{"slice16", true},
          {"pclmul", pclmul},
          {"vpclmul256", vpclmul256},
          {"vpclmul512", vpclmul512}};
#else
  return {{"slice16", true}};
#endif
}

// The variants this processor can run, each with its name.
inline std::vector<std::pair<const char*, Crc32Function>> Available() {
  std::vector<std::pair<const char*, Crc32Function>> available;
  for (const auto& v : Variants()) {
    if (Crc32Function f = Crc32Variant(v.name)) available.emplace_back(v.name, f);
  }
  return available;
}

// 64 bytes of slack before the data, so every alignment of every length can be taken.
inline std::vector<unsigned char> RandomBuffer(size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<unsigned char> bytes(length + 64);
  for (auto& b : bytes) b = static_cast<unsigned char>(generator());
  return bytes;
}

}  // namespace crc_variants

TEST(Crc32Variants, EachIsOfferedWhereTheProcessorHasItsInstructions) {
  ASSERT_NE(Crc32Variant("bytewise"), nullptr);
  EXPECT_EQ(Crc32Variant("no such variant"), nullptr);
  for (const auto& v : crc_variants::Variants()) {
    EXPECT_EQ(Crc32Variant(v.name) != nullptr, v.expected) << v.name;
  }
}

// Past several whole steps of the widest loop, so every count of steps, of whole vectors after
// them and of bytes after those is taken.
TEST(Crc32Variants, EqualTheByteLoopAtEveryLengthToAFewThousandAndEveryAlignment) {
  const size_t maxLength = 3000;
  const Crc32Function reference = Crc32Variant("bytewise");
  const auto buffer = crc_variants::RandomBuffer(maxLength, 11);
  const auto variants = crc_variants::Available();
  std::mt19937 generator(12);
  for (size_t length = 0; length <= maxLength; length++) {
    for (size_t align = 0; align < 64; align++) {
      const uint32_t start = static_cast<uint32_t>(generator());
      const unsigned char* data = buffer.data() + align;
      const uint32_t expected = reference(start, length, data);
      for (const auto& [name, variant] : variants) {
        ASSERT_EQ(variant(start, length, data), expected)
            << name << " length " << length << " alignment " << align;
      }
    }
  }
}

TEST(Crc32Variants, EqualTheByteLoopOnLargeBuffers) {
  const Crc32Function reference = Crc32Variant("bytewise");
  const size_t lengths[] = {1023, 4096, 4096 + 200, 65536 + 77, (1 << 20) + 255};
  const auto buffer = crc_variants::RandomBuffer((1 << 20) + 255, 13);
  const auto variants = crc_variants::Available();
  std::mt19937 generator(14);
  for (size_t length : lengths) {
    for (size_t align : {0, 1, 15, 33, 63}) {
      const uint32_t start = static_cast<uint32_t>(generator());
      const unsigned char* data = buffer.data() + align;
      const uint32_t expected = reference(start, length, data);
      EXPECT_EQ(UpdateCrc32(start, length, data), expected) << "length " << length;
      for (const auto& [name, variant] : variants) {
        EXPECT_EQ(variant(start, length, data), expected)
            << name << " length " << length << " alignment " << align;
      }
    }
  }
}

#endif
