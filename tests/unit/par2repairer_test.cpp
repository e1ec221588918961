// The repairer's driver run in process on sets made by the creator: every file a verification or
// a repair opens is closed again before the driver returns, and a verification writes nothing.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "commandline.h"
#include "par2creator.h"
#include "par2repairer.h"
#include "testutil.h"

namespace {

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') count++;
  }
  closedir(dir);
  return count;
}

CommandLine Parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv = {"korvane"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  CommandLine commandline;
  EXPECT_TRUE(commandline.Parse(static_cast<int>(argv.size()), argv.data()));
  return commandline;
}

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "a.bin", RandomBytes(10000, 1));
    WriteFile(dir / "b.bin", RandomBytes(5000, 2));
    const CommandLine create = Parse({"c", "-q", "-q", "-s1024", "-c12", "-n3", dir / "set.par2",
                                      dir / "a.bin", dir / "b.bin"});
    Par2Creator creator;
    ASSERT_EQ(creator.CreateRecoveryFiles(create), eSuccess);
  }

  ResultCode Run(const std::vector<std::string>& words, bool repair, int& descriptors) {
    const CommandLine commandline = Parse(words);
    Par2Repairer repairer;
    const int before = OpenDescriptors();
    const ResultCode result = repairer.VerifyAndRepair(commandline, repair);
    descriptors = OpenDescriptors() - before;
    return result;
  }

  ScratchDir dir;
};

TEST_F(Driver, AVerificationClosesEveryFileAndWritesNothing) {
  const std::string original = ReadFile(dir / "a.bin");
  std::string damaged = original;
  damaged[4000] ^= 1;
  WriteFile(dir / "a.bin", damaged);
  std::rename((dir / "b.bin").c_str(), (dir / "b.moved").c_str());
  int descriptors = 0;
  EXPECT_EQ(Run({"v", "-q", "-q", dir / "set.par2", dir / "b.moved"}, false, descriptors),
            eRepairNeeded);
  EXPECT_EQ(descriptors, 0);
  EXPECT_EQ(ReadFile(dir / "a.bin"), damaged);
  EXPECT_EQ(ReadFile(dir / "b.moved"), RandomBytes(5000, 2));
}

TEST_F(Driver, ARepairClosesEveryFile) {
  std::remove((dir / "a.bin").c_str());
  std::string damaged = RandomBytes(5000, 2);
  damaged[10] ^= 1;
  WriteFile(dir / "b.bin", damaged);
  int descriptors = 0;
  EXPECT_EQ(Run({"r", "-q", "-q", dir / "set.par2"}, true, descriptors), eSuccess);
  EXPECT_EQ(descriptors, 0);
  EXPECT_EQ(ReadFile(dir / "a.bin"), RandomBytes(10000, 1));
  EXPECT_EQ(ReadFile(dir / "b.bin"), RandomBytes(5000, 2));
  EXPECT_EQ(ReadFile(dir / "b.bin.1"), damaged);
}

