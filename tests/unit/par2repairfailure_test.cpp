// Repair runs that fail part-way: a disk that fills up while the rebuilt files are created or
// written, and a recovery file that vanishes or shrinks after the verification, between two
// rebuild passes or while a pass reads it. A run that cannot finish ends with FileError and the
// file's message, deletes every file it created, and leaves the backups, the data it read and
// everything outside the set's directory as they were. Creation runs whose source file changes
// between its hashing and the recovery passes fail the same way.
//
// The file system is changed at a chosen point of the run from a hook on the program's own
// output stream: the output is written synchronously, so the change always lands between the
// same two steps of the repair.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "commandline.h"
#include "par2creator.h"
#include "par2repairer.h"
#include "testutil.h"

namespace {

const u64 kBlockSize = 4096;
const std::string kVolume = "set.vol0+6.par2";
const std::string kNoSpace = ": No space left on device\n";

// A stream buffer that keeps what is written to it and runs an action once, right after the
// text written so far first contains the trigger (an empty trigger: at the first write).
class HookBuffer : public std::streambuf {
 public:
  HookBuffer(std::string trigger, std::function<void()> action)
      : trigger_(std::move(trigger)), action_(std::move(action)) {}
  const std::string& Text() const { return text_; }
  bool Fired() const { return fired_; }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) Append(std::string(1, traits_type::to_char_type(c)));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    Append(std::string(s, static_cast<size_t>(n)));
    return n;
  }

 private:
  void Append(const std::string& piece) {
    const size_t from = text_.size() >= trigger_.size() ? text_.size() - trigger_.size() : 0;
    text_ += piece;
    if (!fired_ && text_.find(trigger_, from) != std::string::npos) {
      fired_ = true;
      if (action_) action_();
    }
  }

  std::string trigger_;
  std::function<void()> action_;
  std::string text_;
  bool fired_ = false;
};

// Points a standard stream at another buffer for the life of the object.
class Redirect {
 public:
  Redirect(std::ostream& stream, std::streambuf* buffer)
      : stream_(stream), saved_(stream.rdbuf(buffer)) {}
  ~Redirect() { stream_.rdbuf(saved_); }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  std::ostream& stream_;
  std::streambuf* saved_;
};

// A small tmpfs mounted on a directory, unmounted when the object goes, whatever happened.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& path, const std::string& options) : path_(path) {
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_ && umount(path_.c_str()) != 0) umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Every entry under a directory by relative path: a file's contents, "<dir>" for a directory,
// "<other>" for anything else.
typedef std::map<std::string, std::string> Tree;

