// Loading PAR2 packets from files: the magic search, every limit of the format, the first-wins
// rules, foreign sets and the loader's lines.
#include <gtest/gtest.h>

#include <string>

#include "par2fileformat.h"
#include "par2repairer.h"
#include "testutil.h"

namespace {

// Fills all 16 bytes with one value, so two ids differ exactly when their values differ.
MD5Hash Id(u8 value) {
  MD5Hash hash = {};
  for (auto& b : hash.hash) b = value;
  return hash;
}

std::string Bytes(const void* data, size_t length) {
  return std::string(static_cast<const char*>(data), length);
}
std::string U32(u32 value) {
  u8 bytes[4];
  PutU32(bytes, value);
  return Bytes(bytes, 4);
}
std::string U64(u64 value) {
  u8 bytes[8];
  PutU64(bytes, value);
  return Bytes(bytes, 8);
}
std::string HashBytes(const MD5Hash& hash) { return Bytes(hash.hash, 16); }

MD5Hash Md5(const std::string& data) {
  MD5Hasher hasher;
  hasher.Update(data.data(), data.size());
  MD5Hash hash;
  hasher.Finish(hash);
  return hash;
}

// A packet of the type with the body; lengthfield replaces the true length when given.
std::string Packet(const MD5Hash& setid, const MD5Hash& type, const std::string& body,
                   u64 lengthfield = 0) {
  // The hash covers the set id, the type and the body, but not the length field. A false length
  // therefore leaves the stored hash as it was for the true bytes.
  const std::string hashed = HashBytes(setid) + HashBytes(type) + body;
  // The header takes 64 bytes: magic 8, length 8, hash 16, set id 16 and type 16. A lengthfield of
  // 0 means "use the true length", so a packet whose field really holds 0 cannot be made here.
  const u64 length = lengthfield != 0 ? lengthfield : 64 + body.size();
  return Bytes(kPacketMagic, 8) + U64(length) + HashBytes(Md5(hashed)) + hashed;
}

const MD5Hash kSet = Id(0x11);
const MD5Hash kOtherSet = Id(0x22);

// The recoverable count is written as given and not checked against total, so a body can claim
// more files than it lists. The body is 12 bytes plus 16 per id. The id values wrap at 256, so
// long lists repeat ids.
std::string MainBody(u64 blocksize, u32 recoverable, u32 total) {
  std::string body = U64(blocksize) + U32(recoverable);
  for (u32 i = 0; i < total; i++) body += HashBytes(Id(static_cast<u8>(0x40 + i)));
  return body;
}
// Lists the single file Id(0x40), the id the tests give their descriptions. The whole packet is 64
// + 12 + 16 = 92 bytes.
std::string Main(const MD5Hash& setid = kSet, u64 blocksize = 1024) {
  return Packet(setid, kMainPacketType, MainBody(blocksize, 1, 1));
}
std::string DescriptionBody(const MD5Hash& fileid, u64 length, const std::string& name,
                            const MD5Hash& full, const MD5Hash& first) {
  std::string padded = name;
  // Rounds the name up to a multiple of 4 with zero bytes: "f.bin" grows from 5 to 8, "abcd" stays
  // at 4 and an empty name stays empty.
  padded.resize((name.size() + 3) / 4 * 4, '\0');
  return HashBytes(fileid) + HashBytes(full) + HashBytes(first) + U64(length) + padded;
}
// Both hashes are the same Id(7) because a file of at most 16384 bytes is refused when its two
// hashes differ; the default length of 100 falls under that rule.
std::string Description(const MD5Hash& fileid, u64 length = 100, const std::string& name = "f.bin") {
  return Packet(kSet, kDescriptionPacketType, DescriptionBody(fileid, length, name, Id(7), Id(7)));
}
// The body is the 16-byte file id followed by 20 bytes per entry.
std::string Verification(const MD5Hash& fileid, u32 entries) {
  return Packet(kSet, kVerificationPacketType, HashBytes(fileid) + std::string(20 * size_t(entries), 'v'));
}
std::string Slice(u32 exponent, size_t datalength, const MD5Hash& setid = kSet) {
  return Packet(setid, kRecoverySlicePacketType, U32(exponent) + std::string(datalength, 'r'));
}
// The text is not padded, so callers pass a multiple of 4 to keep the packet length one.
std::string Creator(size_t textlength) {
  return Packet(kSet, kCreatorPacketType, std::string(textlength, 'c'));
}

// The repairer is a member, so successive Load calls in one test add to the same set, while each
// test starts with an empty one.
class Loader : public ::testing::Test {
 protected:
  // Loads content from a file of that name; returns what was printed, progress lines left out.
  std::string Load(const std::string& content, const std::string& name = "set.par2") {
    WriteFile(dir / name, content);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(repairer.LoadPacketsFromFile(dir / name));
    std::string out = testing::internal::GetCapturedStdout();
    std::string lines;
    size_t start = 0;
    // Cuts the output at every '\r' or '\n' and keeps just the pieces ended by '\n'. From
    // "50.0%\rLoaded 1 new packets\n" the second piece remains. A tail with no terminator is
    // dropped too, and start then passes the end of the string, which stops the loop.
    while (start < out.size()) {
      size_t end = out.find_first_of("\r\n", start);
      if (end == std::string::npos) end = out.size();
      if (end < out.size() && out[end] == '\n') lines += out.substr(start, end - start + 1);
      start = end + 1;
    }
    return lines;
  }

