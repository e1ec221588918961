#include "filechecksummer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>

#include "testutil.h"

namespace {

// The window table by its definition: each entry carried over blocksize zero bytes one step at a
// time.
u32 NaiveWindowTable(u64 blocksize, u32 windowtable[256]) {
  auto zeros = [blocksize](u32 r) {
    for (u64 n = 0; n < blocksize; ++n) r = Crc32Table[r & 0xFF] ^ (r >> 8);
    return r;
  };
  for (int i = 0; i < 256; ++i) windowtable[i] = zeros(Crc32Table[i]);
  return ~zeros(0xFFFFFFFFu);
}

TEST(ComputeWindowTable, BlockSizeFour) {
  u32 table[256];
  EXPECT_EQ(ComputeWindowTable(4, table), 0x2144DF1Cu);
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x3D6029B0u);
}

TEST(ComputeWindowTable, EqualsTheStepByStepDefinition) {
  for (u64 blocksize : {1u, 2u, 3u, 4u, 5u, 64u, 1000u, 16388u}) {
    u32 table[256];
    u32 expected[256];
    u32 mask = ComputeWindowTable(blocksize, table);
    EXPECT_EQ(mask, NaiveWindowTable(blocksize, expected)) << "block size " << blocksize;
    EXPECT_EQ(mask, Crc32Of(std::string(blocksize, '\0'))) << "block size " << blocksize;
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(table[i], expected[i]) << "block size " << blocksize << ", entry " << i;
    }
  }
}

// A file on disk, open, with the window table for its block size.
class Scanned {
 public:
  Scanned(const std::string& content, u64 blocksize, u64 statedsize)
      : path(dir / "data.bin") {
    WriteFile(path, content);
    EXPECT_TRUE(file.Open(path, statedsize));
    mask = ComputeWindowTable(blocksize, table);
  }
  Scanned(const std::string& content, u64 blocksize) : Scanned(content, blocksize, content.size()) {}

  ScratchDir dir;
  std::string path;
  DiskFile file;
  u32 table[256];
  u32 mask;
};

enum class Moves { kSteps, kBlockJumps, kMixed };

struct WalkCase {
  size_t filesize;
  u64 blocksize;
};

class Walk : public ::testing::TestWithParam<std::tuple<WalkCase, Moves>> {
 protected:
  void SetUp() override {
    walk = std::get<0>(GetParam());
    moves = std::get<1>(GetParam());
    content = RandomBytes(walk.filesize, static_cast<unsigned>(walk.filesize * 31 + walk.blocksize));
    generator.seed(static_cast<unsigned>(walk.blocksize * 7 + static_cast<unsigned>(moves)));
  }

  // The window the checksummer should hold at offset: the file's bytes there, then zeros.
  std::string WindowAt(u64 offset) const {
    u64 length = std::min<u64>(walk.blocksize, walk.filesize - offset);
    std::string window = content.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    window.resize(static_cast<size_t>(walk.blocksize), '\0');
    return window;
  }

  void ExpectWindow(const FileCheckSummer& summer, u64 offset) const {
    ASSERT_EQ(summer.CurrentOffset(), offset);
    u64 length = std::min<u64>(walk.blocksize, walk.filesize - offset);
    EXPECT_EQ(summer.WindowLength(), length);
    EXPECT_EQ(summer.IsShortWindow(), length < walk.blocksize);
    std::string window = WindowAt(offset);
    ASSERT_EQ(std::memcmp(summer.OutPointer(), window.data(), window.size()), 0)
        << "window bytes at offset " << offset;
    u32 crc = offset < walk.filesize ? Crc32Of(window) : 0;
    ASSERT_EQ(summer.Checksum(), crc) << "checksum at offset " << offset;
  }

  struct Move {
    u64 distance;
    bool step;  // Step, rather than Jump by distance
  };

