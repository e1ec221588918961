// The creator: the number and sizes of the recovery files under each scheme, their names, the
// order of the packets in each file and the files' sizes; the block size search and the
// recovery block count; and the failures of a run (a vanished source file, one changed after it
// was hashed, a full disk, a buffer that cannot be had).
#include "par2creator.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <tuple>
#include <vector>

#include "testutil.h"

namespace {

// Reaches the creator's state, so that single steps can be run on chosen settings.
class TestCreator : public Par2Creator {
 public:
  using Par2Creator::blocksize;
  using Par2Creator::ComputeBlockSize;
  using Par2Creator::ComputeRecoveryBlockCount;
  using Par2Creator::CopySettings;
  using Par2Creator::creatorpacket;
  using Par2Creator::criticalpackets;
  using Par2Creator::firstblock;
  using Par2Creator::largestfilesize;
  using Par2Creator::MakeRecoveryFiles;
  using Par2Creator::mainpacket;
  using Par2Creator::packetplacements;
  using Par2Creator::PrepareSourceFiles;
  using Par2Creator::recoveryblockcount;
  using Par2Creator::recoveryfilecount;
  using Par2Creator::recoveryfilescheme;
  using Par2Creator::recoveryfiles;
  using Par2Creator::recoverypackets;
  using Par2Creator::sourcefiles;
  using Par2Creator::sourceblockcount;
  using Par2Creator::sourcefilecount;
};

std::set<std::string> DirectoryNames(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

u64 SizeOnDisk(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? u64(status.st_size) : 0;
}

// ---------------------------------------------------------------------------------------------
// The recovery file count.

struct FileCountCase {
  u32 scheme;
  u32 blocks;
  u32 requested;
  u64 largestfilesize;  // with a block size of 4
  u32 expected;
  bool accepted;
};

class RecoveryFileCount : public ::testing::TestWithParam<FileCountCase> {};

TEST_P(RecoveryFileCount, FollowsTheScheme) {
  const FileCountCase c = GetParam();
  TestCreator creator;
  creator.recoveryfilescheme = c.scheme;
  creator.recoveryblockcount = c.blocks;
  creator.recoveryfilecount = c.requested;
  creator.blocksize = 4;
  creator.largestfilesize = c.largestfilesize;
  testing::internal::CaptureStderr();
  EXPECT_EQ(creator.ComputeRecoveryFileCount(), c.accepted);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            c.accepted ? "" : "Too many recovery files specified.\n");
  if (c.accepted) {
    EXPECT_EQ(creator.recoveryfilecount, c.expected);
  }
}

const u32 kVariable = CommandLine::scVariable;
const u32 kLimited = CommandLine::scLimited;
const u32 kUniform = CommandLine::scUniform;

INSTANTIATE_TEST_SUITE_P(
    Schemes, RecoveryFileCount,
    ::testing::Values(FileCountCase{kVariable, 0, 0, 40, 0, true},
                      FileCountCase{kVariable, 0, 5, 40, 0, true},  // no blocks, no volumes
                      FileCountCase{kVariable, 1, 0, 40, 1, true},
                      FileCountCase{kVariable, 2, 0, 40, 2, true},
                      FileCountCase{kVariable, 3, 0, 40, 2, true},
                      FileCountCase{kVariable, 4, 0, 40, 3, true},
                      FileCountCase{kVariable, 7, 0, 40, 3, true},
                      FileCountCase{kVariable, 100, 0, 40, 7, true},
                      FileCountCase{kVariable, 65536, 0, 40, 17, true},
                      FileCountCase{kVariable, 3, 3, 40, 3, true},
                      FileCountCase{kVariable, 3, 4, 40, 0, false},
                      FileCountCase{kUniform, 100, 0, 40, 7, true},
                      FileCountCase{kUniform, 10, 3, 40, 3, true},
                      FileCountCase{kUniform, 3, 4, 40, 0, false},
                      FileCountCase{kLimited, 35, 0, 40, 6, true},  // 10 blocks in the largest
                      FileCountCase{kLimited, 5, 0, 40, 3, true},
                      FileCountCase{kLimited, 20, 0, 40, 5, true},
                      FileCountCase{kLimited, 10, 0, 40, 4, true},
                      FileCountCase{kLimited, 5, 0, 1, 5, true}));  // one block in the largest

// ---------------------------------------------------------------------------------------------
// Names, block counts, first exponents, packet order and sizes of the recovery files.

// One source file's three critical packets (description, verification, main) and the creator
// packet, as the driver has them when it lays out the files.
class Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    description.Build("a.bin", 100);
    description.DeriveFileId();
    verification.Build(25);
    verification.FileId(description.FileId());
    creator.mainpacket.reset(new MainPacket);
    creator.mainpacket->Build(4, std::vector<MD5Hash>{description.FileId()});
    creator.creatorpacket.reset(new CreatorPacket);
    creator.creatorpacket->Build(creator.mainpacket->SetId());
    creator.criticalpackets = {&description, &verification, creator.mainpacket.get()};
    creator.blocksize = 4;
    creator.largestfilesize = 40;
  }

  // Lays out the set and returns, per file, its name and its exponents in file order.
  std::vector<std::pair<std::string, std::vector<u32>>> Make(u32 scheme, u32 blocks,
                                                             u32 requested, u32 firstblock) {
    creator.recoveryfilescheme = scheme;
    creator.recoveryblockcount = blocks;
    creator.recoveryfilecount = requested;
    creator.firstblock = firstblock;
    EXPECT_TRUE(creator.ComputeRecoveryFileCount());
    EXPECT_TRUE(creator.InitialiseOutputFiles(dir / "base"));
    std::vector<std::pair<std::string, std::vector<u32>>> files;
    for (DiskFile& file : creator.recoveryfiles) {
      std::vector<u32> exponents;
      for (const RecoverySlicePacket& packet : creator.recoverypackets)
        if (packet.diskfile == &file) exponents.push_back(packet.exponent);
      files.push_back(std::make_pair(file.FileName().substr(dir.Path().size() + 1), exponents));
    }
    return files;
  }

  // The packets of one file by offset: R recovery, D, V, M the critical packets, C the creator.
  std::string PacketOrder(const DiskFile& file) {
    std::map<u64, char> order;
    for (const RecoverySlicePacket& packet : creator.recoverypackets)
      if (packet.diskfile == &file) order[packet.offset] = 'R';
    for (const CriticalPacketEntry& entry : creator.packetplacements) {
      if (entry.diskfile != &file) continue;
      char letter = entry.packet == &description           ? 'D'
                    : entry.packet == &verification        ? 'V'
                    : entry.packet == creator.mainpacket.get() ? 'M'
                    : entry.packet == creator.creatorpacket.get() ? 'C'
                                                               : '?';
      order[entry.offset] = letter;
    }
    std::string letters;
    for (const auto& item : order) letters += item.second;
    return letters;
  }

  // The packets of the file lie end to end from offset 0 and fill it exactly.
  void ExpectContiguous(const DiskFile& file) {
    std::map<u64, u64> extents;
    for (const RecoverySlicePacket& packet : creator.recoverypackets)
      if (packet.diskfile == &file) extents[packet.offset] = packet.header.length;
    for (const CriticalPacketEntry& entry : creator.packetplacements)
      if (entry.diskfile == &file) extents[entry.offset] = entry.packet->PacketLength();
    u64 end = 0;
    for (const auto& extent : extents) {
      EXPECT_EQ(extent.first, end) << file.FileName();
      end = extent.first + extent.second;
    }
    EXPECT_EQ(SizeOnDisk(file.FileName()), end) << file.FileName();
  }

  std::vector<u32> Run(u32 first, u32 count) {
    std::vector<u32> run;
    for (u32 e = first; e < first + count; e++) run.push_back(e);
    return run;
  }

  ScratchDir dir;
  DescriptionPacket description;
  VerificationPacket verification;
  TestCreator creator;
};

