// The group of input chunks of creation and repair: how many chunks it holds and in what pieces,
// and that its tiled multiply and its reads in pieces give exactly the sums of one Accumulate per
// input and output over the whole length.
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
// in it, counting every chunk at its 64-byte aligned length, but never less than 512 KiB or one
// chunk.
TEST(InputGroup, HoldsWhatFitsItsBudget) {
  const CapacityCase cases[] = {
      {4, kAmple, 32},         {10000, kAmple, 32},          {131072, kAmple, 32},
      {131073, kAmple, 31},    {1 << 20, kAmple, 4},         {4 << 20, kAmple, 1},
      {9 << 20, kAmple, 1},    {10000, 0, 32},               {100000, 0, 5},
      {100000, 600000, 5},     {100000, 6 * 100032, 6},      {100000, 4 << 20, 32},
      {200000, 0, 2},          {1 << 20, 0, 1},              {1 << 20, 3 << 20, 3},
      {1 << 20, (3 << 20) - 1, 2}, {9 << 20, 1 << 20, 1},
  };
  for (const CapacityCase& c : cases) {
    InputGroup group;
    ASSERT_TRUE(group.Allocate(c.chunklength, c.budget, 0));
    EXPECT_EQ(group.Capacity(), c.capacity) << c.chunklength << " in " << c.budget;
  }
}

struct PieceCase {
  u64 chunklength;
  u64 budget;
  u64 minpiece;
  u32 capacity;
  size_t piece;
};

// Where pieces may be read and fewer than 32 whole chunks fit, the room is shared among up to 32
// chunks in pieces of whole multiples of 256 bytes, none under the least piece; chunks no longer
// than that and groups of 32 whole chunks stay whole.
TEST(InputGroup, SharesATightBudgetInPieces) {
  const PieceCase cases[] = {
      {167772, 0, 4096, 32, 16384},        {167772, 0, 65536, 8, 65536},
      {167772, 0, 0, 3, 167772},           {10240, 0, 256, 32, 10240},
      {4096, 0, 4096, 32, 4096},           {1000, 0, 4096, 32, 1000},
      {131072, kAmple, 4096, 32, 131072},  {1 << 20, 3 << 20, 4096, 32, 98304},
      {9 << 20, 0, 4096, 32, 294912},      {100000, 2 * 100032, 4096, 32, 16384},
      {1000000, 0, 4096, 32, 31232},       {600000, 0, 100000, 6, 99840},
      {300000, 0, 300000, 1, 300000},
  };
  for (const PieceCase& c : cases) {
    InputGroup group;
    ASSERT_TRUE(group.Allocate(c.chunklength, c.budget, c.minpiece));
    EXPECT_EQ(group.Capacity(), c.capacity) << c.chunklength << " in " << c.budget;
    EXPECT_EQ(group.PieceLength(), c.piece) << c.chunklength << " in " << c.budget;
    EXPECT_LE(u64(group.Capacity()) * ((group.PieceLength() + 63) & ~size_t(63)),
              std::max({std::min<u64>(c.budget, InputGroup::kGroupBytes), InputGroup::kLeastRoom,
                        (c.chunklength + 63) & ~u64(63)}));
  }
}

// The least piece keeps the pieces of every output within 512 KiB, and no read under 256 bytes.
TEST(InputGroup, LeastPieceFollowsTheOutputs) {
  EXPECT_EQ(InputGroup::MinPiece(0), u64(512 << 10));
  EXPECT_EQ(InputGroup::MinPiece(1), u64(512 << 10));
  EXPECT_EQ(InputGroup::MinPiece(100), 5120u);
  EXPECT_EQ(InputGroup::MinPiece(1638), 256u);
  EXPECT_EQ(InputGroup::MinPiece(65535), 256u);
}

// What the limit leaves once the outputs have theirs, and nothing when they take all of it.
TEST(InputGroup, BudgetIsWhatTheLimitLeaves) {
  EXPECT_EQ(InputGroup::Budget(16 << 20, 0), u64(16 << 20));
  EXPECT_EQ(InputGroup::Budget(16 << 20, 100 * 167772), u64((16 << 20) - 100 * 167772));
  EXPECT_EQ(InputGroup::Budget(16 << 20, 16 << 20), 0u);
  EXPECT_EQ(InputGroup::Budget(1 << 20, 5 << 20), 0u);
}