  Move NextMove() {
    const u64 b = walk.blocksize;
    switch (moves) {
      case Moves::kSteps:
        return {1, true};
      case Moves::kBlockJumps:
        return {b, false};
      case Moves::kMixed:
        break;
    }
    const u64 oddjumps[] = {0, 1, 5 * b};
    switch (generator() % 10) {
      case 6: return {generator() % (2 * b + 1), false};
      case 7: return {oddjumps[generator() % 3], false};
      case 8: return {b, false};
      case 9: return {b > 1 ? b - 1 : 2, false};
      default: return {1, true};
    }
  }

  // Walks the file, taking the window's digest now and then (at every block on block jumps, where
  // the file's digests are advanced in the same pass); the file's digests are stopped after
  // stopafter moves, if ever. Each window digest is that of the window's bytes, and the file's
  // digests, unless stopped, still come out right.
  void WalkWithWindowDigests(u64 stopafter) {
    Scanned scanned(content, walk.blocksize);
    FileCheckSummer summer(&scanned.file, walk.blocksize, scanned.table, scanned.mask);
    ASSERT_TRUE(summer.BufferAllocated());
    ASSERT_TRUE(summer.LoadFirstWindow());
    u64 offset = 0;
    bool stopped = false;
    for (u64 move = 0; offset < walk.filesize; ++move) {
      if (move == stopafter) {
        summer.StopFileDigests();
        stopped = true;
      }
      if (moves == Moves::kBlockJumps || generator() % 3 == 0) {
        MD5Hash digest;
        summer.WindowDigest(digest);
        ASSERT_EQ(digest, Md5Of(WindowAt(offset))) << "window digest at offset " << offset;
      }
      Move next = NextMove();
      bool moved = next.step ? summer.Step() : summer.Jump(next.distance);
      if (next.distance != 0) {
        ASSERT_TRUE(moved) << "move of " << next.distance << " from offset " << offset;
        offset = std::min<u64>(offset + std::min(next.distance, walk.blocksize), walk.filesize);
      }
      ExpectWindow(summer, offset);
    }
    ASSERT_EQ(summer.HashesFile(), !stopped);
    if (stopped) return;
    MD5Hash hashfull, hash16k;
    summer.TakeFileDigests(hashfull, hash16k);
    EXPECT_EQ(hashfull, Md5Of(content));
    EXPECT_EQ(hash16k, Md5Of(content.substr(0, 16384)));
  }

  WalkCase walk;
  Moves moves;
  std::string content;
  std::mt19937 generator;
};

// Every move leaves the window, its checksum and its length as a fresh read at the new offset
// would give them, through the moves of the buffer halves and past the end of the file; the
// digests then match those of the file whatever moves were taken.
TEST_P(Walk, WindowChecksumAndDigestsFollowTheFile) {
  Scanned scanned(content, walk.blocksize);
  FileCheckSummer summer(&scanned.file, walk.blocksize, scanned.table, scanned.mask);
  ASSERT_TRUE(summer.BufferAllocated());
  ASSERT_TRUE(summer.LoadFirstWindow());
  u64 offset = 0;
  ExpectWindow(summer, offset);
  while (offset < walk.filesize) {
    Move move = NextMove();
    u64 distance = move.distance;
    bool moved = move.step ? summer.Step() : summer.Jump(distance);
    if (distance == 0) {
      ASSERT_FALSE(moved);
    } else {
      ASSERT_TRUE(moved) << "move of " << distance << " from offset " << offset;
      offset = std::min<u64>(offset + std::min(distance, walk.blocksize), walk.filesize);
    }
    ExpectWindow(summer, offset);
  }
  EXPECT_FALSE(summer.Step());
  EXPECT_FALSE(summer.Jump(walk.blocksize));
  ExpectWindow(summer, walk.filesize);

  MD5Hash hashfull, hash16k;
  summer.TakeFileDigests(hashfull, hash16k);
  EXPECT_EQ(hashfull, Md5Of(content));
  EXPECT_EQ(hash16k, Md5Of(content.substr(0, 16384)));
}

TEST_P(Walk, WindowDigestsAlongTheWayLeaveTheFileDigests) { WalkWithWindowDigests(~u64(0)); }

