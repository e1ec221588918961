// The source-file records of a new set: both hashing modes give the same packets, the packets
// hold the hashes of the file's data, and the records sort by file id.
#include "par2creatorsourcefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "crc.h"
#include "testutil.h"

namespace {

// The packet's bytes as they would be written, finished with a fixed set id.
std::string PacketBytes(CriticalPacket& packet, const ScratchDir& dir) {
  MD5Hash setid;
  std::fill(std::begin(setid.hash), std::end(setid.hash), u8(0x5A));
  packet.FinishPacket(setid);
  DiskFile file;
  EXPECT_TRUE(file.Create(dir / "packet", 0));
  EXPECT_TRUE(packet.WritePacket(file, 0));
  file.Close();
  return ReadFile(dir / "packet");
}

// Takes the checksums of block i of blocksize bytes: whole when piece is 0, else in pieces of
// piece bytes in order.
void UpdateBlock(Par2CreatorSourceFile& record, u32 i, const u8* block, size_t blocksize,
                 size_t piece) {
  if (piece == 0) {
    record.UpdateHashes(i, block, blocksize);
    return;
  }
  Par2CreatorSourceFile::BlockHashes hashes;
  for (size_t start = 0; start < blocksize; start += piece)
    record.UpdateHashes(i, blocksize, start, block + start, std::min(piece, blocksize - start),
                        hashes);
}

// Opens the file in the given mode and, when hashing during processing, feeds every block the
// way the driver does: whole, zero-filled past the end of the file, or in pieces of piece bytes
// in order when piece is not 0.
std::unique_ptr<Par2CreatorSourceFile> Hash(const std::string& path, u64 size, u64 blocksize,
                                            bool duringprocessing, const std::string& basepath,
                                            size_t piece = 0) {
  std::unique_ptr<Par2CreatorSourceFile> record(new Par2CreatorSourceFile);
  EXPECT_TRUE(record->OpenAndHash(CommandLine::nlQuiet, CommandLine::ExtraFile(path, size),
                                  blocksize, duringprocessing, basepath));
  if (duringprocessing) {
    std::vector<u8> block(blocksize);
    for (u32 i = 0; i < record->BlockCount(); i++) {
      std::fill(block.begin(), block.end(), u8(0));
      u64 offset = u64(i) * blocksize;
      size_t length = static_cast<size_t>(std::min<u64>(blocksize, size - offset));
      EXPECT_TRUE(record->GetDiskFile()->Read(offset, block.data(), length));
      UpdateBlock(*record, i, block.data(), block.size(), piece);
    }
    record->FinishHashes();
  }
  record->GetDiskFile()->Close();
  return record;
}

struct Shape {
  u64 size;
  u64 blocksize;
};

class SourceFileShapes : public ::testing::TestWithParam<Shape> {};

// The packets of both modes are byte for byte the same and hold the file's own hashes.
TEST_P(SourceFileShapes, BothModesGiveTheExpectedPackets) {
  const Shape shape = GetParam();
  ScratchDir dir;
  const std::string data = RandomBytes(static_cast<size_t>(shape.size), 7);
  WriteFile(dir / "file.bin", data);

  auto opening = Hash(dir / "file.bin", shape.size, shape.blocksize, false, dir.Path() + "/");
  auto processing = Hash(dir / "file.bin", shape.size, shape.blocksize, true, dir.Path() + "/");

  const u32 blockcount = static_cast<u32>((shape.size + shape.blocksize - 1) / shape.blocksize);
  ASSERT_EQ(opening->BlockCount(), blockcount);
  const DescriptionPacket& description = *opening->GetDescriptionPacket();
  EXPECT_EQ(description.FileName(), "file.bin");
  EXPECT_EQ(description.FileSize(), shape.size);
  EXPECT_EQ(description.HashFull(), Md5Of(data));
  EXPECT_EQ(description.Hash16k(), Md5Of(data.substr(0, 16384)));

  const MD5Hash hash16k = description.Hash16k();
  std::string idbytes(hash16k.hash, hash16k.hash + 16);
  idbytes.resize(16 + 8);
  for (int i = 0; i < 8; i++) idbytes[16 + i] = static_cast<char>(shape.size >> (8 * i));
  EXPECT_EQ(description.FileId(), Md5Of(idbytes + "file.bin"));

  const VerificationPacket& verification = *opening->GetVerificationPacket();
  ASSERT_EQ(verification.BlockCount(), blockcount);
  EXPECT_EQ(verification.FileId(), description.FileId());
  for (u32 i = 0; i < blockcount; i++) {
    std::string block = data.substr(static_cast<size_t>(i * shape.blocksize),
                                    static_cast<size_t>(shape.blocksize));
    block.resize(static_cast<size_t>(shape.blocksize), '\0');
    FILEVERIFICATIONENTRY entry = verification.VerificationEntry(i);
    EXPECT_EQ(entry.hash, Md5Of(block)) << "block " << i;
    EXPECT_EQ(entry.crc, Crc32Of(block)) << "block " << i;
  }

  EXPECT_EQ(PacketBytes(*opening->GetDescriptionPacket(), dir),
            PacketBytes(*processing->GetDescriptionPacket(), dir));
  EXPECT_EQ(PacketBytes(*opening->GetVerificationPacket(), dir),
            PacketBytes(*processing->GetVerificationPacket(), dir));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SourceFileShapes,
    ::testing::Values(Shape{1, 4},              // one byte, padded to the block
                      Shape{4, 4},              // exactly one block
                      Shape{12, 4},             // a multiple of the block size: no padding
                      Shape{16384, 4096},       // the 16 KiB hash is the whole-file hash
                      Shape{16385, 4096},       // one byte beyond the 16 KiB hash
                      Shape{10001, 3000},       // a short last block
                      Shape{100, 1048580},      // shorter than a block that exceeds a read
                      Shape{2500000, 1048580}));  // blocks spread over several reads

struct PieceShape {
  u64 size;
  u64 blocksize;
  size_t piece;
};

// Blocks hashed in pieces, in order, give the packets of whole blocks: pieces across the end of
// the file and wholly past it in the zero padding, a file within the first 16 KiB, pieces of
// 256 bytes that do not end on a block's end, and a block read in two pieces.
TEST(SourceFile, PiecesInOrderGiveTheWholeBlocksPackets) {
  const PieceShape shapes[] = {{10001, 3000, 256},   {100, 1048580, 4096},
                               {16385, 4096, 1000},  {2500000, 1048580, 448512},
                               {40000, 40000, 20000}};
  for (const PieceShape& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.size) + " in pieces of " + std::to_string(shape.piece));
    ScratchDir dir;
    WriteFile(dir / "file.bin", RandomBytes(static_cast<size_t>(shape.size), 8));
    auto whole = Hash(dir / "file.bin", shape.size, shape.blocksize, true, dir.Path() + "/");
    auto pieces =
        Hash(dir / "file.bin", shape.size, shape.blocksize, true, dir.Path() + "/", shape.piece);
    EXPECT_EQ(PacketBytes(*pieces->GetDescriptionPacket(), dir),
              PacketBytes(*whole->GetDescriptionPacket(), dir));
    EXPECT_EQ(PacketBytes(*pieces->GetVerificationPacket(), dir),
              PacketBytes(*whole->GetVerificationPacket(), dir));
  }
}

