// The repairer's driver run in process on sets made by the creator: every file a verification or
// a repair opens is closed again before the driver returns, and a verification writes nothing.
#include <dirent.h>
#include <gtest/gtest.h>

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

}  // namespace
