// DataBlock::ReadData, WriteData and IsLocated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datablock.h"
#include "testutil.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A DiskFile that states a size without any file behind it (a failed Open keeps the size).
void StateSize(DiskFile& file, u64 size) { file.Open("/nonexistent/korvane/file", size); }

DataBlock Block(DiskFile* file, u64 offset, u64 length, u64 expectedfilesize = 0) {
  DataBlock block;
  block.diskfile = file;
  block.offset = offset;
  block.length = length;
  block.expectedfilesize = expectedfilesize;
  return block;
}

TEST(DataBlock, ANewBlockIsEmpty) {
  DataBlock block;
  EXPECT_EQ(block.diskfile, nullptr);
  EXPECT_EQ(block.offset, 0u);
  EXPECT_EQ(block.length, 0u);
  EXPECT_EQ(block.expectedfilesize, 0u);
  EXPECT_FALSE(block.IsLocated());
}

TEST(DataBlock, ReadAtOrBeyondTheLengthGivesZerosWithoutTouchingTheFile) {
  DiskFile closed;  // a read from it would stop the program: it is never made
  StateSize(closed, 1000);
  DataBlock block = Block(&closed, 0, 100);
  for (u64 position : {u64(100), u64(101), u64(5000), ~u64(0)}) {
    std::vector<char> buffer(64, 'x');
    ASSERT_TRUE(block.ReadData(position, buffer.size(), buffer.data())) << position;
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(64, '\0')) << position;
  }
}

class DataBlockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    data = RandomBytes(1000, 11);
    WriteFile(scratch / "data", data);
    ASSERT_TRUE(file.OpenExisting(scratch / "data"));
  }

  // Reads [position, position + size) of the block and checks it against the rule.
  void Check(const DataBlock& b, u64 position, size_t size) {
    DataBlock block = b;
    std::string buffer(size, 'x');
    ASSERT_TRUE(block.ReadData(position, size, &buffer[0])) << position << "+" << size;
    std::string expected(size, '\0');
    for (size_t i = 0; i < size; i++) {
      u64 p = position + i;
      u64 at = block.offset + p;
      if (p < block.length && at < data.size()) expected[i] = data[at];
    }
    EXPECT_EQ(buffer, expected) << "position " << position << " size " << size;
  }

  ScratchDir scratch;
  std::string data;
  DiskFile file;
};

TEST_F(DataBlockFile, ReadTable) {
  struct Case { u64 offset, length, position; size_t size; } cases[] = {
      {0, 100, 0, 256},      // the block's 100 bytes, then 156 zeros
      {0, 100, 0, 100},
      {0, 100, 0, 10},
      {0, 100, 90, 256},     // the last 10 bytes, then zeros
      {500, 100, 20, 30},    // inside
      {900, 100, 0, 100},    // the file's last block, exactly
      {900, 130, 0, 130},    // runs 30 bytes past the file's end: zeros for those
      {900, 130, 0, 256},
      {900, 130, 95, 10},    // a piece across the file's end
      {900, 130, 100, 10},   // a piece that starts at the file's end
      {900, 130, 120, 20},   // beyond the file's end, inside the block
      {1000, 50, 0, 50},     // the whole block lies beyond the file
      {1200, 50, 10, 20},
      {0, 100, 0, 0},        // nothing asked
  };
  for (const auto& c : cases) Check(Block(&file, c.offset, c.length), c.position, c.size);
}

TEST_F(DataBlockFile, ReadInPiecesAcrossTheEndOfTheFile) {
  DataBlock block = Block(&file, 900, 130);
  for (size_t piece : {1, 7, 25, 30, 64}) {
    for (u64 position = 0; position < 140; position += piece) Check(block, position, piece);
  }
}

TEST_F(DataBlockFile, AFailingReadIsPassedOn) {
  // The file is stated longer than it is: the read runs into the real end.
  file.Close();
  ASSERT_TRUE(file.Open(scratch / "data", 2000));
  DataBlock block = Block(&file, 900, 200);
  std::vector<char> buffer(200);
  CaptureStderr();
  EXPECT_FALSE(block.ReadData(0, buffer.size(), buffer.data()));
  EXPECT_EQ(GetCapturedStderr(),
            "Could not read 200 bytes from " + (scratch / "data") + " at offset 900: " + std::string(std::strerror(0)) + "\n");
}

TEST(DataBlockWrite, ClippedToTheLength) {
  ScratchDir scratch;
  const std::string name = scratch / "out";
  struct Case { u64 offset, length, position; size_t size, wrote; } cases[] = {
      {0, 100, 64, 256, 36},   // clipped
      {0, 100, 100, 256, 0},   // at the length: nothing
      {0, 100, 500, 256, 0},
      {0, 100, 0, 50, 50},
      {0, 100, 0, 100, 100},
      {200, 100, 64, 256, 36},
      {200, 100, 10, 0, 0},
  };
  const std::string source = RandomBytes(256, 5);
  for (const auto& c : cases) {
    DiskFile file;
    ASSERT_TRUE(file.Create(name, 0));
    DataBlock block = Block(&file, c.offset, c.length);
    size_t wrote = 12345;
    ASSERT_TRUE(block.WriteData(c.position, c.size, source.data(), wrote));
    EXPECT_EQ(wrote, c.wrote) << c.position << "+" << c.size;
    u64 end = c.wrote ? c.offset + c.position + c.wrote : 0;
    EXPECT_EQ(file.FileSize(), end);
    file.Close();
    std::string expected(end, '\0');
    if (c.wrote) expected.replace(c.offset + c.position, c.wrote, source.substr(0, c.wrote));
    EXPECT_EQ(ReadFile(name), expected) << c.position << "+" << c.size;
  }
}