void Collect(const std::string& root, const std::string& relative, Tree& tree) {
  DIR* dir = opendir((root + relative).c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    const std::string path = relative + "/" + name;
    struct stat status;
    if (lstat((root + path).c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      tree[path] = "<dir>";
      Collect(root, path, tree);
    } else if (S_ISREG(status.st_mode)) {
      tree[path] = ReadFile(root + path);
    } else {
      tree[path] = "<other>";
    }
  }
}

Tree Snapshot(const std::string& root) {
  Tree tree;
  Collect(root, "", tree);
  return tree;
}

std::set<std::string> Names(const std::string& path) {
  std::set<std::string> names;
  for (const auto& entry : Snapshot(path)) names.insert(entry.first.substr(1));
  return names;
}

CommandLine CreateSettings(const std::string& setdir) {
  CommandLine commandline;
  commandline.operation = CommandLine::opCreate;
  commandline.version = CommandLine::verPar2;
  commandline.noiselevel = CommandLine::nlSilent;
  commandline.blocksize = kBlockSize;
  commandline.recoveryfilescheme = CommandLine::scUniform;
  commandline.recoveryfilecount = 1;
  commandline.recoveryblockcount = 6;
  commandline.recoveryblockcountgiven = true;
  commandline.parfilename = setdir + "/set";  // the creator adds the extensions
  commandline.basepath = setdir + "/";
  for (const char* name : {"a.bin", "b.bin"}) {
    const std::string path = setdir + "/" + name;
    commandline.extrafiles.emplace_back(path, ReadFile(path).size());
  }
  commandline.memorylimit = 16 * 1048576;
  return commandline;
}

CommandLine RepairSettings(const std::string& setdir, u32 memorylimit) {
  CommandLine commandline;
  commandline.operation = CommandLine::opRepair;
  commandline.version = CommandLine::verPar2;
  commandline.noiselevel = CommandLine::nlNormal;
  commandline.parfilename = setdir + "/set.par2";
  commandline.basepath = setdir + "/";
  commandline.memorylimit = memorylimit;
  return commandline;
}

// What the tests know of the set from its own packets.
struct SetFacts {
  std::string firstslot;  // the stored name of the recoverable file in slot 0
  u64 slice1offset = 0;   // where the data of the recovery block of exponent 1 starts
};

SetFacts ReadFacts(const std::string& setdir) {
  std::stringbuf sink;
  Redirect quiet(std::cout, &sink);
  Par2Repairer loader;
  loader.LoadPacketsFromFile(setdir + "/set.par2");
  loader.LoadPacketsFromFile(setdir + "/" + kVolume);
  SetFacts facts;
  if (loader.Main() == nullptr || loader.Slices().count(1) == 0) return facts;
  facts.firstslot = loader.Records().at(loader.Main()->FileId(0))->descriptionpacket->FileName();
  facts.slice1offset = loader.Slices().at(1)->datablock.offset;
  return facts;
}

// a.bin of 5 blocks and b.bin of 3 (its last one short), protected by 6 recovery blocks in one
// volume; then block 2 of a.bin is damaged and b.bin is deleted. The repair moves a.bin to
// a.bin.1, reads its 4 good blocks from there, and rebuilds 4 blocks from the recovery blocks of
// exponents 0 to 3, all read from the one volume.
std::string MakeDamagedSet(const std::string& setdir) {
  EXPECT_EQ(mkdir(setdir.c_str(), 0755), 0);
  WriteFile(setdir + "/a.bin", RandomBytes(5 * kBlockSize, 11));
  WriteFile(setdir + "/b.bin", RandomBytes(12000, 12));
  Par2Creator creator;
  EXPECT_EQ(creator.CreateRecoveryFiles(CreateSettings(setdir)), eSuccess);
  EXPECT_EQ(Names(setdir), (std::set<std::string>{"a.bin", "b.bin", "set.par2", kVolume}));
  std::string damaged = RandomBytes(5 * kBlockSize, 11);
  damaged[2 * kBlockSize + 100] ^= 0x40;
  WriteFile(setdir + "/a.bin", damaged);
  std::remove((setdir + "/b.bin").c_str());
  return damaged;
}

// The tree after a failed run that made its backup and deleted what it created: a.bin is under
// its backup name and nothing else changed (a volume the test itself removed or emptied aside).
Tree AfterFailedRun(Tree tree, const std::string& setprefix) {
  tree[setprefix + "/a.bin.1"] = tree.at(setprefix + "/a.bin");
  tree.erase(setprefix + "/a.bin");
  return tree;
}

// The progress text the rebuild prints after the given number of multiply-accumulate steps.
std::string RepairingText(u64 steps, u64 totalsteps) {
  const u64 permille = steps * 1000 / totalsteps;
  return "Repairing: " + std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

// ---------------------------------------------------------------------------------------------
// A recovery file that goes away or shrinks while the repair runs.

enum VolumeChange { kRemove, kEmpty };

struct VolumeCase {
  const char* name;
  VolumeChange change;
  std::string trigger;  // output text after which the volume is changed
  u32 memorylimit;
  // The message expected on standard error, given the volume's path and the set's facts; a
  // message that ends with ": " is the start of the line, whose error text is not checked.
  std::string (*message)(const std::string& volume, const SetFacts& facts);
  size_t passeswritten;  // "Wrote " lines before the failure
};

std::string CouldNotOpen(const std::string& volume, const SetFacts&) {
  return "Could not open " + volume + "\n";
}

std::string CouldNotRead(const std::string& volume, const SetFacts& facts) {
  return "Could not read " + std::to_string(kBlockSize) + " bytes from " + volume + " at offset " +
         std::to_string(facts.slice1offset) + ": ";
}

// 4 good blocks and 4 recovery blocks as inputs, each accumulated into 4 missing blocks: the
// volume is emptied right after the first recovery block was used, while it is still open.
const VolumeCase kVolumeCases[] = {
    {"RemovedAfterVerification", kRemove, "Computing Reed Solomon matrix.", 16 * 1048576,
     CouldNotOpen, 0},
    {"RemovedBetweenPasses", kRemove, "Wrote ", 4 * 2048, CouldNotOpen, 1},
    {"EmptiedWhileOpen", kEmpty, RepairingText((4 + 1) * 4, 8 * 4), 16 * 1048576, CouldNotRead, 0},
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class VolumeFailure : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeFailure, EndsWithFileErrorAndDeletesTheCreatedTargets) {
  const VolumeCase c = GetParam();
  ScratchDir dir;
  const std::string setdir = dir / "set";
  const std::string damaged = MakeDamagedSet(setdir);
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0755), 0);
  WriteFile(dir / "outside/keep.bin", RandomBytes(3000, 13));
  WriteFile(dir / "a.bin", RandomBytes(100, 14));
  const SetFacts facts = ReadFacts(setdir);
  ASSERT_NE(facts.slice1offset, 0u);
  const std::string volume = setdir + "/" + kVolume;
  const Tree before = Snapshot(dir.Path());

  HookBuffer output(c.trigger, [&]() {
    if (c.change == kRemove) {
      std::remove(volume.c_str());
    } else {
      truncate(volume.c_str(), 0);
    }
  });
  std::set<std::string> atfailure;
  HookBuffer errors("", [&]() { atfailure = Names(setdir); });
  ResultCode result;
  {
    Redirect out(std::cout, &output);
    Redirect err(std::cerr, &errors);
    Par2Repairer repairer;
    result = repairer.VerifyAndRepair(RepairSettings(setdir, c.memorylimit), true);
  }

  ASSERT_TRUE(output.Fired()) << output.Text();
  EXPECT_EQ(result, eFileError);
  const std::string expected = c.message(volume, facts);
  if (expected.back() == ' ') {
    EXPECT_EQ(errors.Text().compare(0, expected.size(), expected), 0) << errors.Text();
    EXPECT_EQ(errors.Text().find('\n'), errors.Text().size() - 1) << errors.Text();
  } else {
    EXPECT_EQ(errors.Text(), expected);
  }
  size_t passes = 0;
  for (size_t at = output.Text().find("Wrote "); at != std::string::npos;
       at = output.Text().find("Wrote ", at + 1)) {
    passes++;
  }
  EXPECT_EQ(passes, c.passeswritten);
  EXPECT_EQ(output.Text().find("Repair complete."), std::string::npos);

  // Both targets existed when the failure was reported, and are gone now.
  std::set<std::string> expectedatfailure = {"a.bin", "a.bin.1", "b.bin", "set.par2"};
  if (c.change == kEmpty) expectedatfailure.insert(kVolume);
  EXPECT_EQ(atfailure, expectedatfailure);
  Tree expectedtree = AfterFailedRun(before, "/set");
  if (c.change == kRemove) {
    expectedtree.erase("/set/" + kVolume);
  } else {
    expectedtree["/set/" + kVolume] = "";
  }
  EXPECT_EQ(Snapshot(dir.Path()), expectedtree);
  EXPECT_EQ(ReadFile(setdir + "/a.bin.1"), damaged);
}

