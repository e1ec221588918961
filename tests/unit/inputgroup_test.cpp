// The group of input chunks of creation and repair: how many chunks it holds, and that its tiled
// multiply gives exactly the sums of one Accumulate per input and output over the whole length.
#include "inputgroup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "testutil.h"

namespace {

struct CapacityCase {
  u64 chunklength;
  u64 budget;
  u32 capacity;
};

const u64 kAmple = u64(1) << 40;

// With memory to spare the group stops at 32 chunks or 4 MiB; a tighter budget takes what fits
// in it, counting every chunk at its 64-byte aligned length, and never less than one chunk.
TEST(InputGroup, HoldsWhatFitsItsBudget) {
  const CapacityCase cases[] = {
      {4, kAmple, 32},      {10000, kAmple, 32},     {131072, kAmple, 32},
      {131073, kAmple, 31}, {1 << 20, kAmple, 4},    {4 << 20, kAmple, 1},
      {9 << 20, kAmple, 1}, {10000, 0, 1},           {10000, 10047, 1},
      {10000, 10048, 1},    {10000, 2 * 10048, 2},   {10000, 3 * 10048 - 1, 2},
      {4, 64 * 31, 31},     {4, 64 * 31 + 63, 31},   {131072, 4 << 20, 32},
      {1 << 20, 3 << 20, 3}, {9 << 20, 1 << 20, 1},
  };
  for (const CapacityCase& c : cases) {
    InputGroup group;
    ASSERT_TRUE(group.Allocate(c.chunklength, c.budget));
    EXPECT_EQ(group.Capacity(), c.capacity) << c.chunklength << " in " << c.budget;
  }
}

// What the limit leaves once the outputs have theirs, and nothing when they take all of it.
TEST(InputGroup, BudgetIsWhatTheLimitLeaves) {
  EXPECT_EQ(InputGroup::Budget(16 << 20, 0), u64(16 << 20));
  EXPECT_EQ(InputGroup::Budget(16 << 20, 100 * 167772), u64((16 << 20) - 100 * 167772));
  EXPECT_EQ(InputGroup::Budget(16 << 20, 16 << 20), 0u);
  EXPECT_EQ(InputGroup::Budget(1 << 20, 5 << 20), 0u);
}

// Every chunk starts aligned and none overlaps the next: each keeps what was written into it.
TEST(InputGroup, ChunksAreAlignedAndApart) {
  InputGroup group;
  const size_t length = 1000;
  ASSERT_TRUE(group.Allocate(length, kAmple));
  for (u32 k = 0; k < group.Capacity(); k++) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(group.Chunk(k)) % 64, 0u);
    std::memset(group.Chunk(k), int(k + 1), length);
  }
  for (u32 k = 0; k < group.Capacity(); k++)
    EXPECT_EQ(std::string(reinterpret_cast<char*>(group.Chunk(k)), length),
              std::string(length, char(k + 1)));
}

struct MultiplyCase {
  const char* name;
  size_t length;
  u32 inputs;   // inputs declared
  u32 first;    // the first input of the group
  u32 count;    // chunks in the group
  u32 outputs;
};

// Lengths across and between tile ends (a group of 32 chunks works in tiles of 16 KiB, one of 3
// in tiles of 174720 bytes), one and many outputs, a group at the start, in the middle and at
// the end of the inputs.
const MultiplyCase kCases[] = {
    {"OneWord", 4, 1, 0, 1, 1},
    {"FullGroupAcrossTiles", 40004, 40, 0, 32, 3},
    {"FullGroupOneTileExactly", 16384, 32, 0, 32, 2},
    {"PartGroupInTheMiddle", 174720 + 68, 20, 7, 3, 5},
    {"LastGroupOfManyOutputs", 1000, 70, 64, 6, 40},
};

template <class g>
void ExpectSameSums(const MultiplyCase& c, size_t length) {
  ReedSolomon<g> rs;
  ASSERT_TRUE(rs.DeclareAllInputs(c.inputs));
  for (u32 j = 0; j < c.outputs; j++) rs.DeclareOutput(false, u16(j + 1));
  ASSERT_TRUE(rs.ComputeMatrix(CommandLine::nlSilent));

  InputGroup group;
  ASSERT_TRUE(group.Allocate(length, kAmple));
  ASSERT_GE(group.Capacity(), c.count);
  for (u32 k = 0; k < c.count; k++) {
    const std::string data = RandomBytes(length, 100 + k);
    std::memcpy(group.Chunk(k), data.data(), length);
  }
  const size_t stride = (length + 3) & ~size_t(3);
  std::vector<u32> start(c.outputs * stride / 4);
  for (size_t w = 0; w < start.size(); w++) start[w] = u32(w * 2654435761u);

  std::vector<u32> expected = start;
  u8* plain = reinterpret_cast<u8*>(expected.data());
  for (u32 k = 0; k < c.count; k++)
    for (u32 j = 0; j < c.outputs; j++)
      rs.Accumulate(length, c.first + k, group.Chunk(k), j, plain + j * stride);

  std::vector<u32> tiled = start;
  group.MultiplyInto(rs, length, c.first, c.count, reinterpret_cast<u8*>(tiled.data()), stride,
                     c.outputs);
  EXPECT_EQ(tiled, expected) << c.name;
}

TEST(InputGroup, TiledMultiplyGivesThePlainSums16) {
  for (const MultiplyCase& c : kCases) ExpectSameSums<Galois16>(c, c.length);
}

// GF(2^8) takes any length: the last tile then ends inside a word.
TEST(InputGroup, TiledMultiplyGivesThePlainSums8) {
  for (const MultiplyCase& c : kCases) ExpectSameSums<Galois8>(c, c.length + 3);
}

}  // namespace
