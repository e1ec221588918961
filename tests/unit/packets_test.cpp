// PAR2 packets: every packet built is checked byte by byte against the layout, fixtures for
// loading are assembled here from the layout, and the loading limits are probed at their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "creatorpacket.h"
#include "criticalpacketentry.h"
#include "descriptionpacket.h"
#include "mainpacket.h"
#include "recoveryslicepacket.h"
#include "testutil.h"
#include "verificationpacket.h"

namespace {

// The length is given because the text holds zero bytes, at which a plain C string would end. The
// type strings below are likewise spelled out to their full 16 bytes, so the layout is checked
// against literals kept here.
const std::string kMagic("PAR2\0PKT", 8);
const std::string kMainType("PAR 2.0\0Main\0\0\0\0", 16);
const std::string kCreatorType("PAR 2.0\0Creator\0", 16);
const std::string kDescriptionType("PAR 2.0\0FileDesc", 16);
const std::string kVerificationType("PAR 2.0\0IFSC\0\0\0\0", 16);
const std::string kRecoverySliceType("PAR 2.0\0RecvSlic", 16);

// Bytes are taken by shifting, so fixtures are little-endian on any machine.
std::string LE32(u32 value) {
  std::string bytes;
  for (int i = 0; i < 4; i++) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string LE64(u64 value) { return LE32(static_cast<u32>(value)) + LE32(static_cast<u32>(value >> 32)); }

std::string Md5(const std::string& data) {
  MD5Hasher hasher;
  hasher.Update(data.data(), data.size());
  MD5Hash digest;
  hasher.Finish(digest);
  return std::string(reinterpret_cast<const char*>(digest.hash), 16);
}

MD5Hash ToHash(const std::string& bytes) {
  MD5Hash hash;
  std::copy(bytes.begin(), bytes.begin() + 16, hash.hash);
  return hash;
}

std::string FromHash(const MD5Hash& hash) { return std::string(reinterpret_cast<const char*>(hash.hash), 16); }

// The outer modulo turns a padding of 4 into 0: a text of 5 bytes gets 3 zeros, one of 8 gets
// none.
std::string Padded(const std::string& text) { return text + std::string((4 - text.size() % 4) % 4, '\0'); }

// A whole packet from the layout: magic, length, packet hash, set id, type and body.
std::string Packet(const std::string& type, const std::string& setid, const std::string& body) {
  // The packet hash covers the set id, the type and the body. Magic, length and the hash itself
  // stay outside it; these three and the set id and type make up the 64 header bytes.
  const std::string hashed = setid + type + body;
  return kMagic + LE64(64 + body.size()) + Md5(hashed) + hashed;
}

// The same, with a length field that claims length bytes.
std::string PacketClaiming(u64 length, const std::string& type, const std::string& setid,
                           const std::string& body) {
  std::string packet = Packet(type, setid, body);
  // The length field sits behind the 8 magic bytes and outside the hashed part, so the packet hash
  // still matches.
  packet.replace(8, 8, LE64(length));
  return packet;
}

const std::string kSetId = Md5("a set id");

// Gives each test a scratch directory and the two ways between packets and bytes: BytesOf writes a
// packet to a file and reads the file back, while Place and Loads put assembled bytes into a file
// and load a packet from it.
class PacketsTest : public ::testing::Test {
 protected:
  // The bytes a packet writes, taken through a file.
  std::string BytesOf(const CriticalPacket& packet) {
    DiskFile file;
    EXPECT_TRUE(file.Create(dir / "written", packet.PacketLength()));
    EXPECT_TRUE(packet.WritePacket(file, 0));
    // The file is closed before it is read back through another handle.
    file.Close();
    return ReadFile(dir / "written");
  }

  // Puts the packet into a file behind a few stray bytes, opens the file and reads the header
  // the way the loader does.
  u64 Place(const std::string& packet, DiskFile& file, PACKET_HEADER& header) {
    // With three bytes in front, a Load that ignores its offset would read the wrong data.
    const std::string stray = "xyz";
    WriteFile(dir / "loaded", stray + packet);
    EXPECT_TRUE(file.OpenExisting(dir / "loaded"));
    // The header comes from the string and not from the file, so packet must hold at least the 64
    // header bytes, even where a test cuts it short.
    header.Read(reinterpret_cast<const u8*>(packet.data()));
    return stray.size();
  }

  template <class P>
  bool Loads(P& packet, const std::string& bytes) {
    // The file is gone when this returns, so it suits packets that hold their contents in memory.
    // A recovery slice packet keeps a pointer to its file, and its test calls Place and Load
    // directly.
    DiskFile file;
    PACKET_HEADER header;
    u64 offset = Place(bytes, file, header);
    return packet.Load(file, offset, header);
  }

  ScratchDir dir;
};

TEST_F(PacketsTest, HeaderReadsAndWritesEveryField) {
  // Eight different bytes in the length reveal any swapped or dropped one.
  const std::string bytes = PacketClaiming(0x0102030405060708ull, kMainType, kSetId, "");
  PACKET_HEADER header;
  header.Read(reinterpret_cast<const u8*>(bytes.data()));
  EXPECT_TRUE(header.HasMagic());
  EXPECT_EQ(header.length, 0x0102030405060708ull);
  EXPECT_EQ(FromHash(header.hash), bytes.substr(16, 16));
  EXPECT_EQ(FromHash(header.setid), kSetId);
  EXPECT_TRUE(header.type == kMainPacketType);
  u8 written[64];
  header.Write(written);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written), 64), bytes);

  std::string damaged = bytes;
  // Position 4 is the zero byte inside the magic, where a comparison as C strings would already
  // have stopped.
  damaged[4] = '!';
  header.Read(reinterpret_cast<const u8*>(damaged.data()));
  EXPECT_FALSE(header.HasMagic());
}