INSTANTIATE_TEST_SUITE_P(Repair, VolumeFailure, ::testing::ValuesIn(kVolumeCases),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) {
                           return std::string(info.param.name);
                         });

// A repair of the set at setdir under the default memory limit, with action run when trigger first
// appears on standard output.
struct HookedRun {
  ResultCode result;
  bool fired;
  std::string errors;
  std::string output;
};

HookedRun RepairWithHook(const std::string& setdir, const std::string& trigger,
                         std::function<void()> action) {
  HookBuffer output(trigger, std::move(action));
  std::stringbuf errors;
  HookedRun run;
  {
    Redirect out(std::cout, &output);
    Redirect err(std::cerr, &errors);
    Par2Repairer repairer;
    run.result = repairer.VerifyAndRepair(RepairSettings(setdir, 16 * 1048576), true);
  }
  run.fired = output.Fired();
  run.errors = errors.str();
  run.output = output.Text();
  return run;
}

// A volume emptied before the rebuild reopens it reads as zeros (no data lies there any more):
// the rebuilt blocks are wrong, the verification of the rebuilt files finds them damaged, and the
// run ends with RepairFailed, leaving the rebuilt files and the backup in place.
TEST(VolumeShrunk, BeforeTheRebuildIsCaughtByTheSecondVerification) {
  ScratchDir dir;
  const std::string setdir = dir / "set";
  const std::string damaged = MakeDamagedSet(setdir);
  const std::string volume = setdir + "/" + kVolume;
  const HookedRun run = RepairWithHook(setdir, "Computing Reed Solomon matrix.",
                                       [&]() { truncate(volume.c_str(), 0); });
  ASSERT_TRUE(run.fired);
  EXPECT_EQ(run.result, eRepairFailed);
  EXPECT_EQ(run.errors, "Repair Failed.\n");
  EXPECT_EQ(Names(setdir), (std::set<std::string>{"a.bin", "a.bin.1", "b.bin", "set.par2", kVolume}));
  EXPECT_EQ(ReadFile(setdir + "/a.bin.1"), damaged);
  EXPECT_EQ(ReadFile(setdir + "/a.bin").size(), 5 * kBlockSize);
  EXPECT_NE(ReadFile(setdir + "/a.bin"), RandomBytes(5 * kBlockSize, 11));
  EXPECT_EQ(ReadFile(setdir + "/b.bin").size(), 12000u);
  EXPECT_NE(ReadFile(setdir + "/b.bin"), RandomBytes(12000, 12));
}

