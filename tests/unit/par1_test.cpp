// The PAR1 volume loader (every header and list test at its bound), the stored-name
// conversion of file-list entries, and the repair's buffers under small and failing
// allocations. Volumes are written here from the byte layout, independently of the program.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "commandline.h"
#include "md5.h"
#include "par1repairer.h"
#include "par1sourcefile.h"
#include "testutil.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Appends the least significant byte first. The cast to char keeps just the low eight bits of each
// shifted value, so 0x00010000 becomes the bytes 00 00 01 00.
std::string Le32(u32 value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += char(value >> (8 * i));
  return bytes;
}

// The low half goes first, so all eight bytes run from least to most significant whatever the byte
// order of the host.
std::string Le64(u64 value) { return Le32(u32(value)) + Le32(u32(value >> 32)); }

// Returns the 16 raw digest bytes, not hex text. The explicit length matters because a digest may
// contain zero bytes.
std::string Md5(const std::string& bytes) {
  MD5Hasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  MD5Hash hash;
  hasher.Finish(hash);
  return std::string(reinterpret_cast<const char*>(hash.hash), 16);
}

// A name as UTF-16LE units, one per character.
std::string Units(const std::string& name) {
  // Each character is followed by a zero byte, so "a.bin" becomes 10 bytes. The zeros are part of
  // the string and count in size().
  std::string units;
  for (char c : name) units += std::string(1, c) + '\0';
  return units;
}

// Builds one file-list record. The fixed fields take 8 + 8 + 8 + 16 + 16 = 56 bytes: record size,
// status, file size at offset 16, whole hash at 24 and first-16 KiB hash at 40. Tests that flip
// byte 30 or 40 of an entry rely on these offsets. The name is taken as raw bytes, so a caller can
// pass an odd count; with "a.bin" the record is 66 bytes.
std::string Entry(const std::string& units, const std::string& data, bool protect = true) {
  return Le64(56 + units.size()) + Le64(protect ? 1 : 0) + Le64(data.size()) + Md5(data) +
         Md5(data.substr(0, 16384)) + units;
}

// GF(2^8) with generator 285, for the recovery data.
class Gf8 {
 public:
  // Walks the powers of 2 and records each in both directions. When the shifted value leaves eight
  // bits it is reduced by 285, so 128 becomes 256 and then 29. The 255 steps visit every nonzero
  // byte once.
  Gf8() {
    unsigned b = 1;
    for (int i = 0; i < 255; ++i) {
      exp_[i] = u8(b);
      log_[b] = i;
      b <<= 1;
      if (b & 0x100) b ^= 285;
    }
  }
  // Multiplies by adding logarithms modulo 255. Zero has no logarithm, so it must be answered
  // before the tables are read.
  u8 Mul(u8 a, u8 b) const { return a && b ? exp_[(log_[a] + log_[b]) % 255] : 0; }
  // The exponent is tested before the base, so anything to the power 0 is 1, including 0. Recovery
  // depends on this for volume 1.
  u8 Pow(u8 a, unsigned e) const { return e == 0 ? 1 : a == 0 ? 0 : exp_[(log_[a] * e) % 255]; }

 private:
  u8 exp_[255];
  // Entry 0 is never written; Mul and Pow both turn a zero operand away before indexing here.
  int log_[256];
};

// Recovery volume number's data for the protected files' contents, as long as the largest.
std::string Recovery(const std::vector<std::string>& datas, unsigned number) {
  // The tables are built on the first call and shared by later ones, since they do not change.
  static const Gf8 gf;
  size_t largest = 0;
  for (const std::string& data : datas) largest = std::max(largest, data.size());
  // The output starts as zeros and shorter files simply stop contributing, which equals padding
  // them with zeros to the largest length.
  std::string out(largest, '\0');
  for (size_t i = 0; i < datas.size(); ++i) {
    // File i has base i + 1, raised to the volume number less one. Volume 1 therefore uses factor
    // 1 throughout and is the plain XOR of the files, while volume 2 uses 1, 2, 3 and so on. The
    // order of datas must match the order of the file list.
    u8 factor = gf.Pow(u8((i + 1) % 256), number - 1);
    for (size_t p = 0; p < datas[i].size(); ++p) out[p] ^= gf.Mul(factor, u8(datas[i][p]));
  }
  return out;
}

// One volume, laid out field by field; the tests change fields before taking its bytes.
struct Volume {
  // The length is given explicitly because the constructor from a plain literal would stop at the
  // first zero byte.
  std::string magic = std::string("PAR\0\0\0\0\0", 8);
  u32 version = 0x00010000;
  u32 creator = 0x00020000;
  // The fixed header is 8 + 4 + 4 + 16 bytes up to the hash, then 16 + 6 * 8 bytes, 96 in all.
  // Offsets count from the start of the volume, so 96 is the first position a list or data can
  // take.
  u64 number = 0, count = 0, listoffset = 96, listsize = 0, dataoffset = 0, datasize = 0;
  // tail is written after both areas and belongs to neither, so it lengthens the file without
  // changing any announced size.
  std::string list, data, tail;
  bool datafirst = false;  // the data between the header and the list