TEST_F(PacketsTest, HeaderLengthTest) {
  // A length fits if it is a multiple of 4, at least the 64 header bytes and no more than what is
  // available. 66 fails on the first rule, 60 on the second and 104 of 100 on the third.
  struct Case { u64 length, available; bool fits; } cases[] = {
      {60, 1000, false}, {64, 1000, true}, {66, 1000, false}, {100, 100, true},
      {104, 100, false}, {u64(1) << 63, 1000, false}, {0, 1000, false},
  };
  for (const auto& c : cases) {
    PACKET_HEADER header = {};
    header.length = c.length;
    EXPECT_EQ(header.LengthFits(c.available), c.fits) << c.length << " of " << c.available;
  }
}

TEST_F(PacketsTest, MainPacketLayout) {
  const std::vector<MD5Hash> ids = {ToHash(Md5("one")), ToHash(Md5("two")), ToHash(Md5("three"))};
  const u64 blocksize = 0x100000004ull;  // the high half must reach the file too
  MainPacket packet;
  packet.Build(blocksize, ids);
  const std::string bytes = BytesOf(packet);

  // The body is 8 bytes of block size, 4 of file count and 3 x 16 of ids, 60 in all, which with
  // the header makes the 124 checked below.
  const std::string body = LE64(blocksize) + LE32(3) + FromHash(ids[0]) + FromHash(ids[1]) + FromHash(ids[2]);
  EXPECT_EQ(Md5(body), bytes.substr(32, 16)) << "set id is the MD5 of the body";
  EXPECT_EQ(bytes, Packet(kMainType, Md5(body), body));
  EXPECT_EQ(packet.PacketLength(), 124u);
  EXPECT_EQ(packet.BlockSize(), blocksize);
  EXPECT_EQ(packet.TotalFileCount(), 3u);
  EXPECT_EQ(packet.RecoverableFileCount(), 3u);
  for (u32 i = 0; i < 3; i++) EXPECT_EQ(packet.FileId(i), ids[i]);
  EXPECT_EQ(FromHash(packet.SetId()), Md5(body));
}