  ScratchDir dir;
  Par2Repairer repairer;
};

TEST_F(Loader, FindsPacketsAtOddOffsetsBetweenGarbage) {
  const std::string content = "garbage" + Main() + std::string(13, 'x') + Description(Id(0x40)) +
                              "PAR2" + Creator(4) + "PAR2\0PK" + Slice(3, 1024) + "tail";
  // The total of 4 counts the slice as well: main, description, creator and one recovery block.
  EXPECT_EQ(Load(content), "Loading \"set.par2\".\nLoaded 4 new packets including 1 recovery blocks\n");
  ASSERT_NE(repairer.Main(), nullptr);
  EXPECT_EQ(repairer.Main()->BlockSize(), 1024u);
  EXPECT_NE(repairer.Creator(), nullptr);
  ASSERT_EQ(repairer.Records().size(), 1u);
  // A description alone is enough to create the file's record; its verification packet stays null
  // until one is loaded.
  EXPECT_NE(repairer.Records().begin()->second->descriptionpacket, nullptr);
  EXPECT_EQ(repairer.Records().begin()->second->verificationpacket, nullptr);
  ASSERT_EQ(repairer.Slices().size(), 1u);
  const RecoverySlicePacket* slice = repairer.Slices().at(3);
  const u64 sliceoffset = content.find(Slice(3, 1024));
  EXPECT_EQ(slice->offset, sliceoffset);
  // The data starts 68 bytes into the packet, after the 64-byte header and the 4-byte exponent.
  EXPECT_EQ(slice->datablock.offset, sliceoffset + 68);
  EXPECT_EQ(slice->datablock.length, 1024u);
  EXPECT_EQ(repairer.SetId(), kSet);
}

TEST_F(Loader, FindsAMagicAcrossTheBoundaryOfTwoReads) {
  // The search reads 1 MiB from offset 1, and the next read overlaps it by 63 bytes: packets
  // whose first bytes lie on either side of that boundary are all found.
  const size_t boundary = 1 + 1048576;
  // With that overlap the second read starts at boundary - 63. A packet at boundary - 64 has its
  // 64-byte header just inside the first read, and one at boundary - 63 has it whole only in the
  // second. At boundary - 4 the 8-byte magic itself is split.
  for (size_t start : {boundary - 70, boundary - 64, boundary - 63, boundary - 8, boundary - 4,
                       boundary - 1, boundary, boundary + 3}) {
    // A new repairer for each position, since a main packet kept from an earlier round would make
    // the check pass without any search.
    Par2Repairer fresh;
    const std::string content = std::string(start, 'g') + Main() + std::string(100, 'g');
    WriteFile(dir / "big.par2", content);
    testing::internal::CaptureStdout();
    fresh.LoadPacketsFromFile(dir / "big.par2");
    // The text is not needed, but the capture has to be ended before the next round can start
    // another.
    testing::internal::GetCapturedStdout();
    EXPECT_NE(fresh.Main(), nullptr) << "packet at " << start;
  }
}

TEST_F(Loader, EmptyAndShortFilesGiveNoPackets) {
  EXPECT_EQ(Load(""), "Loading \"set.par2\".\nNo new packets found\n");
  // 63 bytes is one short of a full header.
  EXPECT_EQ(Load(Main().substr(0, 63), "short.par2"), "Loading \"short.par2\".\nNo new packets found\n");
  // Neither file held a valid packet, so no set has been fixed yet.
  EXPECT_TRUE(repairer.SetIdPending());
}

TEST_F(Loader, AMissingFilePrintsNothing) {
  testing::internal::CaptureStdout();
  // Called directly because Load would create the file first. A missing file still counts as
  // success.
  EXPECT_TRUE(repairer.LoadPacketsFromFile(dir / "none.par2"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

struct LimitCase {
  const char* what;
  std::string packet;
  bool accepted;
};

TEST_F(Loader, AppliesEveryLimitAtAndBeyondItsBound) {
  const MD5Hash f = Id(0x40);
  // A multiple of 4, so it gets no padding and sits exactly on the limit; adding "abcd" gives the
  // next possible length, 100004.
  const std::string name100000(100000, 'n');
  // Most rows pair a value on a bound with the next one past it. The false lengths belong to a
  // packet of 64 + 28 = 92 bytes: 60 is less than the header, 94 is not a multiple of 4, and 96 is
  // a multiple but runs past the file. The 24 bytes of the uneven verification are one entry and 4
  // spare bytes, which keeps the packet length itself valid.
  const LimitCase cases[] = {
      {"slice without data", Slice(1, 0), false},
      {"slice of 4 bytes", Slice(1, 4), true},
      {"verification without entries", Verification(f, 0), false},
      {"verification of one entry", Verification(f, 1), true},
      {"verification of 32768 entries", Verification(f, 32768), true},
      {"verification of 32769 entries", Verification(f, 32769), false},
      {"verification not whole entries",
       Packet(kSet, kVerificationPacketType, HashBytes(f) + std::string(24, 'v')), false},
      {"description without name", Packet(kSet, kDescriptionPacketType,
                                           DescriptionBody(f, 100, "", Id(7), Id(7))), false},
      {"description of a 4-byte name", Description(f, 100, "abcd"), true},
      {"description of a 100000-byte name", Description(f, 100, name100000), true},
      {"description of a 100004-byte name", Description(f, 100, name100000 + "abcd"), false},
      {"small file with two hashes",
       Packet(kSet, kDescriptionPacketType, DescriptionBody(f, 16384, "a", Id(7), Id(8))), false},
      {"large file with two hashes",
       Packet(kSet, kDescriptionPacketType, DescriptionBody(f, 16385, "a", Id(7), Id(8))), true},
      {"main without files", Packet(kSet, kMainPacketType, MainBody(4, 0, 0)), true},
      {"main of 32768 files", Packet(kSet, kMainPacketType, MainBody(4, 32768, 32768)), true},
      {"main of 32769 files", Packet(kSet, kMainPacketType, MainBody(4, 1, 32769)), false},
      {"main not whole ids", Packet(kSet, kMainPacketType, MainBody(4, 0, 0) + "abcd"), false},
      {"main with too many recoverable", Packet(kSet, kMainPacketType, MainBody(4, 3, 2)), false},
      {"main with block size 0", Packet(kSet, kMainPacketType, MainBody(0, 1, 1)), false},
      {"main with block size 6", Packet(kSet, kMainPacketType, MainBody(6, 1, 1)), false},
      {"main with block size near 2^64",
       Packet(kSet, kMainPacketType, MainBody(0xFFFFFFFFFFFFFFFCull, 1, 1)), true},
      {"creator without text", Creator(0), false},
      {"creator of 4 bytes", Creator(4), true},
      {"creator of 100000 bytes", Creator(100000), true},
      {"creator of 100004 bytes", Creator(100004), false},
      {"length below the header", Packet(kSet, kMainPacketType, MainBody(4, 1, 1), 60), false},
      {"length not a multiple of 4", Packet(kSet, kMainPacketType, MainBody(4, 1, 1), 94), false},
      {"length beyond the file", Packet(kSet, kMainPacketType, MainBody(4, 1, 1), 96), false},
      {"length near 2^64", Packet(kSet, kMainPacketType, MainBody(4, 1, 1), 0xFFFFFFFFFFFFFFFCull), false},
      {"unknown type", Packet(kSet, Id(0x50), "abcd"), false},
  };
  for (const LimitCase& c : cases) {
    Par2Repairer fresh;
    WriteFile(dir / "limit.par2", c.packet);
    testing::internal::CaptureStdout();
    fresh.LoadPacketsFromFile(dir / "limit.par2");
    const std::string out = testing::internal::GetCapturedStdout();
    // Matches slices too, whose line goes on with "including 1 recovery blocks".
    const bool loaded = out.find("Loaded 1 new packets") != std::string::npos;
    EXPECT_EQ(loaded, c.accepted) << c.what;
    // Checks the stored state apart from the printed count, so a packet that is counted but not
    // kept, or kept but not counted, fails the test.
    const bool kept = fresh.Main() != nullptr || fresh.Creator() != nullptr ||
                      !fresh.Records().empty() || !fresh.Slices().empty();
    EXPECT_EQ(kept, c.accepted) << c.what;
  }
}

TEST_F(Loader, ACorruptPacketHidesNoGoodOne) {
  // A creator packet whose bytes hold a main packet: with a wrong hash it is passed over one byte
  // at a time and the main packet inside is found; with a good hash it is taken whole.
  const std::string inner = Main();
  std::string outer = Creator(inner.size() + 8);
  // Overwrites the text after the hash was computed, which is what makes the outer hash wrong. The
  // 92 bytes of the main packet go in at offset 68, leaving 4 bytes of text on either side.
  outer.replace(64 + 4, inner.size(), inner);
  EXPECT_EQ(Load(outer), "Loading \"set.par2\".\nLoaded 1 new packets\n");
  EXPECT_NE(repairer.Main(), nullptr);
  EXPECT_EQ(repairer.Creator(), nullptr);

  Par2Repairer other;
  // Here the hash is computed with the main packet already in the text, so it matches.
  const std::string good = Packet(kSet, kCreatorPacketType, "abcd" + inner + "abcd");
  WriteFile(dir / "good.par2", good);
  testing::internal::CaptureStdout();
  other.LoadPacketsFromFile(dir / "good.par2");
  testing::internal::GetCapturedStdout();
  EXPECT_NE(other.Creator(), nullptr);
  EXPECT_EQ(other.Main(), nullptr);
}

TEST_F(Loader, PacketsOfForeignSetsAndUnknownTypesAreSkippedWhole) {
  // The first packet that passes the hash test fixes the set; packets of other sets, and what
  // lies inside them, are passed over in this file and in later ones.
  const std::string nested = Packet(kOtherSet, Id(0x55), "abcd" + Main(kOtherSet) + "abcd");
  // The slice comes first and so fixes the set as kSet. The two packets counted are that slice and
  // the description at the end, which shows that loading goes on after the foreign ones.
  EXPECT_EQ(Load(Slice(0, 1024) + Main(kOtherSet) + nested + Description(Id(0x40))),
            "Loading \"set.par2\".\nLoaded 2 new packets including 1 recovery blocks\n");
  EXPECT_EQ(repairer.Main(), nullptr);
  EXPECT_EQ(Load(Main(kOtherSet) + Slice(1, 1024, kOtherSet), "other.par2"),
            "Loading \"other.par2\".\nNo new packets found\n");
  EXPECT_EQ(repairer.SetId(), kSet);
}

TEST_F(Loader, TheFirstPacketOfEachKindWins) {
  const std::string first = Main(kSet, 1024);
  const std::string second = Packet(kSet, kMainPacketType, MainBody(2048, 1, 1));
  const std::string content = first + second + Slice(5, 8) + Slice(5, 8) + Description(Id(0x40), 100) +
                              Description(Id(0x40), 200) + Verification(Id(0x40), 1) +
                              Verification(Id(0x40), 2) + Creator(4) + Creator(8);
  // Ten packets in five pairs; the second of each pair is neither kept nor counted.
  EXPECT_EQ(Load(content), "Loading \"set.par2\".\nLoaded 5 new packets including 1 recovery blocks\n");
  EXPECT_EQ(repairer.Main()->BlockSize(), 1024u);
  // The two slices are identical, so only the offset tells which was kept: 92 + 92 = 184 is the
  // first one.
  EXPECT_EQ(repairer.Slices().at(5)->offset, first.size() + second.size());
  const Par2RepairerFile* record = repairer.Records().begin()->second;
  EXPECT_EQ(record->descriptionpacket->FileSize(), 100u);
  // The description and verification packets carry the same file id and so meet in one record.
  EXPECT_EQ(record->verificationpacket->BlockCount(), 1u);

  // A second copy of the same file adds nothing and is not kept.
  EXPECT_EQ(Load(content, "copy.par2"), "Loading \"copy.par2\".\nNo new packets found\n");
  // A file already kept is not read again.
  testing::internal::CaptureStdout();
  // Packets were kept from set.par2, so not even its "Loading" line appears.
  repairer.LoadPacketsFromFile(dir / "set.par2");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Loader, PacketEndingAtTheEndOfTheFileIsAccepted) {
  // The packet covers bytes 3 to 94 of a 95-byte file, so the length test has to allow an end
  // equal to the file size.
  EXPECT_EQ(Load(std::string(3, 'z') + Main()), "Loading \"set.par2\".\nLoaded 1 new packets\n");
}

}  // namespace