// Stopping the file's digests, at the start or part way, leaves every window and its digest.
TEST_P(Walk, StoppedFileDigestsLeaveTheWindowDigests) {
  for (u64 stopafter : {u64(0), u64(1), u64(generator() % 200)}) WalkWithWindowDigests(stopafter);
}

const WalkCase kWalkCases[] = {
    {100, 40},     // 100 bytes in windows of 40
    {250, 100},    // two and a half blocks: the last window is half data, half zeros
    {64, 64},      // exactly one block
    {127, 64},     // block boundaries of the two-block buffer
    {128, 64},
    {129, 64},
    {192, 64},
    {10, 64},      // shorter than one block
    {1, 4},
    {50, 1},       // a window of one byte
    {10000, 4096}, // digests: shorter than 16384 bytes,
    {16384, 512},  // exactly 16384 bytes,
    {16385, 4096}, // one byte more,
    {20000, 1000}, // and a read that crosses offset 16384 inside the buffer
    {540000, 64},  // a long span, moved twice, the end of the file in the third
};

std::string WalkName(const ::testing::TestParamInfo<Walk::ParamType>& info) {
  const WalkCase& walk = std::get<0>(info.param);
  const char* moves[] = {"Steps", "BlockJumps", "Mixed"};
  return "File" + std::to_string(walk.filesize) + "Block" + std::to_string(walk.blocksize) +
         moves[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(FileCheckSummer, Walk,
                         ::testing::Combine(::testing::ValuesIn(kWalkCases),
                                            ::testing::Values(Moves::kSteps, Moves::kBlockJumps,
                                                              Moves::kMixed)),
                         WalkName);

TEST(FileCheckSummer, WindowPassesTheEndExactlyOnce) {
  const std::string content = RandomBytes(100, 3);
  Scanned scanned(content, 40);
  FileCheckSummer summer(&scanned.file, 40, scanned.table, scanned.mask);
  ASSERT_TRUE(summer.LoadFirstWindow());
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(summer.Step());
  EXPECT_EQ(summer.CurrentOffset(), 99u);
  EXPECT_EQ(summer.WindowLength(), 1u);
  EXPECT_EQ(summer.Checksum(), Crc32Of(content.substr(99) + std::string(39, '\0')));
  EXPECT_TRUE(summer.Step());
  EXPECT_EQ(summer.CurrentOffset(), 100u);
  EXPECT_EQ(summer.Checksum(), 0u);
  EXPECT_EQ(summer.WindowLength(), 0u);
  EXPECT_FALSE(summer.Step());
  EXPECT_FALSE(summer.Jump(2));
  EXPECT_EQ(summer.CurrentOffset(), 100u);
}

// The CRC-32 of data followed by padding zero bytes, one step at a time.
u32 PaddedCrc(const std::string& data, u64 padding) {
  u32 r = ~Crc32Of(data);
  for (u64 n = 0; n < padding; ++n) r = Crc32Table[r & 0xFF] ^ (r >> 8);
  return ~r;
}

// Two blocks of more than 1 MiB over a file shorter than that: the checksummer holds the file
// alone, and its windows, checksums and digests (the window's too) are those of the zero-padded
// windows all the same.
TEST(FileCheckSummer, HoldsAShortFileAloneUnderALargeBlockSize) {
  const u64 blocksize = 1048576 + 4;
  for (u64 filesize : {u64(10), u64(600000), blocksize, 2 * blocksize - 1}) {
    const std::string content = RandomBytes(static_cast<size_t>(filesize), static_cast<unsigned>(filesize));
    Scanned scanned(content, blocksize);
    FileCheckSummer summer(&scanned.file, blocksize, scanned.table, scanned.mask);
    ASSERT_TRUE(summer.BufferAllocated());
    ASSERT_TRUE(summer.LoadFirstWindow());
    std::mt19937 generator(static_cast<unsigned>(filesize));
    u64 offset = 0;
    for (;;) {
      ASSERT_EQ(summer.CurrentOffset(), offset);
      const u64 length = std::min(blocksize, filesize - offset);
      ASSERT_EQ(summer.WindowLength(), length);
      const std::string window = content.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
      ASSERT_EQ(std::memcmp(summer.OutPointer(), window.data(), window.size()), 0)
          << "file " << filesize << ", offset " << offset;
      ASSERT_EQ(summer.Checksum(), offset < filesize ? PaddedCrc(window, blocksize - length) : 0u)
          << "file " << filesize << ", offset " << offset;
      if (offset < filesize && generator() % 8 == 0) {
        MD5Hash digest;
        summer.WindowDigest(digest);
        ASSERT_EQ(digest, Md5Of(window + std::string(static_cast<size_t>(blocksize - length), '\0')))
            << "file " << filesize << ", offset " << offset;
      }
      if (offset == filesize) break;
      if (generator() % 2 != 0) {
        for (u64 steps = 1 + generator() % 3000; steps != 0 && offset < filesize; --steps, ++offset) {
          ASSERT_TRUE(summer.Step());
        }
      } else {
        const u64 distance = 2 + generator() % blocksize;
        ASSERT_TRUE(summer.Jump(distance));
        offset = std::min(offset + distance, filesize);
      }
    }
    EXPECT_FALSE(summer.Step());
    MD5Hash hashfull, hash16k;
    summer.TakeFileDigests(hashfull, hash16k);
    EXPECT_EQ(hashfull, Md5Of(content));
    EXPECT_EQ(hash16k, Md5Of(content.substr(0, 16384)));
  }
}

// A block size far beyond what memory holds scans a small file all the same.
TEST(FileCheckSummer, ABlockSizeBeyondMemoryScansASmallFile) {
  const std::string content = "data";
  const u64 blocksize = SIZE_MAX / 2;
  Scanned scanned(content, blocksize);
  FileCheckSummer summer(&scanned.file, blocksize, scanned.table, scanned.mask);
  ASSERT_TRUE(summer.BufferAllocated());
  ASSERT_TRUE(summer.LoadFirstWindow());
  for (u64 offset = 0; offset < content.size(); ++offset) {
    EXPECT_EQ(summer.WindowLength(), content.size() - offset);
    EXPECT_EQ(std::memcmp(summer.OutPointer(), content.data() + offset, content.size() - offset), 0);
    ASSERT_TRUE(summer.Step());
  }
  EXPECT_EQ(summer.CurrentOffset(), content.size());
  EXPECT_FALSE(summer.Step());
}

TEST(FileCheckSummer, FailedReadsEndTheWalk) {
  // The file is stated 200 bytes longer than it is, so the read that reaches past its end fails.
  const std::string content = RandomBytes(100, 5);
  {
    Scanned scanned(content, 40, 300);
    FileCheckSummer summer(&scanned.file, 40, scanned.table, scanned.mask);
    ASSERT_TRUE(summer.LoadFirstWindow());  // reads the first 80 bytes
    testing::internal::CaptureStderr();
    bool moved = true;
    int steps = 0;
    while (moved && steps < 300) {
      moved = summer.Step();
      ++steps;
    }
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(moved);
    EXPECT_EQ(steps, 40);  // the step that frees the first half asks for bytes 80 to 120
    EXPECT_NE(errors.find("Could not read "), std::string::npos);
  }
  {
    Scanned scanned(content, 40, 300);
    FileCheckSummer summer(&scanned.file, 40, scanned.table, scanned.mask);
    ASSERT_TRUE(summer.LoadFirstWindow());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(summer.Jump(40));  // keeps bytes 40 to 80 and asks for bytes 80 to 120
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not read "), std::string::npos);
  }
  {
    Scanned scanned(content, 200, 300);
    FileCheckSummer summer(&scanned.file, 200, scanned.table, scanned.mask);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(summer.LoadFirstWindow());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not read "), std::string::npos);
  }
}

// Over a long file the windows of a small block slide 256 KiB before the buffer moves and reads:
// the failed read comes at that move, whether a step or a jump reaches it, and not at a jump
// within the span.
TEST(FileCheckSummer, FailedReadsEndTheWalkAtTheMoveOfALongSpan) {
  const u64 span = 262144;
  const u64 blocksize = 40;
  const std::string content = RandomBytes(static_cast<size_t>(span + 2 * blocksize), 9);
  for (bool jumps : {false, true}) {
    Scanned scanned(content, blocksize, 2 * span);
    FileCheckSummer summer(&scanned.file, blocksize, scanned.table, scanned.mask);
    ASSERT_TRUE(summer.LoadFirstWindow());  // reads span + blocksize bytes
    testing::internal::CaptureStderr();
    bool moved = true;
    while (moved && summer.CurrentOffset() < span) {
      moved = jumps ? summer.Jump(blocksize - 1) : summer.Step();
      if (summer.CurrentOffset() < span) {
        ASSERT_TRUE(moved) << "at offset " << summer.CurrentOffset();
        ASSERT_EQ(summer.Checksum(),
                  Crc32Of(content.substr(static_cast<size_t>(summer.CurrentOffset()), 40)));
      }
    }
    EXPECT_FALSE(moved);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not read "), std::string::npos);
  }
}

TEST(FileCheckSummer, RefusesBlockSizesWhoseBufferCannotBeAddressed) {
  const u64 largest = SIZE_MAX / 2;
  struct Case {
    u64 blocksize;
    bool fits;
  } cases[] = {{4, true}, {largest, true}, {largest + 1, false}, {UINT64_MAX, false}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(FileCheckSummer::CanBuffer(c.blocksize), c.fits) << "block size " << c.blocksize;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.fits ? "" : "Could not allocate buffer memory.\n")
        << "block size " << c.blocksize;
  }
}

TEST(FileCheckSummer, ConstructorRefusesAnUnaddressableBuffer) {
  Scanned scanned("data", 4);
  testing::internal::CaptureStderr();
  FileCheckSummer summer(&scanned.file, u64(SIZE_MAX / 2) + 1, scanned.table, scanned.mask);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not allocate buffer memory.\n");
  EXPECT_FALSE(summer.BufferAllocated());
}

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_TEST_ASAN 1
#endif
#endif

TEST(FileCheckSummer, ReportsAFailedAllocation) {
#ifdef KORVANE_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer aborts on an allocation beyond its limit";
#else
  // Addressable, but larger than any process can hold: the allocation itself fails at once. The
  // file is stated as long as a file can be, so the buffer it could fill is beyond reach too.
  Scanned scanned("data", 4, (u64(1) << 63) - 1);
  testing::internal::CaptureStderr();
  FileCheckSummer summer(&scanned.file, SIZE_MAX / 2, scanned.table, scanned.mask);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not allocate buffer memory.\n");
  EXPECT_FALSE(summer.BufferAllocated());
#endif
}

}  // namespace