// The set id depends on nothing but the body, so separate builds from the same files and block
// size agree on it.
TEST_F(PacketsTest, SameFilesAndBlockSizeGiveTheSameSetId) {
  const std::vector<MD5Hash> ids = {ToHash(Md5("x")), ToHash(Md5("y"))};
  MainPacket first, second, otherblocksize;
  first.Build(4096, ids);
  second.Build(4096, ids);
  otherblocksize.Build(8192, ids);
  EXPECT_EQ(first.SetId(), second.SetId());
  EXPECT_NE(first.SetId(), otherblocksize.SetId());
}

TEST_F(PacketsTest, MainPacketListsFileIdsInTheOrderGiven) {
  // The creator sorts ids by MD5Hash order before building: byte 15 first, unsigned.
  std::vector<MD5Hash> ids;
  for (int i = 0; i < 6; i++) ids.push_back(ToHash(Md5("file " + std::to_string(i))));
  // The two values straddle the sign bit: compared as signed bytes, 0x80 would wrongly sort before
  // 0x7F.
  ids[0].hash[15] = 0x80;
  ids[1].hash[15] = 0x7F;
  std::sort(ids.begin(), ids.end());
  MainPacket packet;
  packet.Build(64, ids);
  const std::string bytes = BytesOf(packet);
  for (u32 i = 0; i + 1 < 6; i++) {
    // The ids start at 76, behind the 64-byte header, the 8-byte block size and the 4-byte count.
    // Each takes 16 bytes, so the next one is at 92.
    const std::string low = bytes.substr(76 + 16 * i, 16), high = bytes.substr(92 + 16 * i, 16);
    // Compare as 128-bit little-endian numbers: reversed byte strings, compared unsigned.
    EXPECT_LT(std::string(low.rbegin(), low.rend()), std::string(high.rbegin(), high.rend())) << i;
    EXPECT_EQ(FromHash(packet.FileId(i)), low);
  }
}

TEST_F(PacketsTest, CreatorPacketLayout) {
  CreatorPacket packet;
  packet.Build(ToHash(kSetId));
  // The text has 33 bytes and is filled up to 36. It carries the program's name and version, so
  // this expectation has to change along with them.
  const std::string text = "Created by korvane version 0.7.2.";
  const std::string bytes = BytesOf(packet);
  EXPECT_EQ(packet.PacketLength(), 64 + 36u);
  EXPECT_EQ(bytes, Packet(kCreatorType, kSetId, text + std::string(3, '\0')));
}

TEST_F(PacketsTest, DescriptionPacketLayoutAndFileId) {
  // The name lengths leave every remainder modulo 4. Names of 4 and 16 bytes get no padding and so
  // no terminating zero in the packet.
  for (const std::string name : {"a", "ab", "abc", "abcd", "abcde", "sub/dir/file.bin"}) {
    const u64 length = 0x123456789ull;
    const std::string hash16k = Md5("first 16k"), hashfull = Md5("whole file");
    DescriptionPacket packet;
    ASSERT_TRUE(packet.Build(name, length));
    packet.SetHash16k(ToHash(hash16k));
    packet.SetHashFull(ToHash(hashfull));
    // The order matters: the file id is derived from the 16k hash set above, and FinishPacket
    // comes last because its hash covers the finished body, file id included.
    packet.DeriveFileId();
    packet.FinishPacket(ToHash(kSetId));

    // The name enters the file id without its padding, though the body stores it padded.
    const std::string fileid = Md5(hash16k + LE64(length) + name);
    const std::string body = fileid + hashfull + hash16k + LE64(length) + Padded(name);
    EXPECT_EQ(BytesOf(packet), Packet(kDescriptionType, kSetId, body)) << name;
    EXPECT_EQ(packet.PacketLength(), 120 + Padded(name).size()) << name;
    EXPECT_EQ(FromHash(packet.FileId()), fileid) << name;
    EXPECT_EQ(FromHash(packet.HashFull()), hashfull);
    EXPECT_EQ(FromHash(packet.Hash16k()), hash16k);
    EXPECT_EQ(packet.FileSize(), length);
    EXPECT_EQ(packet.FileName(), name);
  }
}