// The lines a repair that failed shows after "Verifying repaired files:" and those a verification
// of the set then shows for its targets: the rebuilt files that are wrong are scanned again as a
// verification scans them.
void ExpectTheScanOfAVerification(const std::string& setdir, const HookedRun& run) {
  ASSERT_TRUE(run.fired);
  ASSERT_EQ(run.result, eRepairFailed);
  std::stringbuf verified;
  {
    Redirect out(std::cout, &verified);
    CommandLine commandline = RepairSettings(setdir, 16 * 1048576);
    commandline.operation = CommandLine::opVerify;
    Par2Repairer repairer;
    const ResultCode result = repairer.VerifyAndRepair(commandline, false);
    EXPECT_TRUE(result == eRepairNeeded || result == eRepairImpossible) << result;
  }
  const std::string repairing = "Verifying repaired files:\n\n";
  const std::string verifying = "Verifying source files:\n\n";
  const size_t shown = run.output.find(repairing);
  ASSERT_NE(shown, std::string::npos);
  const std::string& text = verified.str();
  const size_t start = text.find(verifying);
  ASSERT_NE(start, std::string::npos);
  const size_t end = text.find("\nScanning extra files:", start);
  const std::string scan = text.substr(start + verifying.size(), end - start - verifying.size());
  EXPECT_NE(scan.find("damaged"), std::string::npos) << scan;
  EXPECT_EQ(run.output.substr(shown + repairing.size()), scan);
}

// Rebuilt from an emptied volume: blocks of zeros, whose CRCs are wrong.
TEST(VolumeShrunk, LeavesRebuiltFilesWhoseScanIsShown) {
  ScratchDir dir;
  const std::string setdir = dir / "set";
  MakeDamagedSet(setdir);
  const std::string volume = setdir + "/" + kVolume;
  ExpectTheScanOfAVerification(
      setdir, RepairWithHook(setdir, "Computing Reed Solomon matrix.",
                             [&]() { truncate(volume.c_str(), 0); }));
}

// Changed before its verification by a multiple of the CRC's polynomial, at stream bits
// 8 x at + 32 - e for each exponent e of its terms: every block keeps its CRC, and only the
// whole-file digest tells the change.
TEST(RebuiltFileChanged, KeepingEveryBlocksCrcIsScanned) {
  ScratchDir dir;
  const std::string setdir = dir / "set";
  MakeDamagedSet(setdir);
  const std::string rebuilt = setdir + "/b.bin";
  ExpectTheScanOfAVerification(
      setdir, RepairWithHook(setdir, "Verifying repaired files:", [&]() {
        std::string data = ReadFile(rebuilt);
        const size_t at = 5000;
        for (int e : {32, 26, 23, 22, 16, 12, 11, 10, 8, 7, 5, 4, 2, 1, 0}) {
          const size_t bit = 8 * at + 32 - size_t(e);
          data[bit / 8] = char(data[bit / 8] ^ (1 << (bit % 8)));
        }
        WriteFile(rebuilt, data);
      }));
}