  // Derives consistent sizes and offsets from the contents. Later changes to list or data do not
  // update them, so a test that resizes either must set the matching fields itself, or leave them
  // wrong on purpose.
  Volume(const std::string& entries, u64 entrycount, u64 volumenumber, const std::string& block)
      : number(volumenumber), count(entrycount), listsize(entries.size()),
        datasize(block.size()), list(entries), data(block) {
    // With no data the offset stays 0, as in an index volume. A 66-byte list puts the data at 162.
    if (!data.empty()) dataoffset = 96 + list.size();
  }

  // Swaps the two areas and recomputes both offsets from the current data length, so any resizing
  // of data has to come before this call. With 100 bytes of data the list starts at 196.
  void PutDataFirst() {
    datafirst = true;
    dataoffset = 96;
    listoffset = 96 + data.size();
  }

  // Computes the hash last, over everything from offset 32 to the end including tail. Altered
  // fields therefore still carry a matching hash, and a refusal comes from the field under test
  // rather than from the hash check.
  std::string Bytes() const {
    std::string rest = std::string(16, 'S') + Le64(number) + Le64(count) + Le64(listoffset) +
                       Le64(listsize) + Le64(dataoffset) + Le64(datasize) +
                       (datafirst ? data + list : list + data) + tail;
    return magic + Le32(version) + Le32(creator) + Md5(rest) + rest;
  }
};

struct Result {
  int code;
  std::string out;
  std::string err;
};

// Common settings with normal output, since the loader tests compare the printed lines. Tests
// needing another memory limit or noise level change the returned object before running.
CommandLine Settings(const std::string& parfile, bool repair) {
  CommandLine commandline;
  commandline.operation = repair ? CommandLine::opRepair : CommandLine::opVerify;
  commandline.version = CommandLine::verPar1;
  commandline.noiselevel = CommandLine::nlNormal;
  commandline.parfilename = parfile;
  commandline.memorylimit = 16 * 1048576;
  return commandline;
}