// The file id is made from the 16k hash, the length and the name, so it can be known before the
// whole file has been hashed.
TEST_F(PacketsTest, FileIdIgnoresTheWholeFileHash) {
  DescriptionPacket first, second;
  for (DescriptionPacket* packet : {&first, &second}) {
    packet->Build("same.bin", 20000);
    packet->SetHash16k(ToHash(Md5("start")));
  }
  first.SetHashFull(ToHash(Md5("one ending")));
  second.SetHashFull(ToHash(Md5("another ending")));
  first.DeriveFileId();
  second.DeriveFileId();
  EXPECT_EQ(first.FileId(), second.FileId());
}

TEST_F(PacketsTest, VerificationPacketLayout) {
  const std::string fileid = Md5("file id");
  VerificationPacket packet;
  packet.Build(3);
  packet.FileId(ToHash(fileid));
  // Four different bytes show the byte order, and the other two are the extremes of the range.
  const u32 crcs[3] = {0x11223344u, 0xFFFFFFFFu, 0};
  std::string body = fileid;
  for (u32 i = 0; i < 3; i++) {
    const std::string hash = Md5("block " + std::to_string(i));
    packet.SetBlockHashAndCRC(i, ToHash(hash), crcs[i]);
    body += hash + LE32(crcs[i]);
  }
  // Called after the last entry is set, as the packet hash covers them all.
  packet.FinishPacket(ToHash(kSetId));

  EXPECT_EQ(BytesOf(packet), Packet(kVerificationType, kSetId, body));
  EXPECT_EQ(packet.PacketLength(), 140u);
  EXPECT_EQ(packet.BlockCount(), 3u);
  EXPECT_EQ(FromHash(packet.FileId()), fileid);
  for (u32 i = 0; i < 3; i++) {
    const FILEVERIFICATIONENTRY entry = packet.VerificationEntry(i);
    // Behind the 16-byte file id each entry takes 20 bytes, a 16-byte hash and a 4-byte CRC, so
    // the hash of entry 1 starts at 36 in the body.
    EXPECT_EQ(FromHash(entry.hash), body.substr(16 + 20 * i, 16));
    EXPECT_EQ(entry.crc, crcs[i]);
  }
}

TEST_F(PacketsTest, CriticalPacketsLoadBackByteForByte) {
  const std::string description = Md5("id") + Md5("full") + Md5("16k") + LE64(20000) + Padded("name.txt");
  const std::string verification = Md5("id") + Md5("block") + LE32(0xCAFEF00Du);
  // The count field says one recoverable file while two ids follow. The total is taken from the
  // packet's length, and the id beyond the count is a file listed without being recoverable.
  const std::string main = LE64(1024) + LE32(1) + Md5("id") + Md5("unprotected");
  const std::string creator = Padded("Another program 1.0");

  // The set id is not the MD5 of this body, and Load still accepts the packet.
  const std::string mainbytes = Packet(kMainType, kSetId, main);
  MainPacket mainpacket;
  ASSERT_TRUE(Loads(mainpacket, mainbytes));
  EXPECT_EQ(BytesOf(mainpacket), mainbytes);
  EXPECT_EQ(mainpacket.BlockSize(), 1024u);
  EXPECT_EQ(mainpacket.TotalFileCount(), 2u);
  EXPECT_EQ(mainpacket.RecoverableFileCount(), 1u);
  EXPECT_EQ(FromHash(mainpacket.FileId(1)), Md5("unprotected"));

  const std::string descriptionbytes = Packet(kDescriptionType, kSetId, description);
  DescriptionPacket descriptionpacket;
  ASSERT_TRUE(Loads(descriptionpacket, descriptionbytes));
  EXPECT_EQ(BytesOf(descriptionpacket), descriptionbytes);
  EXPECT_EQ(descriptionpacket.FileName(), "name.txt");
  EXPECT_EQ(descriptionpacket.FileSize(), 20000u);
  EXPECT_EQ(FromHash(descriptionpacket.Hash16k()), Md5("16k"));

  const std::string verificationbytes = Packet(kVerificationType, kSetId, verification);
  VerificationPacket verificationpacket;
  ASSERT_TRUE(Loads(verificationpacket, verificationbytes));
  EXPECT_EQ(BytesOf(verificationpacket), verificationbytes);
  EXPECT_EQ(verificationpacket.BlockCount(), 1u);
  EXPECT_EQ(verificationpacket.VerificationEntry(0).crc, 0xCAFEF00Du);

  const std::string creatorbytes = Packet(kCreatorType, kSetId, creator);
  CreatorPacket creatorpacket;
  ASSERT_TRUE(Loads(creatorpacket, creatorbytes));
  EXPECT_EQ(BytesOf(creatorpacket), creatorbytes);
}