struct SweepCase {
  u64 memorylimit;
  u64 chunklength;
  u32 outputcount;
  u32 persweep;
};

// All outputs in one sweep while the group's least room (512 KiB, or one chunk when chunks are
// longer) fits beside them; else as few sweeps as leave that room, the outputs shared equally
// among them, and one output a sweep when not even one leaves it.
TEST(InputGroup, SweepsLeaveTheGroupItsLeastRoom) {
  const SweepCase cases[] = {
      {16 << 20, 65536, 100, 100},  {16 << 20, 10240, 1638, 819},  {16 << 20, 167772, 100, 50},
      {1 << 20, 209712, 5, 2},      {2 << 20, 262144, 5, 5},       {16 << 20, 1 << 20, 16, 8},
      {16 << 20, 1 << 20, 15, 15},  {16 << 20, 8 << 20, 2, 1},     {3000, 1000, 3, 1},
      {16 << 20, 0, 7, 7},
  };
  for (const SweepCase& c : cases) {
    const u32 persweep =
        InputGroup::OutputsPerSweep(c.memorylimit, c.chunklength, c.chunklength, c.outputcount);
    EXPECT_EQ(persweep, c.persweep) << c.outputcount << " of " << c.chunklength;
    const u64 room = std::max<u64>(InputGroup::kLeastRoom, (c.chunklength + 63) & ~u64(63));
    if (persweep > 1) {
      EXPECT_LE(persweep * c.chunklength + room, c.memorylimit) << c.outputcount;
    }
  }
}

// With no output to make there is no sweep to share, whatever the chunk's length.
TEST(InputGroup, NoOutputsMakeNoSweep) {
  EXPECT_EQ(InputGroup::OutputsPerSweep(1 << 20, 2 << 20, 2 << 20, 0), 0u);
  EXPECT_EQ(InputGroup::OutputsPerSweep(1 << 20, 1000, 1000, 0), 0u);
}

// The bytes a group's chunks span: they lie a stride apart, and the last one ends the group.
u64 GroupBytes(const InputGroup& group) {
  const u64 stride = group.Capacity() > 1 ? u64(group.Chunk(1) - group.Chunk(0)) : 0;
  return (group.Capacity() - 1) * stride + ((group.PieceLength() + 63) & ~size_t(63));
}

struct MostCase {
  u64 chunklength;
  u64 budget;
  u64 minpiece;
  u64 most;
  u32 capacity;
  size_t piece;
};

// Where the least room or one chunk would take more than the most, the group takes the most,
// no more than kGroupBytes and no less than kLeastPiece: whole chunks while they fit, else
// pieces of one chunk (minpiece 0), or pieces shared among up to 32 chunks; the chunks' spacing
// apart comes out of it (a chunk fewer, pieces a little shorter).
TEST(InputGroup, TakesNoMoreThanTheMost) {
  const MostCase cases[] = {
      {600000, 448576, 0, 448576, 1, 448512},        {1 << 20, 0, 0, 0, 1, 4096},
      {1048572, 4, 0, 4, 1, 4096},                   {1000, 3000, 0, 3000, 3, 1000},
      {16 << 20, 4 << 20, 524288, 4 << 20, 8, 524032}, {600000, 448576, 16384, 448576, 27, 16384},
      {40 << 20, 12 << 20, 0, 12 << 20, 1, 4 << 20},  {100000, 30000, 4096, 30000, 7, 4096},
      {100000, 0, 0, kAmple, 5, 100000},
  };
  for (const MostCase& c : cases) {
    InputGroup group;
    ASSERT_TRUE(group.Allocate(c.chunklength, c.budget, c.minpiece, c.most));
    EXPECT_EQ(group.Capacity(), c.capacity) << c.chunklength << " in " << c.most;
    EXPECT_EQ(group.PieceLength(), std::min<size_t>(c.piece, c.chunklength))
        << c.chunklength << " in " << c.most;
    EXPECT_LE(GroupBytes(group), std::max(c.most, InputGroup::kLeastPiece));
  }
}

struct SizingCase {
  const char* run;
  u64 memorylimit;
  u64 length;     // the block size, or the largest file of a PAR1 set
  u32 outputs;    // the recovery blocks, missing blocks or missing files
  bool words;     // each output takes whole 32-bit words (PAR1)
  u64 leastpiece;
};