// Runs one complete verification or repair with both output streams captured. Each call builds a
// fresh repairer, so no volume or list carries over from an earlier run.
Result RunRepairer(const CommandLine& commandline) {
  CaptureStdout();
  CaptureStderr();
  int code;
  {
    // The inner scope destroys the repairer before the captures end, so whatever it prints or
    // holds open is finished by then.
    Par1Repairer repairer;
    code = repairer.VerifyAndRepair(commandline, commandline.operation == CommandLine::opRepair);
  }
  // The capture works on the underlying descriptor, so text still buffered in the stream has to be
  // pushed out before the capture is read.
  std::cout.flush();
  std::string out = GetCapturedStdout();
  return Result{code, out, GetCapturedStderr()};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The printed number is one less than the number stored in the volume: stored 1 appears as 0.
const char* const kLoaded = "Loaded recovery volume 0\n";
const char* const kNoList = "No valid file list was found in the recovery files.\n";

// The set of the loader tests: one protected file a.bin, present and intact, and one volume.
class Par1LoaderTest : public testing::Test {
 public:
  // The members are initialised in declaration order: dir, content, entry. The entry is computed
  // from content, and the body needs dir, so that order must be kept.
  Par1LoaderTest() : content(RandomBytes(100, 7)), entry(Entry(Units("a.bin"), content)) {
    WriteFile(dir / "a.bin", content);
  }

  // Recovery volume 1 of the set (its data is the file itself: every factor is 1).
  Volume Recovery1() const { return Volume(entry, 1, 1, content); }
  // Same list, number 0 and no data: 96 + 66 = 162 bytes, against 262 for Recovery1.
  Volume Index() const { return Volume(entry, 1, 0, ""); }

  // Overwrites the file of any earlier call with the same name, so a loop over cases tests one
  // volume at a time. The run only verifies and never repairs.
  Result Verify(const std::string& volume, const std::string& name = "set.p01") {
    WriteFile(dir / name, volume);
    return RunRepairer(Settings(dir / name, false));
  }

  ScratchDir dir;
  std::string content;
  std::string entry;
};

struct LoaderCase {
  const char* name;
  // A function rather than ready bytes, because the entry and content it needs exist only once a
  // fixture has been built.
  std::function<std::string(const Par1LoaderTest&)> volume;
  // The two flags are separate because a volume can supply its list and still have its recovery
  // data refused, as when the data size is wrong.
  bool loaded;    // the recovery data was taken
  bool listkept;  // the file list became the set's
};

// Applies the change to a sound volume before its bytes are taken, so the hash covers the changed
// fields. Corruption that must break the hash is applied to the returned string instead.
std::string With(const Par1LoaderTest& t, std::function<void(Volume&)> change,
                 bool recovery = true) {
  Volume v = recovery ? t.Recovery1() : t.Index();
  change(v);
  return v.Bytes();
}

const LoaderCase kLoaderCases[] = {
    {"a sound recovery volume", [](const Par1LoaderTest& t) { return With(t, [](Volume&) {}); },
     true, true},
    {"a sound index volume",
     [](const Par1LoaderTest& t) { return With(t, [](Volume&) {}, false); }, false, true},
    {"a file of 95 bytes",
     [](const Par1LoaderTest& t) { return With(t, [](Volume&) {}).substr(0, 95); }, false, false},
    {"a wrong magic byte",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.magic[7] = 1; }); }, false,
     false},
    {"format version one above",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.version = 0x00010001; }); },
     false, false},
    {"format version one below",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.version = 0x0000FFFF; }); },
     false, false},
    {"a wrong hash",
     [](const Par1LoaderTest& t) {
       // The byte is flipped after the hash was computed, so it no longer matches.
       std::string bytes = With(t, [](Volume&) {});
       bytes[bytes.size() - 1] ^= 1;
       return bytes;
     },
     false, false},
    {"a hash over a longer file",
     [](const Par1LoaderTest& t) { return With(t, [](Volume&) {}) + "x"; }, false, false},
    {"volume number 256",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.number = 256; }); }, false,
     false},
    {"no entries announced",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.count = 0; }); }, false,
     false},
    {"list offset 95",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.listoffset = 95; }); },
     false, false},
    {"list size 0",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.listsize = 0; }); }, false,
     false},
    {"list one byte past the end of the file",
     [](const Par1LoaderTest& t) {
       // The list now claims 96 + 67 = 163 bytes of a 162-byte file. The index volume is used
       // because in a recovery volume the extra byte would exist and belong to the data.
       return With(t, [](Volume& v) { v.listsize += 1; }, false);
     },
     false, false},
    {"list offset beyond the file",
     [](const Par1LoaderTest& t) {
       // The largest offset plus 66 wraps around to 65, so a bound check that merely adds offset
       // and size would accept this volume.
       return With(t, [](Volume& v) { v.listoffset = ~u64(0); }, false);
     },
     false, false},
    {"list of 200000 bytes",
     [](const Par1LoaderTest& t) {
       // The single real entry is followed by zeros up to the accepted maximum. Since one entry is
       // announced, the padding is not read as further entries, and the data moves up to 200096.
       return With(t, [](Volume& v) {
         v.list.resize(200000, '\0');
         v.listsize = 200000;
         v.dataoffset = 96 + 200000;
       });
     },
     true, true},
    {"list of 200001 bytes",
     [](const Par1LoaderTest& t) {
       // One byte more than the case above, with everything else consistent, so the size limit
       // alone causes the refusal.
       return With(t, [](Volume& v) {
         v.list.resize(200001, '\0');
         v.listsize = 200001;
         v.dataoffset = 96 + 200001;
       });
     },
     false, false},
    {"data offset 95",
     [](const Par1LoaderTest& t) {
       // With the data in front, starting it at 95 makes it end at 195, before the list at 196.
       // The only bound crossed is the end of the header.
       return With(t, [](Volume& v) {
         v.PutDataFirst();
         v.dataoffset = 95;
       });
     },
     false, false},
    {"data offset 0 with data",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.dataoffset = 0; }); },
     false, false},
    {"data one byte past the end of the file",
     [](const Par1LoaderTest& t) {
       // The data would run from 163 to 263 in a file of 262 bytes.
       return With(t, [](Volume& v) { v.dataoffset += 1; });
     },
     false, false},
    {"data offset beyond the file",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.dataoffset = ~u64(0); }); },
     false, false},
    {"data before the list, ending where it starts",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.PutDataFirst(); }); }, true,
     true},
    {"data before the list, overlapping its first byte",
     [](const Par1LoaderTest& t) {
       // The data covers 96 to 195 and the list is said to start at 195, so they share one byte
       // while both still end inside the file.
       return With(t, [](Volume& v) {
         v.PutDataFirst();
         v.listoffset -= 1;
         v.tail = "x";
       });
     },
     false, false},
    {"data starting on the last byte of the list",
     [](const Par1LoaderTest& t) {
       // The list covers 96 to 161 and the data is said to start at 161. The list itself is
       // unharmed, so the shared byte is what gets the volume refused.
       return With(t, [](Volume& v) {
         v.dataoffset -= 1;
         v.tail = "x";
       });
     },
     false, false},
    {"data size other than the largest file",
     [](const Par1LoaderTest& t) {
       // 99 bytes are consistent within the volume but do not fit the 100-byte file in the list.
       // The list is accepted first, so it survives the refusal of the data.
       return With(t, [](Volume& v) {
         v.data.pop_back();
         v.datasize -= 1;
       });
     },
     false, true},
    {"data in the index volume",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.number = 0; }); }, false,
     true},
    {"a recovery volume without data",
     [](const Par1LoaderTest& t) {
       // Offset and size are both cleared so that the fields agree that there is no data; only the
       // nonzero volume number makes this wrong.
       return With(t, [](Volume& v) {
         v.data.clear();
         v.datasize = 0;
         v.dataoffset = 0;
       });
     },
     false, true},
    {"an entry of 56 bytes",
     [](const Par1LoaderTest& t) {
       // Overwrites the size field at the start of the entry. 56 bytes are the fixed fields alone,
       // leaving no room for a name.
       return With(t, [](Volume& v) { v.list.replace(0, 8, Le64(56)); });
     },
     false, false},
    {"an entry one byte longer than the list",
     [](const Par1LoaderTest& t) {
       // The entry claims 67 bytes where the list has 66.
       return With(t, [&](Volume& v) { v.list.replace(0, 8, Le64(t.entry.size() + 1)); }, false);
     },
     false, false},
    {"more entries announced than the list holds",
     [](const Par1LoaderTest& t) { return With(t, [](Volume& v) { v.count = 2; }); }, false,
     false},
    {"a second entry cut to 55 bytes",
     [](const Par1LoaderTest& t) {
       // The first entry is complete, but only 55 bytes remain for the second, one short of its
       // fixed fields. All volume fields are updated to match, so just the walk through the
       // entries can notice.
       return With(t, [&](Volume& v) {
         v.list += t.entry.substr(0, 55);
         v.listsize = v.list.size();
         v.dataoffset = 96 + v.list.size();
         v.count = 2;
       });
     },
     false, false},
};