TEST_F(PacketsTest, LoadedNameThatFillsItsAreaEndsThere) {
  // The eight name bytes fill the area up to the packet's end with no zero behind them, so the
  // length of the area has to bound the name.
  const std::string body = Md5("id") + Md5("h") + Md5("h") + LE64(5) + "abcdefgh";
  DescriptionPacket packet;
  ASSERT_TRUE(Loads(packet, Packet(kDescriptionType, kSetId, body)));
  EXPECT_EQ(packet.FileName(), "abcdefgh");
  packet.DeriveFileId();
  EXPECT_EQ(FromHash(packet.FileId()), Md5(Md5("h") + LE64(5) + "abcdefgh"));
}

// A body that starts with prefix and is padded with zeros to make a packet of length bytes.
std::string BodyOf(const std::string& prefix, u64 length) {
  std::string body = prefix;
  // This also cuts the prefix when length leaves less room than it needs, which is how the cases
  // below the minimum lose part of their fixed fields.
  body.resize(static_cast<size_t>(length - 64), '\0');
  return body;
}

TEST_F(PacketsTest, MainPacketLimits) {
  // A main packet takes 76 bytes plus 16 for each file id. 72 cuts the count field, 80 holds a
  // broken id, 524364 is 76 + 16 x 32768 and the last case is one id more.
  struct Case { u64 length; bool accepted; } cases[] = {
      {72, false}, {76, true}, {80, false}, {92, true}, {524364, true}, {524380, false}};
  for (const auto& c : cases) {
    MainPacket packet;
    const std::string body = BodyOf(LE64(16) + LE32(0), c.length);
    EXPECT_EQ(Loads(packet, Packet(kMainType, kSetId, body)), c.accepted) << c.length;
  }
  // Two ids are present, so a count of 3 is refused. The block size must be a multiple of 4 and
  // not zero, and may go beyond 32 bits.
  struct Field { u64 blocksize; u32 recoverable; bool accepted; } fields[] = {
      {16, 2, true}, {16, 3, false}, {0, 0, false}, {6, 0, false}, {4, 0, true}, {u64(1) << 40, 1, true}};
  for (const auto& f : fields) {
    MainPacket packet;
    const std::string body = LE64(f.blocksize) + LE32(f.recoverable) + Md5("a") + Md5("b");
    EXPECT_EQ(Loads(packet, Packet(kMainType, kSetId, body)), f.accepted)
        << "block size " << f.blocksize << ", recoverable " << f.recoverable;
  }
}

TEST_F(PacketsTest, VerificationPacketLimits) {
  // The length is 80 plus 20 for each entry, with at least one entry. 88 is no whole number of
  // entries, 655440 is 80 + 20 x 32768 and the last case is one entry more.
  struct Case { u64 length; bool accepted; } cases[] = {
      {76, false}, {80, false}, {88, false}, {100, true}, {120, true}, {655440, true}, {655460, false}};
  for (const auto& c : cases) {
    VerificationPacket packet;
    const bool loaded = Loads(packet, Packet(kVerificationType, kSetId, BodyOf(Md5("id"), c.length)));
    EXPECT_EQ(loaded, c.accepted) << c.length;
    if (loaded) {
      EXPECT_EQ(packet.BlockCount(), (c.length - 80) / 20);
    }
  }
}