// A base name so long that the volume names are cut to the same text: nothing is created.
TEST_F(Layout, VolumeNamesCutAlikeAreRefused) {
  creator.recoveryfilescheme = 3;
  creator.recoveryblockcount = 4;
  creator.recoveryfilecount = 2;
  creator.firstblock = 0;
  ASSERT_TRUE(creator.ComputeRecoveryFileCount());
  // 4090 characters: every volume name is cut to the base name and ".vol".
  const std::string basename = dir / std::string(4089 - dir.Path().size(), 'n');
  testing::internal::CaptureStderr();
  EXPECT_FALSE(creator.InitialiseOutputFiles(basename));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not create " + basename + ".vol" +
                ": the recovery file names are too long to tell apart.\n");
  EXPECT_TRUE(DirectoryNames(dir.Path()).empty());
}

TEST_F(Layout, VariableSchemeDoubles) {
  auto files = Make(kVariable, 100, 0, 0);
  std::vector<std::pair<std::string, std::vector<u32>>> expected = {
      {"base.vol000+01.par2", Run(0, 1)},   {"base.vol001+02.par2", Run(1, 2)},
      {"base.vol003+04.par2", Run(3, 4)},   {"base.vol007+08.par2", Run(7, 8)},
      {"base.vol015+16.par2", Run(15, 16)}, {"base.vol031+32.par2", Run(31, 32)},
      {"base.vol063+37.par2", Run(63, 37)}, {"base.par2", {}}};
  EXPECT_EQ(files, expected);
  for (u32 k = 0; k < creator.recoverypackets.size(); k++)
    EXPECT_EQ(creator.recoverypackets[k].exponent, k);
  std::set<std::string> names;
  for (const auto& file : expected) names.insert(file.first);
  EXPECT_EQ(DirectoryNames(dir.Path()), names);
}

TEST_F(Layout, VariableSchemeWithFewVolumesStartsLarger) {
  auto files = Make(kVariable, 10, 2, 0);
  std::vector<std::pair<std::string, std::vector<u32>>> expected = {
      {"base.vol00+4.par2", Run(0, 4)}, {"base.vol04+6.par2", Run(4, 6)}, {"base.par2", {}}};
  EXPECT_EQ(files, expected);
}

TEST_F(Layout, VariableSchemeLeavesSurplusVolumesEmpty) {
  auto files = Make(kVariable, 10, 9, 0);
  // Five volumes without blocks share one name and one layout: one file.
  std::vector<std::pair<std::string, std::vector<u32>>> expected = {
      {"base.vol00+1.par2", Run(0, 1)}, {"base.vol01+2.par2", Run(1, 2)},
      {"base.vol03+4.par2", Run(3, 4)}, {"base.vol07+3.par2", Run(7, 3)},
      {"base.vol10+0.par2", {}},        {"base.par2", {}}};
  EXPECT_EQ(files, expected);
  EXPECT_EQ(PacketOrder(creator.recoveryfiles[4]), "DVMC");
  ExpectContiguous(creator.recoveryfiles[4]);
}

TEST_F(Layout, VariableSchemeWithManyVolumesStartsAtOne) {
  auto files = Make(kVariable, 300, 256, 0);
  ASSERT_EQ(files.size(), 11u);  // nine volumes with blocks, one empty one, the index file
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(files[i].second, Run((1u << i) - 1, 1u << i));
  EXPECT_EQ(files[8].first, "base.vol255+045.par2");
  EXPECT_EQ(files[9].first, "base.vol300+000.par2");
}