TEST_F(Par1LoaderTest, EveryTestAtItsBound) {
  for (const LoaderCase& c : kLoaderCases) {
    SCOPED_TRACE(c.name);
    Result result = Verify(c.volume(*this));
    EXPECT_TRUE(Contains(result.out, "Loading \"set.p01\".\n"));
    EXPECT_EQ(Contains(result.out, kLoaded), c.loaded);
    if (!c.loaded) {
      EXPECT_TRUE(Contains(result.out, "No new recovery volumes found\n"));
    }
    // The protected file is intact on disk, so a run that gets the list succeeds even when no
    // recovery data was loaded. Without a list there is nothing to verify.
    EXPECT_EQ(result.code, c.listkept ? eSuccess : eMainPacketMissing);
    EXPECT_EQ(result.err, c.listkept ? "" : kNoList);
    EXPECT_EQ(Contains(result.out, "Target: \"a.bin\" - found.\n"), c.listkept);
  }
}

TEST_F(Par1LoaderTest, HighestVolumeNumberIsKept) {
  // Together with the refused number 256 this pins the upper limit from both sides. The data stays
  // correct because the only file has base 1, and 1 to any power is 1.
  Volume v = Recovery1();
  v.number = 255;
  Result result = Verify(v.Bytes());
  EXPECT_TRUE(Contains(result.out, "Loaded recovery volume 254\n"));
  EXPECT_EQ(result.code, eSuccess);
}

TEST_F(Par1LoaderTest, ShortFileIsExaminedOnce) {
  WriteFile(dir / "short.p01", std::string(95, 'x'));
  Par1Repairer repairer;
  CaptureStdout();
  // Both calls go to the same repairer, which must remember the name. The expected text holds one
  // pair of lines, so the second call prints nothing.
  repairer.LoadRecoveryFile(dir / "short.p01");
  repairer.LoadRecoveryFile(dir / "short.p01");
  std::cout.flush();
  EXPECT_EQ(GetCapturedStdout(), "Loading \"short.p01\".\nNo new recovery volumes found\n");
}

// The second entry is well formed but lies beyond the announced count of 1. Its file does not
// exist, so taking it into the set would also spoil the successful result.
TEST_F(Par1LoaderTest, ListLongerThanAnnouncedKeepsTheAnnouncedEntries) {
  std::string other = Entry(Units("b.bin"), "bbb");
  Volume v(entry + other, 1, 0, "");
  Result result = Verify(v.Bytes(), "set.par");
  EXPECT_EQ(result.code, eSuccess);
  EXPECT_FALSE(Contains(result.out, "b.bin"));
}