// 40 inputs (35 found blocks and 5 recovery blocks). With -m1, 5 missing blocks of 256 KiB make
// two passes, the second shorter, and the limit leaves the group no room beside them, so each
// pass rebuilds them in sweeps of two, two and one, the first of which copies the found blocks,
// with groups of two whole chunks; with -m2 whole blocks fit and the 768 KiB left hold groups
// of seven in pieces of 112128 bytes. The rebuilt file is exact and the "Repairing: " lines are
// those of one step per input and missing block, none for 0.0%.
TEST(RebuildLoop, GroupsAndPassesRebuildWithEveryProgressLine) {
  const u64 blocksize = 262144, blocks = 40, missing = 5;
  const std::string data = RandomBytes(blocks * blocksize, 3);
  for (u64 megabytes : {1, 2}) {
    SCOPED_TRACE(megabytes);
    ScratchDir dir;
    WriteFile(dir / "a.bin", data);
    Par2Creator creator;
    ASSERT_EQ(creator.CreateRecoveryFiles(Parse({"c", "-q", "-q", "-s262144", "-c5",
                                                 dir / "set.par2", dir / "a.bin"})),
              eSuccess);
    std::string damaged = data;
    for (u64 k = 0; k < missing; k++) damaged[(k * 8 + 3) * blocksize + 17] ^= 1;
    WriteFile(dir / "a.bin", damaged);

    testing::internal::CaptureStdout();
    ResultCode result;
    {
      Par2Repairer repairer;
      result = repairer.VerifyAndRepair(
          Parse({"r", "-m" + std::to_string(megabytes), dir / "set.par2"}), true);
    }
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, eSuccess);
    EXPECT_EQ(ReadFile(dir / "a.bin"), data);

    const u64 chunk = std::min(blocksize, (megabytes * 1048576 / missing) & ~u64(3));
    const u64 total = blocksize * blocks * missing;
    u64 done = 0, last = 0;
    std::string expected;
    for (u64 offset = 0; offset < blocksize; offset += chunk) {
      for (u64 step = 0; step < blocks * missing; step++) {
        done += std::min(chunk, blocksize - offset);
        const u64 value = done * 1000 / total;
        if (value == last) continue;
        last = value;
        expected += "Repairing: " + std::to_string(value / 10) + "." +
                    std::to_string(value % 10) + "%\r";
      }
    }
    std::string lines;
    for (size_t at = output.find("Repairing: "); at != std::string::npos;
         at = output.find("Repairing: ", at)) {
      const size_t end = output.find('\r', at) + 1;
      lines += output.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(lines, expected);
  }
}

// The text of output from the end of the first from on to the next to, or all that follows.
std::string Between(const std::string& output, const std::string& from, const std::string& to) {
  const size_t start = output.find(from);
  if (start == std::string::npos) return "no " + from;
  const size_t begin = start + from.size();
  const size_t end = output.find(to, begin);
  return output.substr(begin, end == std::string::npos ? end : end - begin);
}

// The verification of the rebuilt files shows what a later verification's scan of them shows,
// progress lines included: for a file of five blocks, whose lines come at block starts only, and
// for one of 98 blocks of which the last is short.
TEST(RebuiltFiles, AreVerifiedWithTheLinesOfTheirScan) {
  for (const std::string noise : {"", "-v"}) {
    SCOPED_TRACE(noise);
    ScratchDir dir;
    WriteFile(dir / "a.bin", RandomBytes(5120, 4));
    WriteFile(dir / "b.bin", RandomBytes(100000, 5));
    Par2Creator creator;
    ASSERT_EQ(creator.CreateRecoveryFiles(Parse({"c", "-q", "-q", "-s1024", "-c8", dir / "set.par2",
                                                 dir / "a.bin", dir / "b.bin"})),
              eSuccess);
    std::string damaged = RandomBytes(5120, 4);
    damaged[3000] ^= 1;
    WriteFile(dir / "a.bin", damaged);
    std::string other = RandomBytes(100000, 5);
    for (size_t at : {0, 50000, 99999}) other[at] ^= 1;
    WriteFile(dir / "b.bin", other);

    auto run = [&](const char* operation, bool repair) {
      std::vector<std::string> words = {operation, dir / "set.par2"};
      if (!noise.empty()) words.insert(words.begin() + 1, noise);
      testing::internal::CaptureStdout();
      ResultCode result;
      {
        Par2Repairer repairer;
        result = repairer.VerifyAndRepair(Parse(words), repair);
      }
      EXPECT_EQ(result, eSuccess);
      return testing::internal::GetCapturedStdout();
    };
    const std::string repaired = run("r", true);
    EXPECT_EQ(ReadFile(dir / "a.bin"), RandomBytes(5120, 4));
    EXPECT_EQ(ReadFile(dir / "b.bin"), RandomBytes(100000, 5));
    const std::string verified = run("v", false);
    const std::string scan = Between(verified, "Verifying source files:\n\n", "\nAll files");
    EXPECT_NE(scan.find("Target: \"b.bin\" - found."), std::string::npos) << scan;
    EXPECT_EQ(Between(repaired, "Verifying repaired files:\n\n", "\nRepair complete."), scan);
  }
}

