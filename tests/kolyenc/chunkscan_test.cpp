// The chunk scanners: keywords, file names and numbers that straddle chunk boundaries.
#include "chunkscan.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "yenc_test_support.h"

namespace {

// One row of the keyword table. A hit leaves the cursor just after the keyword's last byte, in the
// chunk that holds that byte: "=yb" and "egin part" give index 1, position 4, because four bytes
// of the keyword lie in the second chunk.
struct KeywordCase {
  const char* what;
  std::vector<std::string> chunks;
  const char* keyword;
  size_t index, position;          // cursor before
  bool found;
  size_t found_index, found_position;  // cursor after (unchanged when not found)
};

TEST(FindKeywordInChunks, Cases) {
  // The rows also fix how far the search reaches: a keyword in the third chunk after the cursor's
  // is found, one in the fourth is not. So "name=" in chunk 4 is missed from chunk 0 but found
  // from chunk 1. Empty chunks are passed over but still count in the index.
  const KeywordCase cases[] = {
      {"in the current chunk", {"xx=ybegin line"}, "=ybegin", 0, 0, true, 0, 9},
      {"only from the position on", {"size=1 size=2"}, "size=", 0, 3, true, 0, 12},
      {"the keyword ends the chunk", {"ab=yend"}, "=yend", 0, 0, true, 0, 7},
      {"split after three bytes", {"=yb", "egin part"}, "=ybegin", 0, 0, true, 1, 4},
      {"split over three chunks", {"x=y", "be", "gin"}, "=ybegin", 0, 0, true, 2, 3},
      {"across empty chunks", {"=yb", "", "egin"}, "=ybegin", 0, 0, true, 2, 4},
      {"wholly in a following chunk", {"abc", "", "x=ypart y"}, "=ypart", 0, 0, true, 2, 7},
      {"ends in the third following chunk", {"a", "b", "c", "name=x"}, "name=", 0, 0, true, 3, 5},
      {"begins four chunks on", {"a", "b", "c", "d", "name=x"}, "name=", 0, 0, false, 0, 0},
      {"reach counts from the cursor's chunk", {"a", "b", "c", "d", "name=x"}, "name=", 1, 1, true, 4, 5},
      {"straddling match comes before a later one", {"..=y", "begin =ybegin"}, "=ybegin", 0, 0, true, 1, 5},
      {"not before the position", {"=ybegin", "x"}, "=ybegin", 0, 1, false, 0, 1},
      {"never past the last chunk", {"cr", "c3"}, "crc32=", 0, 0, false, 0, 0},
      {"cursor on the chunk's end", {"ab", "crc32=ff"}, "crc32=", 0, 2, true, 1, 6},
  };
  for (const KeywordCase& c : cases) {
    Chunks chunks(c.chunks);
    ChunkList list = chunks.List();
    size_t index = c.index, position = c.position;
    EXPECT_EQ(find_keyword_in_chunks(&list, c.keyword, &index, &position), c.found ? 1 : 0) << c.what;
    // A miss must leave both parts of the cursor alone, so that a caller can look for another
    // keyword from the same place.
    EXPECT_EQ(index, c.found ? c.found_index : c.index) << c.what;
    EXPECT_EQ(position, c.found ? c.found_position : c.position) << c.what;
  }
}

TEST(FindKeywordInChunks, EmptyListHasNoKeyword) {
  // The chunk pointer is null here, so the scanner has to notice the empty list before it reads a
  // chunk.
  ChunkList list = {nullptr, 0};
  size_t index = 0, position = 0;
  EXPECT_EQ(find_keyword_in_chunks(&list, "=ybegin", &index, &position), 0);
}

// Every way of cutting a keyword into two or three chunks finds it, ending just after it.
TEST(FindKeywordInChunks, EverySplitOfTheKeyword) {
  const std::string text = "line=128 =ybegin size";
  for (size_t a = 1; a < text.size(); a++) {
    // Starting b at a includes the cuts with an empty middle chunk, which the expected index below
    // still counts.
    for (size_t b = a; b < text.size(); b++) {
      Chunks chunks(SplitAt(text, {a, b}));
      ChunkList list = chunks.List();
      size_t index = 0, position = 0;
      ASSERT_EQ(find_keyword_in_chunks(&list, "=ybegin", &index, &position), 1) << a << "," << b;
      size_t after = 16;  // offset just after the keyword in the whole text
      // A keyword that ends exactly on a cut leaves the cursor at the end of that chunk, not at
      // the start of the next, hence <=. With a = 16 the result is index 0, position 16; with a =
      // 12 and b = 14 it is index 2, position 2.
      size_t expect_index = after <= a ? 0 : after <= b ? 1 : 2;
      size_t expect_position = after <= a ? after : after <= b ? after - a : after - b;
      EXPECT_EQ(index, expect_index) << a << "," << b;
      EXPECT_EQ(position, expect_position) << a << "," << b;
    }
  }
}

// One row of the file name table. The end offset counts within the chunk the index names, not
// within the whole text: "x name=abc" and "def\r\n" end at offset 3 of chunk 1.
struct NameCase {
  const char* what;
  std::vector<std::string> chunks;
  size_t position;
  int result;
  std::string name;
  size_t index, end;  // cursor index after, and the end offset (result 1 only)
};

TEST(ExtractFilenameFromChunks, Cases) {
  // A name runs on into one further chunk at most. "name=ab", "cd", "ef\r\n" therefore gives
  // "abcd" with result 1 and the end at 2, the length of the second chunk, although no line end
  // was seen. Result 0 means that the name reached the end of the last chunk.
  const NameCase cases[] = {
      {"ends at CR", {"name=file.bin\r\nxx"}, 5, 1, "file.bin", 0, 13},
      {"ends at a bare LF", {"name=a b\ndata"}, 5, 1, "a b", 0, 8},
      {"split across a boundary", {"x name=abc", "def\r\n"}, 7, 1, "abcdef", 1, 3},
      {"empty name", {"name=\r\n"}, 5, 1, "", 0, 5},
      {"spaces are kept", {"name= spaced out \r\n"}, 5, 1, " spaced out ", 0, 17},
      {"runs to the end of the last chunk", {"name=abc"}, 5, 0, "abc", 0, 0},
      {"continues into one chunk only", {"name=ab", "cd", "ef\r\n"}, 5, 1, "abcd", 1, 2},
      {"continues into an empty chunk", {"name=ab", "", "cd\r\n"}, 5, 1, "ab", 1, 0},
      {"first part empty at the chunk's end", {"name=", "x.bin\r\n"}, 5, 1, "x.bin", 1, 5},
  };
  for (const NameCase& c : cases) {
    Chunks chunks(c.chunks);
    ChunkList list = chunks.List();
    // The 999 is an end no row can produce, so it shows whether the call wrote the offset; with
    // result 0 it must still be there.
    size_t index = 0, position = c.position, end = 999;
    char* name = nullptr;
    EXPECT_EQ(extract_filename_from_chunks(&list, &index, &position, &end, &name), c.result) << c.what;
    // A name is handed back with result 0 too, and the caller frees it in both cases. The test
    // stops here on null because building a std::string from it would be undefined.
    ASSERT_NE(name, nullptr) << c.what;
    EXPECT_EQ(std::string(name), c.name) << c.what;
    EXPECT_EQ(index, c.index) << c.what;
    EXPECT_EQ(end, c.result == 1 ? c.end : 999u) << c.what;
    // Moving to the next chunk puts the position at its start, where the continued part of the
    // name begins.
    if (index > 0) {
      EXPECT_EQ(position, 0u) << c.what;
    }
    free(name);
  }
}

// A caller that passes a name in gets this chunk's part appended, and result 1 even at the end.
TEST(ExtractFilenameFromChunks, AppendsToAGivenName) {
  Chunks chunks({"tail"});
  ChunkList list = chunks.List();
  // The name is freed after the call that may extend it, so it comes from the C allocator and not
  // from a literal. The fifth byte stays zero and terminates "head".
  char* name = static_cast<char*>(calloc(5, 1));
  memcpy(name, "head", 4);
  size_t index = 0, position = 0, end = 999;
  EXPECT_EQ(extract_filename_from_chunks(&list, &index, &position, &end, &name), 1);
  EXPECT_EQ(std::string(name), "headtail");
  EXPECT_EQ(end, 4u);
  free(name);
}

// One row of the number table. A zero hexadecimal flag means base 0, where the prefix chooses the
// base as in C: "0x10" is 16 and "012" is 10. With the flag set the digits are read in base 16,
// with or without 0x.
struct IntCase {
  const char* what;
  std::vector<std::string> chunks;
  size_t position;
  int hexadecimal;
  int64_t value;   // as a signed 64-bit number (base 0) or unsigned 64-bit (hexadecimal)
  size_t index;    // after
  size_t end;      // SIZE_MAX: not set
};

TEST(ExtractIntFromChunks, Cases) {
  // Once the scan has moved to the next chunk, the expected end is 0, not the offset after the
  // digits: "size=12" and "34 name" give 1234 with index 1 and end 0. Without digits the value and
  // the end are both 0, even after white space and a sign. A number that runs to the end of the
  // last chunk keeps its value but leaves the end unset.
  const IntCase cases[] = {
      {"decimal", {"size=1234 name"}, 5, 0, 1234, 0, 9},
      {"split across a boundary", {"size=12", "34 name"}, 5, 0, 1234, 1, 0},
      {"number starts in the next chunk", {"size=", "77 x"}, 5, 0, 77, 1, 0},
      {"base 0 hexadecimal", {"0x10 "}, 0, 0, 16, 0, 4},
      {"base 0 octal", {"012 "}, 0, 0, 10, 0, 3},
      {"0x without hex digits is 0", {"0xg"}, 0, 0, 0, 0, 1},
      {"sign and white space", {"  -42,"}, 0, 0, -42, 0, 5},
      {"plus sign", {"+7 "}, 0, 0, 7, 0, 2},
      {"hexadecimal flag", {"crc32=ff\r\n"}, 6, 1, 255, 0, 8},
      {"hexadecimal flag with 0x", {"0xFF "}, 0, 1, 255, 0, 4},
      {"hexadecimal split", {"crc32=dead", "beef\r\n"}, 6, 1, 0xdeadbeefLL, 1, 0},
      {"no digits", {"abc"}, 0, 0, 0, 0, 0},
      {"no digits after white space and sign", {"  -x"}, 0, 0, 0, 0, 0},
      {"end of the last chunk", {"size=99"}, 5, 0, 99, 0, SIZE_MAX},
      {"beyond 32 bits", {"4294967296 "}, 0, 0, 4294967296LL, 0, 10},
      {"hexadecimal beyond 32 bits", {"1ffffffff "}, 0, 1, 0x1ffffffffLL, 0, 9},
      {"saturates at the 64-bit maximum", {"99999999999999999999 "}, 0, 0, INT64_MAX, 0, 20},
      {"64-bit minimum", {"-9223372036854775808 "}, 0, 0, INT64_MIN, 0, 20},
  };
  for (const IntCase& c : cases) {
    Chunks chunks(c.chunks);
    ChunkList list = chunks.List();
    size_t index = 0, end = SIZE_MAX;
    ChunkNumber number = extract_int_from_chunks(&list, &index, c.position, &end, c.hexadecimal);
    // The limit passed in selects the width to fit to. Hexadecimal rows are read as unsigned and
    // then cast, so that one signed field can hold the expected value of both kinds.
    int64_t value = c.hexadecimal ? static_cast<int64_t>(chunk_number_unsigned(number, UINT64_MAX))
                                  : chunk_number_signed(number, INT64_MAX);
    EXPECT_EQ(value, c.value) << c.what;
    EXPECT_EQ(index, c.index) << c.what;
    EXPECT_EQ(end, c.end) << c.what;
  }
}

// Fitting to 32 bits behaves as the C library's 32-bit strtol and strtoul do.
TEST(ChunkNumber, FitsNarrowerWidths) {
  // The chunks are destroyed when the lambda returns, so the number has to carry its value without
  // pointing into them.
  auto parse = [](const std::string& text) {
    Chunks chunks({text});
    ChunkList list = chunks.List();
    size_t index = 0, end = 0;
    return extract_int_from_chunks(&list, &index, 0, &end, 0);
  };
  // Signed fitting clamps at both ends. The negative limit lies one further from zero than the
  // positive one, so -2147483648 is reached exactly.
  EXPECT_EQ(chunk_number_signed(parse("3000000000"), INT32_MAX), INT32_MAX);
  EXPECT_EQ(chunk_number_signed(parse("-3000000000"), INT32_MAX), INT32_MIN);
  EXPECT_EQ(chunk_number_signed(parse("-2147483648"), INT32_MAX), INT32_MIN);
  // Unsigned fitting negates modulo the width instead of clamping at zero: -5 becomes 4294967296 -
  // 5, which is 0xFFFFFFFB.
  EXPECT_EQ(chunk_number_unsigned(parse("-5"), UINT32_MAX), 0xFFFFFFFBu);
  EXPECT_EQ(chunk_number_unsigned(parse("4294967296"), UINT32_MAX), UINT32_MAX);
  // The size of the number is judged before its sign. 2^64 - 1 still fits and negates to 1, while
  // 2^64 does not fit and gives the maximum despite the minus.
  EXPECT_EQ(chunk_number_unsigned(parse("-18446744073709551615"), UINT64_MAX), 1u);
  EXPECT_EQ(chunk_number_unsigned(parse("-18446744073709551616"), UINT64_MAX), UINT64_MAX);
}

TEST(LineEndInChunk, FindsCrOrLfOrTheEnd) {
  Chunks chunks({"ab\rc", "abc"});
  ChunkList list = chunks.List();
  // The scan from 0 stops on the CR at offset 2. From 3, beyond it, no line end is left and the
  // result is the chunk's length, 4, which is not an offset that holds a byte.
  EXPECT_EQ(line_end_in_chunk(&list.chunks[0], 0), 2u);
  EXPECT_EQ(line_end_in_chunk(&list.chunks[0], 3), 4u);
  EXPECT_EQ(line_end_in_chunk(&list.chunks[1], 1), 3u);
}

}  // namespace