TEST_F(Par1LoaderTest, LaterVolumesMustCarryTheSameList) {
  // The index supplies the list; a volume whose list differs in one hash byte, or only in its
  // size, is refused whole, although its own hash and data are sound.
  WriteFile(dir / "set.par", Index().Bytes());
  std::string changed = entry;
  // Byte 30 lies inside the whole-file hash, which occupies bytes 24 to 39 of the entry.
  changed[30] ^= 1;
  Volume differs(changed, 1, 1, content);
  mkdir((dir / "x").c_str(), 0755);
  WriteFile(dir / "x/" + "set.p01", differs.Bytes());
  // The three extra volumes have different numbers, 1 to 3, so none can be turned away as a repeat
  // and the list comparison decides.
  Volume longer(entry + "z", 1, 2, content);
  WriteFile(dir / "x/" + "set.p02", longer.Bytes());
  Volume same(entry, 1, 3, content);
  WriteFile(dir / "x/" + "set.p03", same.Bytes());

  CommandLine commandline = Settings(dir / "set.par", false);
  for (const char* name : {"set.p01", "set.p02", "set.p03"})
    commandline.extrafiles.push_back(CommandLine::ExtraFile(dir / "x/" + name, 1));
  Result result = RunRepairer(commandline);
  EXPECT_EQ(result.code, eSuccess);
  EXPECT_TRUE(Contains(result.out,
                       "Loading \"set.p01\".\nNo new recovery volumes found\n"
                       "Loading \"set.p02\".\nNo new recovery volumes found\n"
                       "Loading \"set.p03\".\nLoaded recovery volume 2\n"));
}

TEST_F(Par1LoaderTest, DroppedListLeavesRoomForTheNext) {
  Volume broken = Recovery1();
  // The second announced entry is missing, so this volume's list fails after its first entry was
  // readable. Nothing of it may remain, or the sound list that follows would not be taken as the
  // set's own.
  broken.count = 2;
  WriteFile(dir / "set.p01", broken.Bytes());
  mkdir((dir / "x").c_str(), 0755);
  Volume sound(entry, 1, 2, content);
  WriteFile(dir / "x/" + "set.p02", sound.Bytes());
  CommandLine commandline = Settings(dir / "set.p01", false);
  commandline.extrafiles.push_back(CommandLine::ExtraFile(dir / "x/" + "set.p02", 1));
  Result result = RunRepairer(commandline);
  EXPECT_EQ(result.code, eSuccess);
  EXPECT_TRUE(Contains(result.out, "Loaded recovery volume 1\n"));
  EXPECT_TRUE(Contains(result.out, "Target: \"a.bin\" - found.\n"));
}

TEST_F(Par1LoaderTest, RepeatedVolumeNumberIsNotLoadedTwice) {
  WriteFile(dir / "set.p01", Recovery1().Bytes());
  mkdir((dir / "x").c_str(), 0755);
  // The same bytes under a name suggesting volume 5: the number stored inside the volume decides,
  // not the file name.
  WriteFile(dir / "x/" + "copy.p05", Recovery1().Bytes());
  CommandLine commandline = Settings(dir / "set.p01", false);
  commandline.extrafiles.push_back(CommandLine::ExtraFile(dir / "x/" + "copy.p05", 1));
  Result result = RunRepairer(commandline);
  EXPECT_TRUE(Contains(result.out,
                       "Loading \"set.p01\".\nLoaded recovery volume 0\n"
                       "Loading \"copy.p05\".\nNo new recovery volumes found\n"));
}

// The creator 0x03000101 wrote unusable first-16 KiB hashes: with it, files match on size and
// whole hash alone. The last volume whose magic and version pass decides, sound or not.
TEST_F(Par1LoaderTest, CreatorVersionOfTheLastVolumeDecidesTheFirst16KHash) {
  std::string badentry = entry;
  // Only the first-16 KiB hash is wrong; size and whole hash still fit a.bin. Whether the file is
  // found thus shows directly if that hash was consulted.
  badentry[40] ^= 1;  // the first-16 KiB hash
  struct {
    u32 named;
    // Zero in this field stands for a case without an extra volume.
    u32 extra;
    bool extrasound;
    bool found;
  } cases[] = {
      {0x03000101, 0, false, true},           // no extra volume: the named one decides
      {0x00020000, 0, false, false},
      {0x03000101, 0x00020000, true, false},  // the extra volume is read last
      {0x00020000, 0x03000101, true, true},
      {0x00020000, 0x03000101, false, true},  // its hash is wrong, yet it decides
  };
  mkdir((dir / "x").c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.named << " " << c.extra << " " << c.extrasound);
    Volume named(badentry, 1, 0, "");
    named.creator = c.named;
    WriteFile(dir / "set.par", named.Bytes());
    CommandLine commandline = Settings(dir / "set.par", false);
    if (c.extra != 0) {
      // Carries the same altered entry as the named volume, so the lists agree and the creator is
      // the difference that matters.
      Volume extra(badentry, 1, 1, content);
      extra.creator = c.extra;
      std::string bytes = extra.Bytes();
      // Changes the last data byte after hashing, leaving magic, version and creator readable.
      if (!c.extrasound) bytes[bytes.size() - 1] ^= 1;
      WriteFile(dir / "x/" + "set.p01", bytes);
      commandline.extrafiles.push_back(CommandLine::ExtraFile(dir / "x/" + "set.p01", 1));
    }
    Result result = RunRepairer(commandline);
    EXPECT_EQ(Contains(result.out, "Target: \"a.bin\" - found.\n"), c.found);
    EXPECT_EQ(Contains(result.out, "File: \"a.bin\" - no data found.\n"), !c.found);
  }
}