// A rebuilt file that is gone when the verification of the rebuilt files opens it again: the run
// names it, ends with FileError and deletes what it created; the backup stays.
TEST(RebuiltFileGone, BeforeItsVerificationIsNamed) {
  ScratchDir dir;
  const std::string setdir = dir / "set";
  const std::string damaged = MakeDamagedSet(setdir);
  const std::string rebuilt = setdir + "/b.bin";
  const HookedRun run = RepairWithHook(setdir, "Verifying repaired files:",
                                       [&]() { std::remove(rebuilt.c_str()); });
  ASSERT_TRUE(run.fired);
  EXPECT_EQ(run.result, eFileError);
  // Deleting what the run created then finds this one already gone, and says so too.
  EXPECT_EQ(run.errors, "Could not open " + rebuilt + "\nCannot delete " + rebuilt + "\n");
  EXPECT_EQ(Names(setdir), (std::set<std::string>{"a.bin.1", "set.par2", kVolume}));
  EXPECT_EQ(ReadFile(setdir + "/a.bin.1"), damaged);
}

// ---------------------------------------------------------------------------------------------
// A disk that fills up.

struct FullDiskCase {
  const char* name;
  u64 freepages;  // pages left free on the file system when the repair starts
};

// Each created target takes one page at once (its last byte is written to give it its size):
// with no page free the first creation fails, with one page the second, and with two pages both
// targets are created and the first data written, the good block 0 of a.bin copied to offset 0,
// finds no space.
const FullDiskCase kFullDiskCases[] = {
    {"FirstCreationFails", 0},
    {"SecondCreationFails", 1},
    {"WritingTheDataFails", 2},
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, EndsWithFileErrorAndDeletesTheCreatedTargets) {
  const FullDiskCase c = GetParam();
  ScratchDir dir;
  const std::string root = dir / "disk";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  TmpfsMount disk(root, "size=256k");
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";

  const std::string setdir = root + "/set";
  const std::string damaged = MakeDamagedSet(setdir);
  ASSERT_EQ(mkdir((root + "/outside").c_str(), 0755), 0);
  WriteFile(root + "/outside/keep.bin", RandomBytes(3000, 13));
  const SetFacts facts = ReadFacts(setdir);
  ASSERT_FALSE(facts.firstslot.empty());
  const std::string second = facts.firstslot == "a.bin" ? "b.bin" : "a.bin";

  // Fill every page, then give back the ones the case leaves free.
  const long page = sysconf(_SC_PAGESIZE);
  ASSERT_GT(page, 0);
  {
    FILE* filler = std::fopen((root + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string chunk(static_cast<size_t>(page), 'f');
    while (std::fwrite(chunk.data(), chunk.size(), 1, filler) == 1 && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  struct stat status;
  ASSERT_EQ(stat((root + "/filler").c_str(), &status), 0);
  const off_t filled = status.st_size / page * page;
  ASSERT_GE(filled, static_cast<off_t>(c.freepages) * page);
  ASSERT_EQ(truncate((root + "/filler").c_str(), filled - static_cast<off_t>(c.freepages) * page), 0);
  struct statvfs space;
  ASSERT_EQ(statvfs(root.c_str(), &space), 0);
  ASSERT_EQ(u64(space.f_bavail) * space.f_bsize, c.freepages * u64(page));

  const Tree before = Snapshot(root);
  HookBuffer output("", nullptr);
  std::set<std::string> atfailure;
  HookBuffer errors("", [&]() { atfailure = Names(setdir); });
  ResultCode result;
  {
    Redirect out(std::cout, &output);
    Redirect err(std::cerr, &errors);
    Par2Repairer repairer;
    result = repairer.VerifyAndRepair(RepairSettings(setdir, 16 * 1048576), true);
  }
  const Tree after = Snapshot(root);

  EXPECT_EQ(result, eFileError);
  // The file whose creation fails is still there when its message is printed; it is removed
  // right after.
  std::set<std::string> expectedatfailure = {"a.bin.1", "set.par2", kVolume};
  switch (c.freepages) {
    case 0:
      EXPECT_EQ(errors.Text(), "Could not set end of file of " + setdir + "/" + facts.firstslot + kNoSpace);
      expectedatfailure.insert(facts.firstslot);
      break;
    case 1:
      EXPECT_EQ(errors.Text(), "Could not set end of file of " + setdir + "/" + second + kNoSpace);
      expectedatfailure.insert({facts.firstslot, second});
      break;
    default:
      EXPECT_EQ(errors.Text(), "Could not write " + std::to_string(kBlockSize) + " bytes to " + setdir +
                                   "/a.bin at offset 0" + kNoSpace);
      expectedatfailure.insert({"a.bin", "b.bin"});
      break;
  }
  EXPECT_EQ(atfailure, expectedatfailure);
  EXPECT_EQ(output.Text().find("Repair complete."), std::string::npos);
  EXPECT_EQ(after, AfterFailedRun(before, "/set"));
  EXPECT_EQ(ReadFile(setdir + "/a.bin.1"), damaged);
}

INSTANTIATE_TEST_SUITE_P(Repair, FullDisk, ::testing::ValuesIn(kFullDiskCases),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A source file that changes while its recovery set is created: its hashes would be of the old
// data and the recovery blocks of the new. Every pass that reads it checks the size it was
// hashed with; a change ends the run with FileError and a line that names the file, and the
// recovery files are removed.

enum SourceChange { kTruncate, kGrow, kDelete };

struct SourceCase {
  const char* name;
  SourceChange change;
  std::string trigger;  // output text after which a.bin is changed
  u32 memorylimit;
};

// 6 recovery blocks of 4096 bytes: in two passes of 2048 bytes after the files were hashed, or in
// one pass that also hashes them.
const u32 kTwoPasses = 6 * 2048;
const u32 kOnePass = 16 * 1048576;
const SourceCase kSourceCases[] = {
    {"TruncatedAfterHashing", kTruncate, "Computing Reed Solomon matrix.", kTwoPasses},
    {"GrownAfterHashing", kGrow, "Computing Reed Solomon matrix.", kTwoPasses},
    {"TruncatedBetweenPasses", kTruncate, "Wrote ", kTwoPasses},
    {"GrownBetweenPasses", kGrow, "Wrote ", kTwoPasses},
    {"DeletedBetweenPasses", kDelete, "Wrote ", kTwoPasses},
    {"GrownBeforeTheHashingPass", kGrow, "Computing Reed Solomon matrix.", kOnePass},
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class SourceChanged : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceChanged, EndsWithFileErrorAndRemovesTheRecoveryFiles) {
  const SourceCase c = GetParam();
  ScratchDir dir;
  const std::string setdir = dir / "set";
  ASSERT_EQ(mkdir(setdir.c_str(), 0755), 0);
  const std::string original = RandomBytes(5 * kBlockSize, 11);
  WriteFile(setdir + "/a.bin", original);
  WriteFile(setdir + "/b.bin", RandomBytes(12000, 12));
  // The last block of a.bin loses its second half, or a.bin gains a few bytes.
  const std::string changed = c.change == kTruncate ? original.substr(0, 4 * kBlockSize + 2048)
                                                    : original + "more";
  const std::string b = ReadFile(setdir + "/b.bin");

  HookBuffer output(c.trigger, [&]() {
    if (c.change == kDelete) {
      std::remove((setdir + "/a.bin").c_str());
    } else {
      WriteFile(setdir + "/a.bin", changed);
    }
  });
  std::stringbuf errors;
  ResultCode result;
  {
    Redirect out(std::cout, &output);
    Redirect err(std::cerr, &errors);
    CommandLine commandline = CreateSettings(setdir);
    commandline.noiselevel = CommandLine::nlNormal;
    commandline.memorylimit = c.memorylimit;
    Par2Creator creator;
    result = creator.CreateRecoveryFiles(commandline);
  }

  ASSERT_TRUE(output.Fired()) << output.Text();
  EXPECT_EQ(result, eFileError);
  EXPECT_EQ(errors.str(), c.change == kDelete
                             ? "Could not open " + setdir + "/a.bin\n"
                             : "The size of " + setdir + "/a.bin changed after it was hashed.\n");
  EXPECT_EQ(output.Text().find("Done"), std::string::npos);
  if (c.change == kDelete) {
    EXPECT_EQ(Names(setdir), (std::set<std::string>{"b.bin"}));
  } else {
    EXPECT_EQ(Names(setdir), (std::set<std::string>{"a.bin", "b.bin"}));
    EXPECT_TRUE(ReadFile(setdir + "/a.bin") == changed);
  }
  EXPECT_TRUE(ReadFile(setdir + "/b.bin") == b);
}

INSTANTIATE_TEST_SUITE_P(Create, SourceChanged, ::testing::ValuesIn(kSourceCases),
                         [](const ::testing::TestParamInfo<SourceCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