TEST_F(PacketsTest, DescriptionPacketLimits) {
  // The fixed part ends at 120 and at least 4 bytes of name must follow. The largest name area
  // accepted is 100000 bytes.
  struct Case { u64 length; bool accepted; } cases[] = {
      {116, false}, {120, false}, {124, true}, {100120, true}, {100124, false}};
  for (const auto& c : cases) {
    DescriptionPacket packet;
    // Both hashes are the same here because the file size of 1 requires it; otherwise the accepted
    // lengths would be refused for another reason.
    const std::string body = BodyOf(Md5("id") + Md5("h") + Md5("h") + LE64(1) + "n", c.length);
    EXPECT_EQ(Loads(packet, Packet(kDescriptionType, kSetId, body)), c.accepted) << c.length;
  }
  // Up to 16384 bytes the two hashes cover the same bytes, so they must agree.
  struct Hashes { u64 filesize; bool same; bool accepted; } hashes[] = {
      {16384, false, false}, {16384, true, true}, {0, false, false}, {16385, false, true}};
  for (const auto& h : hashes) {
    DescriptionPacket packet;
    const std::string body = Md5("id") + Md5("full") + (h.same ? Md5("full") : Md5("16k")) +
                             LE64(h.filesize) + "name";
    EXPECT_EQ(Loads(packet, Packet(kDescriptionType, kSetId, body)), h.accepted)
        << h.filesize << (h.same ? " same" : " different");
  }
}

TEST_F(PacketsTest, CreatorPacketLimits) {
  // An empty text is refused, and the longest one accepted is 100000 bytes behind the 64-byte
  // header.
  struct Case { u64 length; bool accepted; } cases[] = {
      {64, false}, {68, true}, {100064, true}, {100068, false}};
  for (const auto& c : cases) {
    CreatorPacket packet;
    EXPECT_EQ(Loads(packet, Packet(kCreatorType, kSetId, BodyOf("x", c.length))), c.accepted) << c.length;
  }
}

TEST_F(PacketsTest, PacketCutShortByTheFileIsRefused) {
  const std::string whole = Packet(kDescriptionType, kSetId, Md5("id") + Md5("h") + Md5("h") + LE64(1) + "name");
  DiskFile file;
  PACKET_HEADER header;
  // The cut takes the last 4 bytes of the body. The header is intact and still claims the full
  // length, so Load has to notice that the file ends too soon.
  u64 offset = Place(whole.substr(0, whole.size() - 4), file, header);
  DescriptionPacket packet;
  EXPECT_FALSE(packet.Load(file, offset, header));
}

TEST_F(PacketsTest, RecoverySliceLoadRecordsWhereTheDataIs) {
  struct Case { size_t datalength; bool accepted; } cases[] = {{0, false}, {4, true}, {400, true}};
  for (const auto& c : cases) {
    // The body starts with the 4-byte exponent, followed by the data, of which at least 4 bytes
    // are required.
    const std::string bytes = Packet(kRecoverySliceType, kSetId, LE32(0x00010203u) + RandomBytes(c.datalength, 9));
    DiskFile file;
    PACKET_HEADER header;
    const u64 offset = Place(bytes, file, header);
    RecoverySlicePacket packet;
    ASSERT_EQ(packet.Load(file, offset, header), c.accepted) << c.datalength;
    if (!c.accepted) continue;
    EXPECT_EQ(packet.diskfile, &file);
    EXPECT_EQ(packet.offset, offset);
    EXPECT_EQ(packet.exponent, 0x00010203u);
    // A running hash belongs to a packet being built; loading sets none up.
    EXPECT_EQ(packet.hasher, nullptr);
    EXPECT_EQ(packet.datablock.diskfile, &file);
    // The data starts behind the 64-byte header and the 4-byte exponent. The packet records this
    // place in the file, so file must outlive it.
    EXPECT_EQ(packet.datablock.offset, offset + 68);
    EXPECT_EQ(packet.datablock.length, c.datalength);
    EXPECT_EQ(FromHash(packet.header.hash), bytes.substr(16, 16));
  }
}