// The chunks, sweeps, windows and group that creation (hashing in order where every recovery
// block fits whole), PAR2 repair (copying in order when nothing is missing) and PAR1 repair
// take: every pass, sweep, window and read makes progress, the outputs and the group stay
// within the limit, and the group takes kLeastPiece beyond it only where the chunks are read in
// order and one whole output leaves it less.
TEST(InputGroup, SizingStaysWithinTheLimit) {
  const u64 mib = 1 << 20;
  const SizingCase cases[] = {
      {"create", mib, 400000, 1, false, 0},           {"create", mib, 600000, 1, false, 0},
      {"create", mib, mib, 1, false, 0},              {"create", mib, mib - 4, 1, false, 0},
      {"create", mib, 2 * mib, 1, false, 1},          {"create", mib, 524288, 2, false, 0},
      {"create", mib, 300000, 3, false, 0},           {"create", 2 * mib, 1500000, 1, false, 0},
      {"create", 16 * mib, 12 * mib, 1, false, 0},    {"create", 16 * mib, 16 * mib, 1, false, 0},
      {"create", 16 * mib, 40 * mib, 1, false, 1},    {"create", 16 * mib, 8 * mib, 3, false, 1},
      {"create", 16 * mib, 100000, 100, false, 0},    {"create", 16 * mib, 6 * mib, 2, false, 0},
      {"create", 16 * mib, 4, 65535, false, 0},       {"create", mib, 1000000, 65535, false, 1},
      {"create", 4095 * mib, 2500 * mib, 1, false, 0},
      {"repair", mib, 600000, 1, false, 16384},       {"repair", mib, 2 * mib, 1, false, 16384},
      {"repair", 16 * mib, 12 * mib, 1, false, 16384}, {"repair", 16 * mib, 6 * mib, 2, false, 16384},
      {"repair", mib, 524288, 2, false, 16384},       {"repair", mib, 2 * mib, 0, false, 0},
      {"repair", mib, 600000, 0, false, 0},           {"repair", 16 * mib, 40 * mib, 0, false, 0},
      {"par1", mib, 600000, 1, true, 1},              {"par1", mib, 3 * mib + 1, 1, true, 1},
      {"par1", mib, 400001, 2, true, 1},              {"par1", 16 * mib, 12 * mib + 3, 1, true, 1},
      {"par1", mib, 10, 3, true, 1},
  };
  for (const SizingCase& c : cases) {
    SCOPED_TRACE(std::string(c.run) + " limit " + std::to_string(c.memorylimit) + ", " +
                 std::to_string(c.outputs) + " of " + std::to_string(c.length));
    const u64 chunk = InputGroup::ChunkLength(c.memorylimit, c.length, c.outputs);
    EXPECT_TRUE(chunk == c.length || (chunk >= 4 && chunk % 4 == 0));
    EXPECT_LE(chunk, c.length);
    const u64 outputlength = c.words ? (chunk + 3) & ~u64(3) : chunk;
    InputGroup group;
    u32 persweep = 0;
    ASSERT_TRUE(group.AllocateBeside(c.memorylimit, chunk, outputlength, c.outputs, c.leastpiece,
                                     persweep));
    EXPECT_EQ(persweep == 0, c.outputs == 0);
    EXPECT_LE(persweep, c.outputs);
    const u64 window = group.Window();
    EXPECT_LE(window, outputlength);
    if (window < outputlength) {
      EXPECT_NE(c.leastpiece, 0u);
      EXPECT_GE(window, 256u);
      EXPECT_EQ(window % 256, 0u);
    }
    const u64 outputbytes = u64(persweep) * window;
    EXPECT_LE(outputbytes, c.memorylimit);

    const size_t piece = group.PieceLength();
    ASSERT_GE(group.Capacity(), 1u);
    ASSERT_GE(piece, 1u);
    EXPECT_LE(piece, chunk);
    if (piece < chunk) {
      EXPECT_EQ(piece % 256, 0u);
      // Hashing and copying take the pieces of one chunk after another.
      if (c.leastpiece == 0) {
        EXPECT_EQ(group.Capacity(), 1u);
      }
    }
    const u64 groupbytes = GroupBytes(group);
    // BytesBeside counts these and the group's alignment: creation holds small files' bytes in
    // what the limit leaves beside them.
    EXPECT_EQ(InputGroup::BytesBeside(c.memorylimit, chunk, outputlength, c.outputs,
                                      c.leastpiece),
              outputbytes + groupbytes + 63);
    if (c.leastpiece != 0) {
      EXPECT_LE(outputbytes + groupbytes, c.memorylimit);
    } else {
      EXPECT_LE(groupbytes, std::max(c.memorylimit - outputbytes, InputGroup::kLeastPiece));
    }
  }
}