// Builds an entry with the given name bytes and returns the record's filename.
std::string NameOf(const std::string& namebytes, const std::string& setdirectory = "dir/") {
  std::string entry = Entry(namebytes, "data");
  Par1SourceFile sourcefile(reinterpret_cast<const u8*>(entry.data()), setdirectory);
  return sourcefile.filename;
}

TEST(Par1SourceFileTest, NameConversion) {
  struct {
    const char* what;
    // Inputs with embedded zeros are built with explicit lengths. A zero or control unit turns
    // into two hex digits, so a tab gives "09", and only the part after the last separator is
    // kept, placed under the set's directory.
    std::string units;
    std::string name;
  } cases[] = {
      {"plain", Units("a.bin"), "dir/a.bin"},
      {"odd byte count drops the last byte", Units("ab") + "c", "dir/ab"},
      {"one byte gives an empty name", "c", "dir/"},
      {"unit below 256", std::string("\xE9\0", 2), "dir/\xE9"},
      {"unit above 256, low byte first", std::string("\x2D\x4E", 2), "dir/\x2D\x4E"},
      {"zero unit", Units("a") + std::string(2, '\0') + Units("b"), "dir/a00b"},
      {"control unit", Units("a\tb"), "dir/a09b"},
      {"backslash directories", Units("x\\sub\\f.txt"), "dir/f.txt"},
      {"slash directories", Units("x/sub/f.txt"), "dir/f.txt"},
      {"climbing directories", Units("..\\..\\f.txt"), "dir/f.txt"},
      {"a trailing separator is dropped", Units("sub\\"), "dir/sub"},
      {"a final '.' is dropped", Units("sub/."), "dir/sub"},
      {"a slash in a high byte", std::string("a\0\0/b\0", 6), "dir/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameOf(c.units), c.name) << c.what;
}

TEST(Par1SourceFileTest, FieldsFromTheEntry) {
  // Longer than 16384 bytes, so the two hashes differ and a mix-up of the fields would show.
  std::string data = RandomBytes(20000, 3);
  std::string entry = Entry(Units("f"), data, false);
  Par1SourceFile sourcefile(reinterpret_cast<const u8*>(entry.data()), "./");
  EXPECT_EQ(sourcefile.filename, "./f");
  EXPECT_EQ(sourcefile.filesize, 20000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sourcefile.hashfull.hash), 16), Md5(data));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sourcefile.hash16k.hash), 16),
            Md5(data.substr(0, 16384)));
  EXPECT_FALSE(sourcefile.targetpresent);
  EXPECT_EQ(sourcefile.targetdiskfile, nullptr);
  EXPECT_EQ(sourcefile.intactcopy, nullptr);
  EXPECT_EQ(sourcefile.sourceblock.diskfile, nullptr);
}

// A set of protected files with the recovery volumes 1 .. volumes, written to dir.
void WriteSet(const ScratchDir& dir, const std::vector<std::pair<std::string, std::string>>& files,
              unsigned volumes) {
  std::string list;
  std::vector<std::string> datas;
  for (const auto& file : files) {
    // List and contents grow in step, because a file's position in the list determines its factor
    // in Recovery.
    list += Entry(Units(file.first), file.second);
    datas.push_back(file.second);
  }
  WriteFile(dir / "set.par", Volume(list, files.size(), 0, "").Bytes());
  for (unsigned number = 1; number <= volumes; ++number) {
    char name[16];
    std::snprintf(name, sizeof(name), "set.p%02u", number);
    WriteFile(dir / name, Volume(list, files.size(), number, Recovery(datas, number)).Bytes());
  }
}

// Below four bytes of memory per file to rebuild, every pass still covers a word.
TEST(Par1RepairTest, TinyMemoryLimitStillAdvances) {
  ScratchDir dir;
  std::string a = RandomBytes(10, 1), b = RandomBytes(7, 2), c = RandomBytes(9, 3);
  WriteSet(dir, {{"a", a}, {"b", b}, {"c", c}}, 2);
  WriteFile(dir / "b", b);
  CommandLine commandline = Settings(dir / "set.par", true);
  // With a and c missing, 4 bytes are shared by two outputs, which leaves 2 bytes each.
  commandline.memorylimit = 4;
  commandline.noiselevel = CommandLine::nlQuiet;
  Result result = RunRepairer(commandline);
  EXPECT_EQ(result.code, eSuccess) << result.err;
  EXPECT_EQ(ReadFile(dir / "a"), a);
  EXPECT_EQ(ReadFile(dir / "c"), c);
}

