/*
 * Checks CRC-32 table entries, known checksums, continuation over split data and zero padding;
 * UpdateCrc32 works on the raw register, which is inverted to give the checksum. The included
 * crc_variants.h adds its own tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "crc.h"
#include "crc_variants.h"
#include "testutil.h"

namespace {

TEST(Crc32, TableEntries) {
  struct Case { int index; uint32_t value; } cases[] = {{0, 0}, {1, 0x77073096u}, {255, 0x2D02EF8Du}};
  for (const auto& c : cases) EXPECT_EQ(Crc32Table[c.index], c.value) << "entry " << c.index;
}

TEST(Crc32, CheckValueAndEmptyRange) {
  EXPECT_EQ(Crc32Of("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32Of(""), 0u);
  EXPECT_EQ(UpdateCrc32(0x12345678u, 0, nullptr), 0x12345678u);
}

TEST(Crc32, ContinuesOverAFollowingRangeAtEverySplit) {
  const std::string data = RandomBytes(300, 7);
  const uint32_t whole = Crc32Of(data);
  for (size_t split = 0; split <= data.size(); split++) {
    uint32_t first = Crc32Of(data.substr(0, split));
    // ~first turns the finished checksum back into the register. At split 300 the second range is
    // empty.
    uint32_t continued = ~UpdateCrc32(~first, data.size() - split, data.data() + split);
    ASSERT_EQ(continued, whole) << "split at " << split;
  }
}

TEST(Crc32, ZeroStepPadsAShortBlock) {
  // A short block is checksummed as if padded with zeros: the step with data byte 0.
  const std::string data = "short block";
  uint32_t crc = UpdateCrc32(0xFFFFFFFFu, data.size(), data.data());
  // The 11 data bytes and 21 zero steps make 32 bytes.
  for (int i = 0; i < 21; i++) crc = Crc32Table[crc & 0xFF] ^ (crc >> 8);
  EXPECT_EQ(~crc, Crc32Of(data + std::string(21, '\0')));
}

}  // namespace