namespace {

// Steps while a filter rules out the window's CRC: a filter with bits set at random (none, few,
// half, all) and at the CRCs of some of the file's own windows; random limits. After every call
// the window, its checksum and the digests are those that single steps give, and the call stopped
// exactly where single steps would have met a CRC let through, the limit or the end of the file.
struct RuledOutCase {
  size_t filesize;
  u64 blocksize;
  unsigned density;  // one bit in density set at random; 0: none
};

class StepsWhileRuledOut : public ::testing::TestWithParam<RuledOutCase> {};

TEST_P(StepsWhileRuledOut, StopWhereSingleStepsMeetTheFilter) {
  const RuledOutCase c = GetParam();
  const std::string content = RandomBytes(c.filesize, static_cast<unsigned>(c.filesize + c.blocksize));
  Scanned scanned(content, c.blocksize);
  Scanned reference(content, c.blocksize);
  std::mt19937 generator(static_cast<unsigned>(c.density * 131 + c.blocksize));
  const u32 filtermask = (1u << 12) - 1;
  std::vector<u64> bits((filtermask + 1) / 64, 0);
  for (u32 bit = 0; bit <= filtermask; ++bit) {
    if (c.density != 0 && generator() % c.density == 0) bits[bit >> 6] |= u64(1) << (bit & 63);
  }
  for (int i = 0; i < 5 && c.filesize > 0; ++i) {
    std::string window = content.substr(generator() % c.filesize, static_cast<size_t>(c.blocksize));
    window.resize(static_cast<size_t>(c.blocksize), '\0');
    const u32 bit = Crc32Of(window) & filtermask;
    bits[bit >> 6] |= u64(1) << (bit & 63);
  }
  // The small set of bits lets through every CRC that the large one does, as the table's does.
  const u32 coarsemask = (1u << 10) - 1;
  std::vector<u64> coarse((coarsemask + 1) / 64, 0);
  for (u32 bit = 0; bit <= filtermask; ++bit) {
    if ((bits[bit >> 6] >> (bit & 63)) & 1) coarse[(bit & coarsemask) >> 6] |= u64(1) << (bit & 63);
  }
  const CrcFilter filter(coarse.data(), coarsemask, bits.data(), filtermask);

  FileCheckSummer summer(&scanned.file, c.blocksize, scanned.table, scanned.mask);
  FileCheckSummer single(&reference.file, c.blocksize, reference.table, reference.mask);
  ASSERT_TRUE(summer.LoadFirstWindow());
  ASSERT_TRUE(single.LoadFirstWindow());
  while (summer.CurrentOffset() < c.filesize) {
    const u64 limit = generator() % 3 == 0 ? 1 + generator() % 9 : ~u64(0);
    u64 steps = 0;
    ASSERT_TRUE(summer.StepWhileRuledOut(filter, limit, steps));
    u64 expected = 0;
    do {
      ASSERT_TRUE(single.Step());
      expected++;
    } while (expected < limit && single.CurrentOffset() < c.filesize &&
             filter.RulesOut(single.Checksum()));
    ASSERT_EQ(steps, expected) << "from offset " << single.CurrentOffset() - expected;
    ASSERT_EQ(summer.CurrentOffset(), single.CurrentOffset());
    ASSERT_EQ(summer.Checksum(), single.Checksum()) << "at offset " << summer.CurrentOffset();
    ASSERT_EQ(summer.WindowLength(), single.WindowLength());
    ASSERT_EQ(std::memcmp(summer.OutPointer(), single.OutPointer(), static_cast<size_t>(summer.WindowLength())), 0);
  }
  u64 steps = 7;
  EXPECT_FALSE(summer.StepWhileRuledOut(filter, 1, steps));
  EXPECT_EQ(steps, 0u);
  MD5Hash hashfull, hash16k;
  summer.TakeFileDigests(hashfull, hash16k);
  EXPECT_EQ(hashfull, Md5Of(content));
  EXPECT_EQ(hash16k, Md5Of(content.substr(0, 16384)));
}

const RuledOutCase kRuledOutCases[] = {
    {100, 40, 0},    {250, 100, 64},   {129, 64, 2},     {10, 64, 64},   {50, 1, 4},
    {3001, 3, 64},   {5000, 5, 0},     {5000, 7, 1},     {20000, 1000, 512}, {20000, 1000, 0},
    {70000, 4096, 4096}, {70001, 4096, 0}, {40000, 16388, 64},
    {30000, 1048580, 64},  // a file held alone: two blocks would be more than it fills
    // Windows taken ahead in lanes: several batches to a block, lanes just long enough, dense
    // filters.
    {300000, 65537, 16}, {60000, 4097, 2}, {20000, 300, 8}, {9000, 257, 1},
    // Long spans: full batches of long lanes, the batch cut short before the buffer moves, the
    // refill that reaches the end of the file.
    {600000, 4096, 16}, {300000, 100, 2},
};

std::string RuledOutName(const ::testing::TestParamInfo<RuledOutCase>& info) {
  return "File" + std::to_string(info.param.filesize) + "Block" + std::to_string(info.param.blocksize) +
         "Density" + std::to_string(info.param.density);
}

INSTANTIATE_TEST_SUITE_P(FileCheckSummer, StepsWhileRuledOut, ::testing::ValuesIn(kRuledOutCases),
                         RuledOutName);

}  // namespace