// 40 files make a full group of input chunks and a part one; a memory limit of 100 bytes per
// file to rebuild makes passes of 100 bytes and a last one of 1 byte, not a multiple of 4, each
// in three sweeps of one file since the limit leaves the group no room. Each rebuilt file is
// exact, and the "Repairing: " lines are those of one step per input and output.
TEST(Par1RepairTest, ManyInputsAndPassesRebuildExactly) {
  ScratchDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 40; i++)
    files.push_back({"f" + std::to_string(i), RandomBytes(i == 7 ? 1001 : 10 * i, 20 + i)});
  WriteSet(dir, files, 3);
  // Three files are missing for three volumes, so all of them are needed. f0 is empty, f7 is the
  // largest at 1001 bytes, and f3 and f39 end well before the last pass.
  for (size_t i = 0; i < files.size(); i++)
    if (i != 3 && i != 7 && i != 39) WriteFile(dir / files[i].first, files[i].second);
  CommandLine commandline = Settings(dir / "set.par", true);
  commandline.memorylimit = 300;
  Result result = RunRepairer(commandline);
  EXPECT_EQ(result.code, eSuccess) << result.err;
  for (const auto& file : files) EXPECT_EQ(ReadFile(dir / file.first), file.second) << file.first;

  std::string expected;
  // Progress counts bytes per input and output: 1001 * 40 * 3 = 120120.
  const u64 total = 1001 * 40 * 3;
  u64 done = 0;
  for (u64 offset = 0; offset < 1001; offset += 100) {
    for (int step = 0; step < 40 * 3; step++) {
      // Progress is in tenths of a percent, rounded down, and a line appears only when that figure
      // changes. The first step reaches 100 bytes, still 0; the second reaches 200, giving 1 and
      // the line "0.1%". The last pass adds 1 byte per step, so only its final step moves the
      // figure, from 99.9 to 100.0.
      const u64 before = done * 1000 / total;
      done += std::min<u64>(100, 1001 - offset);
      const u64 after = done * 1000 / total;
      if (after != before)
        expected += "Repairing: " + std::to_string(after / 10) + "." + std::to_string(after % 10) +
                    "%\r";
    }
  }
  std::string lines;
  // Picks the progress lines out of the other output, each up to and including its carriage
  // return, so the comparison covers their number, order and text.
  for (size_t at = result.out.find("Repairing: "); at != std::string::npos;
       at = result.out.find("Repairing: ", at)) {
    const size_t end = result.out.find('\r', at) + 1;
    lines += result.out.substr(at, end - at);
    at = end;
  }
  EXPECT_EQ(lines, expected);
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// The highest file descriptor the process holds.
int HighestOpenDescriptor() {
  int highest = 2;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 1024;
  while (struct dirent* entry = readdir(fds)) highest = std::max(highest, atoi(entry->d_name));
  closedir(fds);
  return highest;
}

// An input of the rebuild that cannot be opened again (here: no descriptor left) ends the repair
// with FileError and a message naming the file, and the created target is deleted.
TEST(Par1RepairTest, InputThatCannotBeReopenedIsReported) {
  ScratchDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 12; ++i) {
    // Starting at 10 keeps all names two digits long, so alphabetical order equals list order: f10
    // is the first input and f11 the second.
    std::string name = "f" + std::to_string(10 + i);
    files.push_back({name, RandomBytes(50 + i, 60 + i)});
  }
  WriteSet(dir, files, 1);
  for (const auto& file : files) {
    if (file.first != "f15") WriteFile(dir / file.first, file.second);
  }
  CommandLine commandline = Settings(dir / "set.par", true);
  commandline.noiselevel = CommandLine::nlSilent;
  // The statement runs in a child process, so the lowered limit and the filled descriptor table do
  // not touch the other tests. The child restores the limit before exiting, and its exit code
  // carries the result out.
  EXPECT_EXIT(
      {
        Par1Repairer repairer;
        // Leave exactly two descriptors free: one for each file verified in turn and then for
        // the created target, one for the first input of the rebuild; the second input fails.
        struct rlimit saved;
        getrlimit(RLIMIT_NOFILE, &saved);
        struct rlimit limit = saved;
        limit.rlim_cur = HighestOpenDescriptor() + 16;
        setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> fillers;
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
        for (int i = 0; i < 2 && !fillers.empty(); ++i) {
          // The table is completely full at this point, so each close frees exactly one
          // descriptor.
          close(fillers.back());
          fillers.pop_back();
        }
        int code = repairer.VerifyAndRepair(commandline, true);
        for (int fd : fillers) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
        std::exit(code);
      },
      testing::ExitedWithCode(eFileError), "^Could not open .*/f11\n$");
  EXPECT_FALSE(Exists(dir / "f15"));
  // The clean-up after the failure must remove the created target alone; the input that could not
  // be opened has to stay as it was.
  EXPECT_EQ(ReadFile(dir / "f11"), files[1].second);
}