TEST(DataBlockWrite, AFailingWriteIsPassedOn) {
  ScratchDir scratch;
  WriteFile(scratch / "ro", "abc");
  DiskFile file;
  ASSERT_TRUE(file.OpenExisting(scratch / "ro"));  // open for reading only
  DataBlock block = Block(&file, 0, 100);
  size_t wrote = 99;
  CaptureStderr();
  EXPECT_FALSE(block.WriteData(0, 10, "0123456789", wrote));
  EXPECT_EQ(wrote, 0u);
  EXPECT_NE(GetCapturedStderr().find("Could not write 10 bytes to " + (scratch / "ro") + " at offset 0: "),
            std::string::npos);
}

// Each block takes its own stride of the buffer, clipped to its length; the bytes written add
// up, and a failing block stops the writes after it.
TEST(DataBlockWrite, BlocksTakeTheirStridesOfTheBuffer) {
  ScratchDir scratch;
  const std::string name = scratch / "out";
  const std::string source = RandomBytes(300, 6);
  DiskFile file;
  ASSERT_TRUE(file.Create(name, 0));
  DataBlock blocks[] = {Block(&file, 0, 100), Block(&file, 100, 40), Block(&file, 140, 100)};
  DataBlock* pointers[] = {&blocks[0], &blocks[1], &blocks[2]};
  u64 wrote = 7;
  ASSERT_TRUE(WriteBlocks(pointers, 3, 20, 60,
                          reinterpret_cast<const u8*>(source.data()), 100, wrote));
  EXPECT_EQ(wrote, 7u + 60 + 20 + 60);
  file.Close();
  std::string expected(220, '\0');
  expected.replace(20, 60, source.substr(0, 60));
  expected.replace(120, 20, source.substr(100, 20));
  expected.replace(160, 60, source.substr(200, 60));
  EXPECT_EQ(ReadFile(name), expected);

  WriteFile(scratch / "ro", "abc");
  DiskFile readonly;
  ASSERT_TRUE(readonly.OpenExisting(scratch / "ro"));
  DiskFile after;
  ASSERT_TRUE(after.Create(scratch / "after", 0));
  DataBlock failing[] = {Block(&readonly, 0, 100), Block(&after, 0, 100)};
  DataBlock* both[] = {&failing[0], &failing[1]};
  wrote = 0;
  CaptureStderr();
  EXPECT_FALSE(WriteBlocks(both, 2, 0, 10, reinterpret_cast<const u8*>(source.data()), 10, wrote));
  GetCapturedStderr();
  EXPECT_EQ(wrote, 0u);
  EXPECT_EQ(after.FileSize(), 0u) << "no write after the failing one";
}

TEST(DataBlock, IsLocatedTable) {
  struct Case { bool hasfile; u64 filesize, offset, length, expectedfilesize; bool located; } cases[] = {
      {false, 0, 0, 0, 0, false},         // no file
      {false, 0, 0, 100, 1000, false},
      {true, 0, 5000, 100, 0, true},      // expectedfilesize 0: located whatever the offset
      {true, 1000, 900, 200, 1000, true}, // past the end, but the file is as long as expected
      {true, 1050, 900, 200, 1000, true},
      {true, 1000, 900, 200, 1200, false},
      {true, 1000, 800, 200, 1200, true}, // wholly inside
      {true, 1000, 801, 200, 1200, false},
      {true, 1000, 0, 0, 1200, true},
      {true, 0, 0, 0, 1, true},           // an empty block at the start of an empty file
  };
  for (const auto& c : cases) {
    DiskFile file;
    StateSize(file, c.filesize);
    DataBlock block = Block(c.hasfile ? &file : nullptr, c.offset, c.length, c.expectedfilesize);
    EXPECT_EQ(block.IsLocated(), c.located)
        << "file " << c.filesize << " offset " << c.offset << " length " << c.length
        << " expected " << c.expectedfilesize;
  }
}

TEST(DataBlockDeathTest, AFileIsRequired) {
  EXPECT_DEATH(
      {
        DataBlock block;
        char buffer[4];
        block.ReadData(0, 4, buffer);
      },
      "Assertion failed: diskfile != 0");
  EXPECT_DEATH(
      {
        DataBlock block;
        size_t wrote;
        block.WriteData(0, 4, "abcd", wrote);
      },
      "Assertion failed: diskfile != 0");
}

}  // namespace