TEST_F(Layout, UniformSchemeSharesEvenly) {
  auto files = Make(kUniform, 10, 3, 0);
  std::vector<std::pair<std::string, std::vector<u32>>> expected = {
      {"base.vol00+4.par2", Run(0, 4)}, {"base.vol04+3.par2", Run(4, 3)},
      {"base.vol07+3.par2", Run(7, 3)}, {"base.par2", {}}};
  EXPECT_EQ(files, expected);
}

TEST_F(Layout, LimitedSchemeCapsAtTheLargestFile) {
  auto files = Make(kLimited, 35, 0, 0);
  std::vector<std::pair<std::string, std::vector<u32>>> expected = {
      {"base.vol00+01.par2", Run(0, 1)},   {"base.vol01+02.par2", Run(1, 2)},
      {"base.vol03+04.par2", Run(3, 4)},   {"base.vol07+08.par2", Run(7, 8)},
      {"base.vol15+10.par2", Run(15, 10)}, {"base.vol25+10.par2", Run(25, 10)},
      {"base.par2", {}}};
  EXPECT_EQ(files, expected);
}

TEST_F(Layout, LimitedSchemeBelowTwiceTheLargestFileOnlyDoubles) {
  auto files = Make(kLimited, 5, 0, 0);
  std::vector<std::pair<std::string, std::vector<u32>>> expected = {
      {"base.vol0+1.par2", Run(0, 1)}, {"base.vol1+2.par2", Run(1, 2)},
      {"base.vol3+2.par2", Run(3, 2)}, {"base.par2", {}}};
  EXPECT_EQ(files, expected);
}

// The index file's exponent (the first after the volumes) counts for the width.
TEST_F(Layout, IndexExponentWidensTheNames) {
  auto files = Make(kVariable, 1, 0, 9);
  std::vector<std::pair<std::string, std::vector<u32>>> expected = {
      {"base.vol09+1.par2", Run(9, 1)}, {"base.par2", {}}};
  EXPECT_EQ(files, expected);
}

TEST_F(Layout, NoRecoveryBlocksGiveTheIndexFileAlone) {
  auto files = Make(kVariable, 0, 0, 0);
  std::vector<std::pair<std::string, std::vector<u32>>> expected = {{"base.par2", {}}};
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(creator.recoverypackets.empty());
  EXPECT_EQ(PacketOrder(creator.recoveryfiles[0]), "DVMC");
  ExpectContiguous(creator.recoveryfiles[0]);
}

// A volume of m blocks holds every critical packet bit_length(m) times, spread evenly between
// its recovery packets in cyclic order, and ends with the creator packet.
TEST_F(Layout, CriticalPacketsSpreadBetweenRecoveryPackets) {
  auto files = Make(kVariable, 7, 0, 0);  // volumes of 1, 2 and 4 blocks
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(PacketOrder(creator.recoveryfiles[0]), "RDVMC");
  EXPECT_EQ(PacketOrder(creator.recoveryfiles[1]), "RDVMRDVMC");
  EXPECT_EQ(PacketOrder(creator.recoveryfiles[2]), "RDVRMDRVMRDVMC");
  EXPECT_EQ(PacketOrder(creator.recoveryfiles[3]), "DVMC");
  for (const DiskFile& file : creator.recoveryfiles) ExpectContiguous(file);
}

// Every volume's size is its recovery packets, bit_length(m) copies of the critical packets and
// the creator packet; files are created at that size.
TEST_F(Layout, FileSizesFollowTheLayout) {
  auto files = Make(kVariable, 100, 0, 0);
  u64 critical = 0;
  for (CriticalPacket* packet : creator.criticalpackets) critical += packet->PacketLength();
  const u64 creatorlength = creator.creatorpacket->PacketLength();
  for (size_t j = 0; j < files.size(); j++) {
    const u64 m = files[j].second.size();
    u64 copies = 0;
    for (u64 v = m; v != 0; v >>= 1) copies++;
    const u64 expected = m == 0 ? critical + creatorlength
                                : m * (4 + 68) + copies * critical + creatorlength;
    EXPECT_EQ(SizeOnDisk(dir / files[j].first), expected) << files[j].first;
    ExpectContiguous(creator.recoveryfiles[j]);
  }
}

// ---------------------------------------------------------------------------------------------
// Block size and source block count.

CommandLine Settings(const std::vector<u64>& sizes, u32 blockcount, u64 blocksize) {
  CommandLine commandline;
  commandline.operation = CommandLine::opCreate;
  commandline.noiselevel = CommandLine::nlQuiet;
  commandline.blockcount = blockcount;
  commandline.blocksize = blocksize;
  commandline.recoveryfilescheme = CommandLine::scVariable;
  for (size_t i = 0; i < sizes.size(); i++) {
    commandline.extrafiles.push_back(CommandLine::ExtraFile("/f" + std::to_string(i), sizes[i]));
    commandline.largestsourcesize = std::max(commandline.largestsourcesize, sizes[i]);
  }
  return commandline;
}

struct BlockSizeCase {
  std::vector<u64> sizes;
  u32 blockcount;
  u64 blocksize;  // given with -s, or 0
  u64 expectedsize;
  u32 expectedblocks;
  std::string message;  // a refusal's message, or empty
};

class BlockSize : public ::testing::TestWithParam<BlockSizeCase> {};