// The content of a.bin in a set of blocks of blocksize bytes: three and a half blocks.
std::string NearTheLimitContent(u64 blocksize) {
  return RandomBytes(static_cast<size_t>(3 * blocksize + blocksize / 2 + 5), 6);
}

// A repair of a.bin under the memory limit in bytes (the damage made by damage in a fresh set of
// blocks of blocksize bytes, with the extra files it names): its output, after checking that
// a.bin and b.bin come back whole.
std::string RepairNearTheLimit(
    u32 limit, u64 blocksize,
    const std::function<std::vector<std::string>(const ScratchDir&)>& damage) {
  ScratchDir dir;
  const std::string a = NearTheLimitContent(blocksize), b = RandomBytes(5000, 7);
  WriteFile(dir / "a.bin", a);
  WriteFile(dir / "b.bin", b);
  Par2Creator creator;
  EXPECT_EQ(creator.CreateRecoveryFiles(Parse({"c", "-q", "-q", "-s" + std::to_string(blocksize),
                                               "-c2", dir / "set.par2", dir / "a.bin",
                                               dir / "b.bin"})),
            eSuccess);
  std::vector<std::string> words = {"r", dir / "set.par2"};
  for (const std::string& extra : damage(dir)) words.push_back(extra);
  CommandLine commandline = Parse(words);
  commandline.memorylimit = limit;
  testing::internal::CaptureStdout();
  ResultCode result;
  {
    Par2Repairer repairer;
    result = repairer.VerifyAndRepair(commandline, true);
  }
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, eSuccess) << limit;
  EXPECT_EQ(ReadFile(dir / "a.bin"), a) << limit;
  EXPECT_EQ(ReadFile(dir / "b.bin"), b) << limit;
  return output;
}

// Damage to block 1 of a.bin.
std::vector<std::string> OneBlockMissing(const ScratchDir& dir, u64 blocksize) {
  std::string damaged = NearTheLimitContent(blocksize);
  damaged[blocksize + 17] ^= 1;
  WriteFile(dir / "a.bin", damaged);
  return {};
}

// One missing block beyond half the limit leaves the group less than its chunk: under 50000
// bytes the group reads pieces of 9984 bytes of one input at a time, under 40000 pieces of
// 4 KiB; under 1000000 bytes for blocks of 600000 the missing block is made in windows of
// 475648 bytes beside a group of the rest. With nothing missing but blocks found in another
// file, whole blocks longer than the limit are copied in pieces of it. Each repair prints what
// a repair with memory to spare prints.
TEST(RebuildLoop, ChunksNearTheLimitRepairAsWithMemoryToSpare) {
  for (const auto& [blocksize, limits] :
       std::vector<std::pair<u64, std::vector<u32>>>{{40000, {50000, 40000}}, {600000, {1000000}}}) {
    SCOPED_TRACE(blocksize);
    auto onemissing = [blocksize = blocksize](const ScratchDir& dir) {
      return OneBlockMissing(dir, blocksize);
    };
    const std::string ample = RepairNearTheLimit(64 << 20, blocksize, onemissing);
    EXPECT_NE(ample.find("Repairing: "), std::string::npos);
    for (u32 limit : limits) EXPECT_EQ(RepairNearTheLimit(limit, blocksize, onemissing), ample);
  }
  // Block 0 is in place, the others in moved.bin: they are copied, none is rebuilt.
  auto allfound = [](const ScratchDir& dir) {
    std::string damaged = NearTheLimitContent(40000);
    WriteFile(dir / "moved.bin", damaged.substr(40000));
    damaged[50000] ^= 1;
    WriteFile(dir / "a.bin", damaged);
    return std::vector<std::string>{dir / "moved.bin"};
  };
  const std::string copied = RepairNearTheLimit(64 << 20, 40000, allfound);
  EXPECT_NE(copied.find("None of the recovery blocks will be used"), std::string::npos);
  EXPECT_EQ(RepairNearTheLimit(30000, 40000, allfound), copied);
}

}  // namespace