// Address-space limits do not reach the allocator under the sanitizers or the user-mode
// emulator, so the failing allocation is provoked natively only.
#if defined(__SANITIZE_ADDRESS__) || defined(__arm__)
TEST(Par1RepairTest, FailedBufferAllocationDeletesCreatedTargets) {
  GTEST_SKIP() << "address-space limits are not enforced in this build";
}
#else

// The first number in statm is the total virtual size in pages, the same quantity RLIMIT_AS
// restricts. A limit computed from it leaves a known margin above what is already mapped.
u64 AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  u64 pages = 0;
  statm >> pages;
  return pages * u64(sysconf(_SC_PAGESIZE));
}

// The hash buffer of a verified file follows its size: when it cannot be had, the run says so
// and ends with OutOfMemory instead of aborting.
TEST(Par1RepairTest, FailedHashBufferEndsWithOutOfMemory) {
  ScratchDir dir;
  std::string big = RandomBytes(2 * 1048576, 9);
  // No recovery volumes are needed, because the file is present and the run only verifies it.
  WriteSet(dir, {{"big", big}}, 0);
  WriteFile(dir / "big", big);
  CommandLine commandline = Settings(dir / "set.par", false);
  commandline.noiselevel = CommandLine::nlSilent;
  // Usage is measured after the repairer is built, so the 512 KiB margin is for the run alone. The
  // limit holds in the child process only.
  EXPECT_EXIT(
      {
        Par1Repairer repairer;
        // Room for the loading of the small index volume, not for a 1 MiB hash buffer.
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = AddressSpaceInUse() + 512 * 1024;
        setrlimit(RLIMIT_AS, &limit);
        std::exit(repairer.VerifyAndRepair(commandline, false));
      },
      testing::ExitedWithCode(eOutOfMemory), "^Could not allocate buffer memory.\n$");
}

TEST(Par1RepairTest, FailedBufferAllocationDeletesCreatedTargets) {
  ScratchDir dir;
  std::string big(16 * 1048576, '\x5A');
  // Both files are absent at the start and two volumes are enough to rebuild them, so the run gets
  // as far as repairing. The large file sets the length of the recovery data.
  WriteSet(dir, {{"small", "tiny"}, {"big", big}}, 2);
  CommandLine commandline = Settings(dir / "set.par", true);
  commandline.noiselevel = CommandLine::nlQuiet;
  EXPECT_EXIT(
      {
        Par1Repairer repairer;
        // Room for the run's small buffers, not for a 16 MiB chunk.
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = AddressSpaceInUse() + 4 * 1048576;
        setrlimit(RLIMIT_AS, &limit);
        std::exit(repairer.VerifyAndRepair(commandline, true));
      },
      testing::ExitedWithCode(eOutOfMemory), "Could not allocate buffer memory.");
  // Checking both names shows that the clean-up covers every target, not just the one whose size
  // made the allocation fail.
  EXPECT_FALSE(Exists(dir / "small"));
  EXPECT_FALSE(Exists(dir / "big"));
}
#endif

// One file to rebuild beyond half the limit leaves the group less than its chunk: with 10000
// bytes or none beside it, the file is made in windows of 485632 or 475648 bytes beside a
// group of the rest. The rebuilt file and everything printed are those of a run with memory to
// spare; a limit below the file's length, too little for windows, rebuilds it in passes with
// the group reading the other files in pieces of 4 KiB.
TEST(Par1RepairTest, OneFileNearTheLimitRebuildsAsWithMemoryToSpare) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a", RandomBytes(1000001, 30)}, {"b", RandomBytes(1000, 31)}, {"c", RandomBytes(50000, 32)}};
  auto run = [&](u32 limit) {
    ScratchDir dir;
    WriteSet(dir, files, 1);
    WriteFile(dir / "b", files[1].second);
    WriteFile(dir / "c", files[2].second);
    CommandLine commandline = Settings(dir / "set.par", true);
    commandline.memorylimit = limit;
    Result result = RunRepairer(commandline);
    EXPECT_EQ(result.code, eSuccess) << result.err;
    EXPECT_EQ(ReadFile(dir / "a"), files[0].second) << limit;
    return result.out;
  };
  const std::string ample = run(16 << 20);
  EXPECT_EQ(run(1000004 + 10000), ample);
  EXPECT_EQ(run(1000004), ample);
  run(40000);
}

}  // namespace