TEST_P(BlockSize, IsTheSmallestThatFits) {
  const BlockSizeCase c = GetParam();
  CommandLine commandline = Settings(c.sizes, c.blockcount, c.blocksize);
  TestCreator creator;
  creator.CopySettings(commandline);
  testing::internal::CaptureStderr();
  EXPECT_EQ(creator.ComputeBlockSize(commandline), c.message.empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  if (c.message.empty()) {
    EXPECT_EQ(creator.blocksize, c.expectedsize);
    EXPECT_EQ(creator.sourceblockcount, c.expectedblocks);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockSize,
    ::testing::Values(
        BlockSizeCase{{100, 40}, 3, 0, 52, 3, ""},  // 48 would need 4 blocks
        BlockSizeCase{{5, 3}, 2000, 0, 4, 3, ""},   // fewer units than blocks asked for
        BlockSizeCase{{10, 7}, 2, 0, 12, 2, ""},    // one block per file
        BlockSizeCase{{1, 1, 1}, 2, 0, 0, 0,
                      "Block count (2) cannot be smaller than the number of files(3). \n"},
        BlockSizeCase{{200000}, 0, 4, 0, 0,
                      "Block size is too small. It would require 50000blocks.\n"},
        BlockSizeCase{{131072}, 0, 4, 4, 32768, ""},
        BlockSizeCase{{131076}, 0, 4, 0, 0,
                      "Block size is too small. It would require 32769blocks.\n"},
        BlockSizeCase{{5000, 1}, 0, 1024, 1024, 6, ""}));

// Against a plain walk over every block size: the search finds the smallest that fits.
TEST(BlockSizeSearch, MatchesExhaustiveSearch) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 40; trial++) {
    std::vector<u64> sizes(1 + random() % 6);
    for (u64& size : sizes) size = 1 + random() % 20000;
    const u32 count = static_cast<u32>(sizes.size() + 1 + random() % 300);
    auto blocksat = [&](u64 blocksize) {
      u64 blocks = 0;
      for (u64 size : sizes) blocks += (size + blocksize - 1) / blocksize;
      return blocks;
    };
    u64 expected = 4;
    while (blocksat(expected) > count) expected += 4;

    CommandLine commandline = Settings(sizes, count, 0);
    TestCreator creator;
    creator.CopySettings(commandline);
    ASSERT_TRUE(creator.ComputeBlockSize(commandline));
    EXPECT_EQ(creator.blocksize, expected) << "trial " << trial;
    EXPECT_EQ(creator.sourceblockcount, blocksat(expected)) << "trial " << trial;
  }
}

// ---------------------------------------------------------------------------------------------
// Recovery block count from a percentage or a target size.

struct RecoveryCountCase {
  u32 sourceblocks;
  u64 blocksize;
  u32 redundancy;
  u64 redundancysize;
  u32 filecount;
  u32 firstblock;
  u32 expected;
  std::string message;
};

class RecoveryBlockCount : public ::testing::TestWithParam<RecoveryCountCase> {};