TEST(SourceFile, StoredNameIsThePathBelowTheBasePath) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  WriteFile(dir / "sub/a.bin", "abc");
  auto record = Hash(dir / "sub/a.bin", 3, 4, false, dir.Path() + "/");
  EXPECT_EQ(record->GetDescriptionPacket()->FileName(), "sub/a.bin");
}

TEST(SourceFile, MissingFileFailsWithoutMessage) {
  ScratchDir dir;
  Par2CreatorSourceFile record;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(record.OpenAndHash(CommandLine::nlNormal, CommandLine::ExtraFile(dir / "gone", 10),
                                  4, false, dir.Path() + "/"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SourceFile, HashingWhileOpeningShowsProgressAtNormal) {
  ScratchDir dir;
  WriteFile(dir / "big.bin", RandomBytes(3 * 1048576, 3));
  Par2CreatorSourceFile record;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(record.OpenAndHash(CommandLine::nlNormal,
                                 CommandLine::ExtraFile(dir / "big.bin", 3 * 1048576), 4194304,
                                 false, dir.Path() + "/"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "33.3%\r66.6%\r100.0%\r");
}

// With a budget for held bytes, a file hashed during processing that its first-16 KiB hash
// covers is read whole and closed, and its bytes are held while they fit in what the budget
// has left; a longer file is opened as without a budget. The packets are those made without,
// with the blocks taken whole or in pieces: of 64 bytes, the first block's held bytes, hashed at
// the opening, span several pieces; of 5000, one piece or (16 KiB) a few.
TEST(SourceFile, SmallFilesAreHeldWithinTheBudget) {
  struct Case { u64 size; u64 blocksize; u64 budget; bool read; bool held; };
  const Case cases[] = {
      {100, 65536, 100, true, true},          // exactly fits
      {100, 65536, 99, true, false},          // one byte too many: read, closed, not held
      {16384, 65536, 20000, true, true},      // the largest file the 16 KiB hash covers
      {3001, 1000, 5000, true, true},         // several blocks, the first one whole
      {16385, 65536, 1 << 20, false, false},  // longer: only its first 16 KiB are read now
  };
  for (const Case& c : cases) for (size_t piece : {0, 64, 5000}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    ScratchDir dir;
    const std::string data = RandomBytes(static_cast<size_t>(c.size), 11);
    WriteFile(dir / "f.bin", data);
    const std::string base = dir.Path() + "/";
    u64 budget = c.budget;
    Par2CreatorSourceFile record;
    ASSERT_TRUE(record.OpenAndHash(CommandLine::nlQuiet, CommandLine::ExtraFile(dir / "f.bin", c.size),
                                   c.blocksize, true, base, &budget));
    EXPECT_EQ(record.GetDiskFile()->IsOpen(), !c.read) << c.size;
    ASSERT_EQ(record.Contents() != nullptr, c.held) << c.size;
    if (c.held) {
      EXPECT_EQ(std::string(record.Contents(), record.Contents() + c.size), data);
      EXPECT_EQ(budget, c.budget - c.size);
    } else {
      EXPECT_EQ(budget, c.budget);
    }
    for (u32 i = 0; i < record.BlockCount(); i++) {
      std::string block = data.substr(static_cast<size_t>(i * c.blocksize),
                                      static_cast<size_t>(c.blocksize));
      block.resize(static_cast<size_t>(c.blocksize), '\0');
      UpdateBlock(record, i, reinterpret_cast<const u8*>(block.data()), block.size(), piece);
    }
    record.FinishHashes();
    EXPECT_EQ(record.Contents(), nullptr) << "the bytes are let go after the pass";
    auto unheld = Hash(dir / "f.bin", c.size, c.blocksize, true, base);
    EXPECT_EQ(PacketBytes(*record.GetDescriptionPacket(), dir),
              PacketBytes(*unheld->GetDescriptionPacket(), dir)) << c.size;
    EXPECT_EQ(PacketBytes(*record.GetVerificationPacket(), dir),
              PacketBytes(*unheld->GetVerificationPacket(), dir)) << c.size;
  }
}

TEST(SourceFile, HeldFileThatIsMissingOrShortFails) {
  ScratchDir dir;
  WriteFile(dir / "short.bin", "abc");
  const std::string base = dir.Path() + "/";
  u64 budget = 1000;
  Par2CreatorSourceFile missing;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(missing.OpenAndHash(CommandLine::nlQuiet, CommandLine::ExtraFile(dir / "gone", 10),
                                   4, true, base, &budget));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Par2CreatorSourceFile shrunk;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shrunk.OpenAndHash(CommandLine::nlQuiet, CommandLine::ExtraFile(dir / "short.bin", 10),
                                  4, true, base, &budget));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not read 10 bytes from " + (dir / "short.bin") + " at offset 0: Success\n");
  EXPECT_EQ(shrunk.Contents(), nullptr);
  EXPECT_EQ(budget, 1000u);
}

// Sorting by file id orders the ids as little-endian numbers: byte 15 decides first.
TEST(SourceFile, CompareSourceFileIdsOrdersByFileId) {
  ScratchDir dir;
  std::vector<std::unique_ptr<Par2CreatorSourceFile>> records;
  for (int i = 0; i < 12; i++) {
    std::string name = "f" + std::to_string(i);
    WriteFile(dir / name, name);
    records.push_back(Hash(dir / name, name.size(), 4, false, dir.Path() + "/"));
  }
  std::vector<Par2CreatorSourceFile*> sorted;
  for (auto& record : records) sorted.push_back(record.get());
  std::sort(sorted.begin(), sorted.end(), CompareSourceFileIds);
  for (size_t i = 1; i < sorted.size(); i++) {
    const MD5Hash a = sorted[i - 1]->GetDescriptionPacket()->FileId();
    const MD5Hash b = sorted[i]->GetDescriptionPacket()->FileId();
    int byte = 15;
    while (byte > 0 && a.hash[byte] == b.hash[byte]) byte--;
    EXPECT_LT(a.hash[byte], b.hash[byte]) << "at position " << i;
    EXPECT_FALSE(CompareSourceFileIds(sorted[i], sorted[i - 1]));
  }
  EXPECT_FALSE(CompareSourceFileIds(sorted[0], sorted[0]));
}

}  // namespace