// Every chunk starts aligned and none overlaps the next: each keeps what was written into it.
TEST(InputGroup, ChunksAreAlignedAndApart) {
  InputGroup group;
  const size_t length = 1000;
  ASSERT_TRUE(group.Allocate(length, kAmple, 0));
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

// Declares inputs inputs and outputs outputs, of exponents 1 .. outputs, and makes the matrix.
template <class g>
bool Declare(ReedSolomon<g>& rs, u32 inputs, u32 outputs) {
  if (!rs.DeclareAllInputs(inputs)) return false;
  for (u32 j = 0; j < outputs; j++) rs.DeclareOutput(false, u16(j + 1));
  return rs.ComputeMatrix(CommandLine::nlSilent);
}

template <class g>
void ExpectSameSums(const MultiplyCase& c, size_t length) {
  ReedSolomon<g> rs;
  ASSERT_TRUE(Declare(rs, c.inputs, c.outputs));

  InputGroup group;
  ASSERT_TRUE(group.Allocate(length, kAmple, 0));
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

// Reading in pieces gives the sums of one Accumulate per input and output over the whole chunk;
// every byte of every chunk is read once, and each input is done once, in input order, after
// its last piece.
template <class g>
void ExpectSameSumsInPieces(u32 inputs, u32 outputs, size_t length, u64 budget,
                            u64 minpiece = 4096, u64 most = kAmple) {
  ReedSolomon<g> rs;
  ASSERT_TRUE(Declare(rs, inputs, outputs));
  std::vector<std::string> data;
  for (u32 i = 0; i < inputs; i++) data.push_back(RandomBytes(length, 300 + i));

  InputGroup group;
  ASSERT_TRUE(group.Allocate(length, budget, minpiece, most));
  ASSERT_LT(group.PieceLength(), length);
  const size_t stride = (length + 3) & ~size_t(3);
  std::vector<u8> expected(outputs * stride, 0x5A), pieced = expected;
  for (u32 i = 0; i < inputs; i++)
    for (u32 j = 0; j < outputs; j++)
      rs.Accumulate(length, i, data[i].data(), j, expected.data() + j * stride);

  std::vector<std::string> read(inputs);
  std::vector<u32> done;
  u32 last = 0;
  auto reader = [&](u32 i, size_t start, size_t count, u8* chunk) {
    EXPECT_EQ(start, read[i].size()) << i;
    EXPECT_TRUE(done.empty() || done.back() < i) << i;
    // Without a least piece, every byte of the inputs is read in order.
    if (minpiece == 0) {
      EXPECT_GE(i, last) << i;
    }
    last = i;
    read[i] += data[i].substr(start, count);
    std::memcpy(chunk, data[i].data() + start, count);
    return true;
  };
  auto finished = [&](u32 i) {
    EXPECT_EQ(read[i].size(), length) << i;
    done.push_back(i);
  };
  ASSERT_TRUE(group.ReadAndMultiply(rs, inputs, length, reader, finished, pieced.data(), stride,
                                    outputs));
  EXPECT_EQ(pieced, expected);
  EXPECT_EQ(read, data);
  std::vector<u32> order(inputs);
  for (u32 i = 0; i < inputs; i++) order[i] = i;
  EXPECT_EQ(done, order);
}

// 40 inputs of 100000 bytes where five whole chunks fit: a full group of 32 in pieces of 16384
// bytes, the last piece shorter, and a part group of 8.
TEST(InputGroup, PiecesGiveThePlainSums16) { ExpectSameSumsInPieces<Galois16>(40, 5, 100000, 0); }

TEST(InputGroup, PiecesGiveThePlainSums8) { ExpectSameSumsInPieces<Galois8>(40, 5, 100001, 0); }

// A most of 10000 bytes holds pieces of 9984 bytes of one chunk at a time, the last one short;
// one of 50000 bytes shares pieces of 4096 bytes among 12 chunks.
TEST(InputGroup, PiecesWithinTheMostGiveThePlainSums) {
  ExpectSameSumsInPieces<Galois16>(5, 1, 100000, 10000, 0, 10000);
  ExpectSameSumsInPieces<Galois8>(5, 2, 100001, 10000, 0, 10000);
  ExpectSameSumsInPieces<Galois16>(40, 3, 100000, 50000, 4096, 50000);
}

// Where one output leaves the group less than its least room, the outputs are made in windows:
// 700000 bytes in a limit of as many make windows of 175616 bytes, the last one shorter. Their
// flushes give the plain sums of the whole length, each input is read once over all of it and
// done once, in the last window, and a flush that fails stops the run.
TEST(InputGroup, WindowsGiveThePlainSums) {
  const u32 inputs = 5, outputs = 2;
  const size_t length = 700000;
  ReedSolomon<Galois16> rs;
  ASSERT_TRUE(Declare(rs, inputs, outputs));
  std::vector<std::string> data;
  for (u32 i = 0; i < inputs; i++) data.push_back(RandomBytes(length, 400 + i));
  std::vector<u8> expected(outputs * length, 0);
  for (u32 i = 0; i < inputs; i++)
    for (u32 j = 0; j < outputs; j++)
      rs.Accumulate(length, i, data[i].data(), j, expected.data() + j * length);

  InputGroup group;
  u32 persweep = 0;
  ASSERT_TRUE(group.AllocateBeside(2 * length, length, length, outputs, 1, persweep));
  ASSERT_EQ(persweep, 1u);
  EXPECT_EQ(group.Window(), length);  // one output leaves the group its least room
  ASSERT_TRUE(group.AllocateBeside(length, length, length, outputs, 1, persweep));
  ASSERT_EQ(persweep, 1u);
  ASSERT_EQ(group.Window(), 175616u);
  std::vector<u8> windows(group.Window() * persweep, 0xA5), made(expected.size(), 0);
  std::vector<std::string> read(inputs);
  std::vector<u32> done;
  u32 flushes = 0;
  for (u32 first = 0; first < outputs; first++) {
    auto reader = [&](u32 i, size_t start, size_t count, u8* chunk) {
      EXPECT_EQ(start, read[i].size() % length) << i;
      read[i] += data[i].substr(start, count);
      std::memcpy(chunk, data[i].data() + start, count);
      return true;
    };
    auto flush = [&](size_t start, size_t count) {
      std::memcpy(made.data() + first * length + start, windows.data(), count);
      return ++flushes != 100;
    };
    ASSERT_TRUE(group.ReadAndMultiplyInWindows(rs, inputs, length, reader,
                                               [&](u32 i) { done.push_back(i); }, flush,
                                               windows.data(), 1, first));
  }
  EXPECT_EQ(made, expected);
  EXPECT_EQ(flushes, 8u);
  for (u32 i = 0; i < inputs; i++) EXPECT_EQ(read[i], data[i] + data[i]) << i;
  EXPECT_EQ(done, (std::vector<u32>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));

  flushes = 0;
  EXPECT_FALSE(group.ReadAndMultiplyInWindows(
      rs, inputs, length, [](u32, size_t, size_t, u8*) { return true; }, [](u32) {},
      [&](size_t, size_t) { return ++flushes != 2; }, windows.data(), 1, 0));
  EXPECT_EQ(flushes, 2u);
}

// A read that fails stops the run at once, with the inputs before it in the group not done.
TEST(InputGroup, AFailedReadStops) {
  ReedSolomon<Galois16> rs;
  ASSERT_TRUE(rs.DeclareAllInputs(4));
  rs.DeclareOutput(false, 1);
  ASSERT_TRUE(rs.ComputeMatrix(CommandLine::nlSilent));
  InputGroup group;
  ASSERT_TRUE(group.Allocate(20000, 0, 4096));
  std::vector<u8> output(20000);
  u32 reads = 0, done = 0;
  EXPECT_FALSE(group.ReadAndMultiply(
      rs, 4, 20000, [&](u32 i, size_t, size_t, u8*) { return ++reads, i != 2; },
      [&](u32) { done++; }, output.data(), 20000, 1));
  EXPECT_EQ(reads, 3u);
  EXPECT_EQ(done, 0u);
}

TEST(InputGroup, TiledMultiplyGivesThePlainSums16) {
  for (const MultiplyCase& c : kCases) ExpectSameSums<Galois16>(c, c.length);
}

// GF(2^8) takes any length: the last tile then ends inside a word.
TEST(InputGroup, TiledMultiplyGivesThePlainSums8) {
  for (const MultiplyCase& c : kCases) ExpectSameSums<Galois8>(c, c.length + 3);
}

}  // namespace