TEST_P(RecoveryBlockCount, FromRedundancy) {
  const RecoveryCountCase c = GetParam();
  CommandLine commandline;
  commandline.redundancy = c.redundancy;
  commandline.redundancysize = c.redundancysize;
  TestCreator creator;
  creator.sourceblockcount = c.sourceblocks;
  creator.blocksize = c.blocksize;
  creator.recoveryfilecount = c.filecount;
  creator.firstblock = c.firstblock;
  creator.recoveryfilescheme = kVariable;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(creator.ComputeRecoveryBlockCount(commandline), c.message.empty());
  // The blank line ends the step when it succeeds, at every noise level.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message.empty() ? "\n" : "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  if (c.message.empty()) {
    EXPECT_EQ(creator.recoveryblockcount, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryBlockCount,
    ::testing::Values(
        RecoveryCountCase{2000, 4, 5, 0, 0, 0, 100, ""},
        RecoveryCountCase{10, 4, 1, 0, 0, 0, 1, ""},  // rounds to 0, raised to 1
        RecoveryCountCase{32768, 4, 100, 0, 0, 32767, 32768, ""},
        RecoveryCountCase{32768, 4, 100, 0, 0, 32768, 0,
                          "First recovery block number is too high.\n"},
        // Overhead 21 x 10 x 15 = 3150 gives 5 blocks, so 3 files; then 21 x 10 x 4 = 840.
        RecoveryCountCase{10, 100, 0, 4000, 0, 0, 18, ""},
        // With a file count given: one round, 21 x 10 x 3 = 630.
        RecoveryCountCase{10, 100, 0, 4000, 2, 0, 19, ""},
        RecoveryCountCase{10, 100, 0, 100, 0, 0, 1, ""},          // below the overhead
        RecoveryCountCase{10, 100, 0, 3150 + 169, 0, 0, 0, ""},   // room for none
        RecoveryCountCase{1, 4, 0, 65535 * 74 + 378, 0, 0, 65535, ""},
        // 65536 passes the count test; the exponents then run past 65535.
        RecoveryCountCase{1, 4, 0, 65536 * 74 + 378, 0, 0, 0,
                          "First recovery block number is too high.\n"},
        RecoveryCountCase{1, 4, 0, u64(1) << 40, 0, 0, 0,
                          "Too many recovery blocks requested.\n"}));

// Under the limited scheme the second round's file count follows the first round's count in
// full, also when that count is above 65536: one block in the largest file, so 67563 blocks give
// 67563 volumes, and 21 x 1 x 67564 of overhead leaves 48394 blocks.
TEST(RecoveryBlockCountLimited, SecondRoundUsesTheWholeFirstCount) {
  CommandLine commandline;
  commandline.redundancysize = 5000000;
  TestCreator creator;
  creator.sourceblockcount = 1;
  creator.blocksize = 4;
  creator.largestfilesize = 4;
  creator.recoveryfilescheme = kLimited;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(creator.ComputeRecoveryBlockCount(commandline));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(creator.recoveryblockcount, 48394u);
}

// ---------------------------------------------------------------------------------------------
// Failures of a whole run.

CommandLine RunSettings(const ScratchDir& dir, const std::vector<std::string>& names) {
  CommandLine commandline;
  commandline.operation = CommandLine::opCreate;
  commandline.noiselevel = CommandLine::nlQuiet;
  commandline.blockcount = 2000;
  commandline.recoveryfilescheme = CommandLine::scVariable;
  commandline.recoveryblockcount = 2;
  commandline.recoveryblockcountgiven = true;
  commandline.basepath = dir.Path() + "/";
  commandline.parfilename = dir / "set";
  commandline.memorylimit = 16 * 1048576;
  // A file that is not there is listed with the size it had when the command line was read.
  for (const std::string& name : names) {
    u64 size = SizeOnDisk(dir / name);
    if (size == 0) size = 1000;
    commandline.extrafiles.push_back(CommandLine::ExtraFile(dir / name, size));
    commandline.largestsourcesize = std::max(commandline.largestsourcesize, size);
  }
  return commandline;
}

TEST(CreateRun, VanishedSourceFileEndsWithFileError) {
  ScratchDir dir;
  WriteFile(dir / "a.bin", RandomBytes(3000, 1));
  CommandLine commandline = RunSettings(dir, {"a.bin", "gone.bin"});
  Par2Creator creator;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(creator.CreateRecoveryFiles(commandline), eFileError);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening: a.bin\nOpening: gone.bin\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(DirectoryNames(dir.Path()), std::set<std::string>{"a.bin"});
}

TEST(CreateRun, SucceedsAndWritesEveryFile) {
  ScratchDir dir;
  WriteFile(dir / "a.bin", RandomBytes(3000, 1));
  WriteFile(dir / "b.bin", RandomBytes(100, 2));
  CommandLine commandline = RunSettings(dir, {"a.bin", "b.bin"});
  Par2Creator creator;
  testing::internal::CaptureStdout();
  EXPECT_EQ(creator.CreateRecoveryFiles(commandline), eSuccess);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening: a.bin\nOpening: b.bin\nDone\n");
  EXPECT_EQ(DirectoryNames(dir.Path()),
            (std::set<std::string>{"a.bin", "b.bin", "set.par2", "set.vol0+1.par2",
                                   "set.vol1+1.par2"}));
}

// The recovery files in dir, by name, beside the given source files.
std::map<std::string, std::string> RecoveryFiles(const ScratchDir& dir,
                                                 const std::vector<std::string>& sources) {
  std::map<std::string, std::string> files;
  for (const std::string& name : DirectoryNames(dir.Path()))
    if (std::find(sources.begin(), sources.end(), name) == sources.end())
      files[name] = ReadFile(dir / name);
  return files;
}

// What a run did whose source files were changed by change after their opening and hashing.
struct ChangedRun {
  ResultCode result;
  std::string errors;
  std::map<std::string, std::string> files;
};

ChangedRun CreateChangedAfterOpening(const ScratchDir& dir, const std::vector<std::string>& names,
                                     u32 memorylimit, const std::function<void()>& change) {
  CommandLine commandline = RunSettings(dir, names);
  commandline.blocksize = 1000;
  commandline.memorylimit = memorylimit;
  TestCreator creator;
  ChangedRun run;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run.result = creator.PrepareSourceFiles(commandline);
  EXPECT_EQ(run.result, eSuccess);
  change();
  run.result = creator.MakeRecoveryFiles(commandline);
  testing::internal::GetCapturedStdout();
  run.errors = testing::internal::GetCapturedStderr();
  run.files = RecoveryFiles(dir, names);
  return run;
}

// Files no longer than 16 KiB are read whole at their opening and, where the memory limit leaves
// room beside the pass's buffers, not opened again: what changes them afterwards does not reach
// the set, which is the set of the bytes they had when opened, as a run that opens them again
// (its limit no more than the pass's two recovery blocks) makes it.
TEST(CreateRun, HeldFilesChangedAfterOpeningGiveTheSetOfTheirOpening) {
  const std::vector<std::string> names = {"a.bin", "b.bin"};
  const std::string a = RandomBytes(3000, 40), b = RandomBytes(100, 41);
  ScratchDir undisturbed;
  WriteFile(undisturbed / "a.bin", a);
  WriteFile(undisturbed / "b.bin", b);
  const ChangedRun expected = CreateChangedAfterOpening(undisturbed, names, 2 * 1000, [] {});
  ASSERT_EQ(expected.result, eSuccess);
  ASSERT_FALSE(expected.files.empty());

  ScratchDir dir;
  WriteFile(dir / "a.bin", a);
  WriteFile(dir / "b.bin", b);
  const ChangedRun run = CreateChangedAfterOpening(dir, names, 16 << 20, [&] {
    WriteFile(dir / "a.bin", RandomBytes(2000, 42));
    ASSERT_EQ(unlink((dir / "b.bin").c_str()), 0);
  });
  EXPECT_EQ(run.result, eSuccess);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.files, expected.files);
}

// Where the limit leaves no room beside the pass's two recovery blocks, the files are opened
// again, and one that changed size or kind, or went, fails the run with its message; a FIFO in
// its place is not waited for. No recovery file is left.
TEST(CreateRun, FilesOpenedAgainThatChangedFailTheRun) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> change;
    std::string message;  // after the file's name
  } cases[] = {
      {"grown", [](const ScratchDir& dir) { WriteFile(dir / "a.bin", RandomBytes(3001, 40)); },
       " changed after it was hashed.\n"},
      {"gone", [](const ScratchDir& dir) { unlink((dir / "a.bin").c_str()); }, "\n"},
      {"a FIFO",
       [](const ScratchDir& dir) {
         unlink((dir / "a.bin").c_str());
         mkfifo((dir / "a.bin").c_str(), 0644);
       },
       "\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "a.bin", RandomBytes(3000, 40));
    alarm(20);  // a FIFO waited for would stop the test program rather than hang it
    const ChangedRun run =
        CreateChangedAfterOpening(dir, {"a.bin"}, 2 * 1000, [&] { c.change(dir); });
    alarm(0);
    EXPECT_EQ(run.result, eFileError) << c.what;
    const std::string prefix = c.message == "\n" ? "Could not open " : "The size of ";
    EXPECT_EQ(run.errors, prefix + (dir / "a.bin") + c.message) << c.what;
    EXPECT_TRUE(run.files.empty()) << c.what;
  }
}