TEST_F(PacketsTest, RecoverySlicePacketsAreWrittenWithTheirRunningHash) {
  // Two packets laid out one after the other, their data written in two chunks each.
  const u64 blocksize = 40;
  const u64 packetlength = blocksize + 68;
  DiskFile file;
  ASSERT_TRUE(file.Create(dir / "volume.par2", 2 * packetlength));
  std::vector<RecoverySlicePacket> packets(2);
  std::vector<std::string> data;
  for (u32 k = 0; k < 2; k++) {
    packets[k].Build(file, k * packetlength, blocksize, ToHash(kSetId), 1000 + k);
    EXPECT_EQ(packets[k].datablock.offset, k * packetlength + 68);
    EXPECT_EQ(packets[k].datablock.length, blocksize);
    data.push_back(RandomBytes(blocksize, 40 + k));
    // The chunks are 24 and 16 bytes. WriteData takes a position within the block, but the hasher
    // just appends, so the chunks have to reach it in order.
    for (size_t start : {size_t(0), size_t(24)}) {
      const std::string chunk = data[k].substr(start, start == 0 ? 24 : blocksize - 24);
      size_t wrote = 0;
      ASSERT_TRUE(packets[k].datablock.WriteData(start, chunk.size(), chunk.data(), wrote));
      EXPECT_EQ(wrote, chunk.size());
      packets[k].hasher->Update(chunk.data(), chunk.size());
    }
  }
  // The header holds the packet hash, so it can be written only after the last chunk has gone
  // through the hasher.
  for (auto& packet : packets) ASSERT_TRUE(packet.WriteHeader());
  file.Close();
  EXPECT_EQ(ReadFile(dir / "volume.par2"), Packet(kRecoverySliceType, kSetId, LE32(1000) + data[0]) +
                                               Packet(kRecoverySliceType, kSetId, LE32(1001) + data[1]));
}

TEST_F(PacketsTest, CriticalPacketEntryWritesItsPacketAtItsOffset) {
  CreatorPacket packet;
  packet.Build(ToHash(kSetId));
  DiskFile file;
  ASSERT_TRUE(file.Create(dir / "index.par2", 10 + packet.PacketLength()));
  CriticalPacketEntry entry;
  entry.diskfile = &file;
  // An offset other than zero shows that the entry passes its own offset on. The pointers beside
  // it refer to objects of this test, which stay alive until the write.
  entry.offset = 10;
  entry.packet = &packet;
  ASSERT_TRUE(entry.WritePacket());
  file.Close();
  const std::string bytes = ReadFile(dir / "index.par2");
  EXPECT_EQ(bytes.substr(10), BytesOf(packet));
}

TEST_F(PacketsTest, FailedWriteIsReported) {
  CreatorPacket packet;
  packet.Build(ToHash(kSetId));
  WriteFile(dir / "readonly", "");
  DiskFile file;
  ASSERT_TRUE(file.OpenExisting(dir / "readonly"));  // a handle open for reading only
  // The failure must come back as a false result that the caller can act on.
  EXPECT_FALSE(packet.WritePacket(file, 0));
}

// Each statement runs in a child process that has to die, and the text is matched against what it
// prints. The patterns repeat the asserted conditions down to their spacing, so rewording a
// condition means changing its pattern here.
TEST(PacketsDeathTest, AssertionsGuardMisuse) {
  MainPacket empty;
  EXPECT_DEATH(empty.BlockSize(), "packetdata != 0");
  MainPacket main;
  main.Build(4, {ToHash(Md5("a"))});
  // With one file the valid index is 0, so 1 is the first beyond the end. In the same way block 2
  // is the first beyond a verification packet of two blocks.
  EXPECT_DEATH(main.FileId(1), "filenumber<totalfilecount");
  // Build has already allocated this packet's data, and a packet may be allocated only once.
  EXPECT_DEATH(main.AllocatePacket(64, 0), "packetlength == 0 && packetdata == 0");
  VerificationPacket verification;
  verification.Build(2);
  EXPECT_DEATH(verification.SetBlockHashAndCRC(2, MD5Hash(), 0), "blocknumber < blockcount");
  CriticalPacket unallocated;
  EXPECT_DEATH(unallocated.FinishPacket(MD5Hash()), "packetlength >= sizeof");
  CriticalPacketEntry entry;
  EXPECT_DEATH(entry.WritePacket(), "packet != 0 && diskfile != 0");
}

}  // namespace