// What a creation whose recovery files go to a 64 KiB tmpfs ("small" in dir) did.
struct SmallDiskRun {
  bool mounted = false;
  ResultCode result = eSuccess;
  std::string output, errors;
  std::set<std::string> left;  // the names left on the small disk
};

SmallDiskRun CreateOnSmallDisk(const ScratchDir& dir, CommandLine commandline) {
  SmallDiskRun run;
  if (mkdir((dir / "small").c_str(), 0755) != 0 ||
      mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=64k") != 0)
    return run;
  run.mounted = true;
  commandline.parfilename = dir / "small/set";
  Par2Creator creator;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run.result = creator.CreateRecoveryFiles(commandline);
  run.output = testing::internal::GetCapturedStdout();
  run.errors = testing::internal::GetCapturedStderr();
  run.left = DirectoryNames(dir / "small");
  umount((dir / "small").c_str());
  return run;
}

// The recovery files of a run that fails while writing are removed, not left looking complete.
TEST(CreateRun, FullDiskEndsWithFileErrorAndLeavesNoRecoveryFile) {
  ScratchDir dir;
  WriteFile(dir / "a.bin", RandomBytes(200000, 4));
  CommandLine commandline = RunSettings(dir, {"a.bin"});
  commandline.recoveryblockcount = 8;
  const SmallDiskRun run = CreateOnSmallDisk(dir, commandline);
  if (!run.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(run.result, eFileError);
  EXPECT_NE(run.errors.find("No space left on device"), std::string::npos) << run.errors;
  EXPECT_TRUE(run.left.empty());
  EXPECT_EQ(ReadFile(dir / "a.bin"), RandomBytes(200000, 4));
}

// The packets of 300 small files go out in gathered writes; when the disk fills during one, its
// message names the whole run of bytes it was given (more than any one packet holds), nothing
// is called done, and no recovery file is left.
TEST(CreateRun, FullDiskDuringGatheredPacketsEndsWithFileError) {
  ScratchDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 300; i++) {
    names.push_back("f" + std::to_string(i));
    WriteFile(dir / names.back(), RandomBytes(100, 30 + i));
  }
  CommandLine commandline = RunSettings(dir, names);
  commandline.recoveryblockcount = 1;
  const SmallDiskRun run = CreateOnSmallDisk(dir, commandline);
  if (!run.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(run.result, eFileError);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(run.errors, match,
                               std::regex("Could not write ([0-9]+) bytes to " + dir.Path() +
                                          "/small/set[.a-z0-9+]*par2 at offset [0-9]+: "
                                          "No space left on device\n")))
      << run.errors;
  EXPECT_GT(std::stoul(match[1].str()), 4096u);
  EXPECT_EQ(run.output.find("Done"), std::string::npos);
  EXPECT_TRUE(run.left.empty());
}

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_UNDER_ASAN 1
#endif
#endif

#ifndef KORVANE_UNDER_ASAN
// Runs the creation with the address space of a 64-bit process held to 2 GiB (a 32-bit process
// has no more than 4 GiB anyway), so that allocations of that order fail.
ResultCode CreateInLimitedAddressSpace(const CommandLine& commandline, std::string& errors) {
  struct rlimit saved;
  EXPECT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = rlim_t(2) << 30;
  const bool limit = sizeof(void*) > 4;
  if (limit) {
    EXPECT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  }
  Par2Creator creator;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ResultCode result = creator.CreateRecoveryFiles(commandline);
  if (limit) setrlimit(RLIMIT_AS, &saved);
  testing::internal::GetCapturedStdout();
  errors = testing::internal::GetCapturedStderr();
  return result;
}
#endif

// Chunk buffers beyond what the process may have: "Could not allocate buffer memory.", exit 8,
// and the recovery files already created are removed again.
TEST(CreateRun, BuffersThatCannotBeHadEndWithOutOfMemory) {
#ifdef KORVANE_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer reserves the address space itself";
#else
  ScratchDir dir;
  WriteFile(dir / "a.bin", "x");
  CommandLine commandline = RunSettings(dir, {"a.bin"});
  commandline.blocksize = 4293918720u;  // one block, and one recovery block of this size
  commandline.recoveryblockcount = 1;
  commandline.memorylimit = 4293918720u;
  std::string errors;
  EXPECT_EQ(CreateInLimitedAddressSpace(commandline, errors), eOutOfMemory);
  EXPECT_EQ(errors, "Could not allocate buffer memory.\n");
  EXPECT_EQ(DirectoryNames(dir.Path()), std::set<std::string>{"a.bin"});
#endif
}

// A Reed-Solomon matrix that cannot be had (32768 x 32768 coefficients, 2 GiB) fails the set-up:
// exit 7, and again no recovery file is left.
TEST(CreateRun, MatrixThatCannotBeHadEndsWithInternalError) {
#ifdef KORVANE_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer reserves the address space itself";
#else
  ScratchDir dir;
  WriteFile(dir / "a.bin", RandomBytes(131072, 5));
  CommandLine commandline = RunSettings(dir, {"a.bin"});
  commandline.blocksize = 4;
  commandline.recoveryblockcount = 32768;
  std::string errors;
  EXPECT_EQ(CreateInLimitedAddressSpace(commandline, errors), eInternalError);
  EXPECT_EQ(errors, "Could not allocate buffer memory.\n");
  EXPECT_EQ(DirectoryNames(dir.Path()), std::set<std::string>{"a.bin"});
#endif
}

// The recovery slice packets of a recovery file, exponent -> data.
std::map<u32, std::string> RecoveryData(const std::string& contents) {
  std::map<u32, std::string> slices;
  const std::string type("PAR 2.0\0RecvSlic", 16);
  for (size_t at = 0; at + 64 <= contents.size();) {
    u64 length = 0;
    for (int b = 7; b >= 0; b--) length = length << 8 | u8(contents[at + 8 + b]);
    if (contents.compare(at + 48, 16, type) == 0) {
      u32 exponent = 0;
      for (int b = 3; b >= 0; b--) exponent = exponent << 8 | u8(contents[at + 64 + b]);
      slices[exponent] = contents.substr(at + 68, length - 68);
    }
    at += length;
  }
  return slices;
}

// "Processing: " lines as the rule gives them: a step of the chunk's length for every source
// block and recovery block of every pass, a line whenever the value changes.
std::string ExpectedProcessing(u64 blocksize, u64 chunksize, u64 blocks, u64 recovery) {
  std::string lines;
  const u64 total = blocks * recovery * blocksize;
  u64 done = 0, last = 1001;
  for (u64 offset = 0; offset < blocksize; offset += chunksize) {
    const u64 length = std::min(chunksize, blocksize - offset);
    for (u64 step = 0; step < blocks * recovery; step++) {
      done += length;
      const u64 value = done * 1000 / total;
      if (value == last) continue;
      last = value;
      lines += "Processing: " + std::to_string(value / 10) + "." + std::to_string(value % 10) +
               "%\r";
    }
  }
  return lines;
}

std::string ProcessingLines(const std::string& output) {
  std::string lines;
  for (size_t at = output.find("Processing: "); at != std::string::npos;
       at = output.find("Processing: ", at)) {
    const size_t end = output.find('\r', at) + 1;
    lines += output.substr(at, end - at);
    at = end;
  }
  return lines;
}

typedef std::vector<std::pair<std::string, std::string>> NamedContents;

// What a creation printed on standard output and the recovery files it made.
struct CreatedSet {
  std::string output;
  std::map<std::string, std::string> files;
};

// Writes the files into dir and returns the command line of a creation from them with recovery
// recovery blocks under the memory limit.
CommandLine LimitSettings(const ScratchDir& dir, const NamedContents& files, u64 blocksize,
                          u64 recovery, u32 limit, std::vector<std::string>& names) {
  for (const auto& [name, content] : files) {
    WriteFile(dir / name, content);
    names.push_back(name);
  }
  CommandLine commandline = RunSettings(dir, names);
  commandline.blocksize = blocksize;
  commandline.recoveryblockcount = recovery;
  commandline.memorylimit = limit;
  return commandline;
}

// Creates a set of the files with recovery recovery blocks under the memory limit, at Normal.
CreatedSet CreateWithLimit(const NamedContents& files, u64 blocksize, u64 recovery, u32 limit) {
  ScratchDir dir;
  std::vector<std::string> names;
  CommandLine commandline = LimitSettings(dir, files, blocksize, recovery, limit, names);
  commandline.noiselevel = CommandLine::nlNormal;
  Par2Creator creator;
  CreatedSet set;
  testing::internal::CaptureStdout();
  EXPECT_EQ(creator.CreateRecoveryFiles(commandline), eSuccess);
  set.output = testing::internal::GetCapturedStdout();
  set.files = RecoveryFiles(dir, names);
  return set;
}

// Creates a set of the files with recoveryblockcount recovery blocks under each memory limit in
// turn, checks that each run's progress lines are those of one step per source block and
// recovery block in chunks of that run's size, and returns the recovery files of each run.
std::vector<std::map<std::string, std::string>> CreateUnderLimits(
    const NamedContents& files, u64 blocksize, u64 blocks, u64 recovery,
    const std::vector<std::pair<u32, u64>>& limitsandchunks) {
  std::vector<std::map<std::string, std::string>> sets;
  for (const auto& [limit, chunk] : limitsandchunks) {
    CreatedSet set = CreateWithLimit(files, blocksize, recovery, limit);
    EXPECT_EQ(ProcessingLines(set.output), ExpectedProcessing(blocksize, chunk, blocks, recovery));
    sets.push_back(std::move(set.files));
  }
  return sets;
}

// 70 source blocks make two full groups of input chunks and a part one. Many passes over short
// chunks (the last one shorter still), each in three sweeps of one recovery block since the
// limits leave the group no room, give the very files of one pass over whole blocks, the
// recovery block of exponent 0 is the XOR of all source blocks, and the progress lines are
// those of one step per source block and recovery block.
TEST(CreateRun, ManyPassesAndGroupsGiveTheOnePassSet) {
  const u64 blocksize = 1000, blocks = 70, recovery = 3;
  const std::string data = RandomBytes(blocks * blocksize - 3, 6);
  auto sets = CreateUnderLimits({{"a.bin", data}}, blocksize, blocks, recovery,
                                {{u32(recovery * blocksize), blocksize}, {u32(recovery * 252), 252}});
  EXPECT_EQ(sets[1], sets[0]);

  std::string sum(blocksize, '\0');
  for (size_t p = 0; p < data.size(); p++) sum[p % blocksize] ^= data[p];
  ASSERT_EQ(sets[0].count("set.vol0+1.par2"), 1u);
  EXPECT_EQ(RecoveryData(sets[0]["set.vol0+1.par2"])[0], sum);
}

// Limits that whole blocks or chunks of 40000 bytes for 100 recovery blocks fill leave the group
// its room in two sweeps of 50 recovery blocks, the first of which hashes the whole blocks;
// groups of 32 blocks span both files and a group of 8 follows. The sets and the progress lines
// are those of one pass over whole blocks.
TEST(CreateRun, ChunksReadInPiecesGiveTheOnePassSet) {
  const u64 blocksize = 65536, recovery = 100;
  const NamedContents files = {{"a.bin", RandomBytes(29 * blocksize + 5, 7)},
                               {"b.bin", RandomBytes(10 * blocksize - 8, 8)}};
  auto sets = CreateUnderLimits(files, blocksize, 30 + 10, recovery,
                                {{u32(recovery * blocksize), blocksize}, {u32(recovery * 40000), 40000}});
  EXPECT_EQ(sets[1], sets[0]);
  EXPECT_GE(sets[0].size(), 2u);
}

// Chunks of 100000 bytes for 20 recovery blocks: each sweep of 10 leaves the group 1000000
// bytes, which hold 19 inputs in pieces of 52480 bytes (the second piece of each chunk shorter),
// in groups of 19 and 15 blocks; three passes, the last one shorter, give the set of one pass
// over whole blocks.
TEST(CreateRun, SweepsOverPiecesGiveTheOnePassSet) {
  const u64 blocksize = 262144, blocks = 34, recovery = 20;
  const NamedContents files = {{"a.bin", RandomBytes(blocks * blocksize - 100, 9)}};
  auto sets = CreateUnderLimits(files, blocksize, blocks, recovery,
                                {{u32(64 << 20), blocksize}, {u32(recovery * 100000), 100000}});
  EXPECT_EQ(sets[1], sets[0]);
}

// One recovery block beyond half the limit leaves the group less than one block beside it:
// with 10000 bytes the group holds pieces of 9984 bytes of one block at a time, with 40000 none
// at all and it takes 4 KiB, and the blocks are hashed piece by piece in order, across the ends
// of three files (the last within 16 KiB) and into the zero padding of their last blocks.
// Every run prints and writes exactly what a run with memory to spare does.
TEST(CreateRun, OneRecoveryBlockNearTheLimitGivesTheSameRun) {
  const u64 blocksize = 40000;
  const NamedContents files = {{"a.bin", RandomBytes(100003, 10)},
                               {"b.bin", RandomBytes(80005, 11)},
                               {"c.bin", RandomBytes(17, 12)}};
  const CreatedSet ample = CreateWithLimit(files, blocksize, 1, 64 << 20);
  EXPECT_NE(ProcessingLines(ample.output), "");
  for (u32 limit : {u32(blocksize + 10000), u32(blocksize)}) {
    SCOPED_TRACE(limit);
    const CreatedSet set = CreateWithLimit(files, blocksize, 1, limit);
    EXPECT_EQ(set.output, ample.output);
    EXPECT_EQ(set.files, ample.files);
  }
}

// Beside one recovery block and a group of pieces of 9984 bytes, a limit of 50239 bytes leaves
// 192, which hold c.bin's 17: its block, in pieces, is hashed from the state of its 16 KiB hash
// after its held bytes. 50063 leaves 16, and c.bin is opened again. The set is that of a run
// with memory to spare either way.
TEST(CreateRun, SmallFilesHeldBesideAGroupOfPiecesGiveTheSameSet) {
  const u64 blocksize = 40000;
  const NamedContents files = {{"a.bin", RandomBytes(100003, 10)}, {"c.bin", RandomBytes(17, 12)}};
  const CreatedSet ample = CreateWithLimit(files, blocksize, 1, 64 << 20);
  for (const auto& [limit, held] : {std::make_pair(50239u, true), std::make_pair(50063u, false)}) {
    SCOPED_TRACE(limit);
    ScratchDir dir;
    std::vector<std::string> names;
    const CommandLine commandline = LimitSettings(dir, files, blocksize, 1, limit, names);
    TestCreator creator;
    testing::internal::CaptureStdout();
    const ResultCode prepared = creator.PrepareSourceFiles(commandline);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(prepared, eSuccess);
    for (const auto& sourcefile : creator.sourcefiles)
      EXPECT_EQ(sourcefile->Contents() != nullptr,
                held && sourcefile->GetDescriptionPacket()->FileName() == "c.bin")
          << sourcefile->GetDescriptionPacket()->FileName();
    testing::internal::CaptureStdout();
    EXPECT_EQ(creator.MakeRecoveryFiles(commandline), eSuccess);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(RecoveryFiles(dir, names), ample.files);
  }
}

// One recovery block longer than the limit takes all of it in chunks. Under 700000 bytes the
// chunk is made in windows of 175616 bytes beside a group of the rest, four to a pass, the last
// pass shorter; under 65536 bytes, too little for windows, the group reads the source blocks in
// pieces of 4 KiB. The sets are that of one pass over whole blocks.
TEST(CreateRun, OneRecoveryBlockBeyondTheLimitGivesTheOnePassSet) {
  const u64 blocksize = 1000000, blocks = 3;
  const NamedContents files = {{"a.bin", RandomBytes(blocks * blocksize - 999, 13)}};
  auto sets = CreateUnderLimits(files, blocksize, blocks, 1, {{u32(64 << 20), blocksize},
                                                              {u32(700000), 700000},
                                                              {u32(65536), 65536}});
  EXPECT_EQ(sets[1], sets[0]);
  EXPECT_EQ(sets[2], sets[0]);
}

}  // namespace
