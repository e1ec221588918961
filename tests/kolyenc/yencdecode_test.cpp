// The yEnc decoder core: articles made by the encoder in yenc_test_support.h, cut into chunks at
// awkward places, and hand-made bodies for the rules the encoder never exercises.
#include "yencdecode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"
#include "yenc_test_support.h"

namespace {

// Decodes into a heap buffer of exactly capacity bytes.
Decoded Decode(const std::vector<std::string>& pieces, size_t capacity) {
  size_t count = 0;
  Decoded decoded = DecodePieces(pieces, capacity, nullptr, &count);
  EXPECT_LE(count, capacity);
  return decoded;
}

size_t BufferFor(size_t nr_bytes) {
  size_t size = 0;
  EXPECT_EQ(decode_buffer_size(static_cast<int32_t>(nr_bytes), &size), 1);
  return size;
}

void ExpectDecodes(const Decoded& decoded, const std::string& data, const std::string& name,
                   const std::string& what) {
  EXPECT_EQ(decoded.status, kDecodeOk) << what;
  EXPECT_EQ(decoded.data, data) << what;
  EXPECT_EQ(decoded.name, name) << what;
  EXPECT_EQ(decoded.crc, ~BitwiseCrc32(data)) << what;
  EXPECT_EQ(decoded.expected, decoded.crc) << what;
  EXPECT_EQ(decoded.matched, 1) << what;
}

TEST(DecodeChunks, SinglePartArticlesInManyChunkings) {
  for (size_t size : {11u, 100u, 5000u, 70000u}) {
    std::string data = RandomBytes(size, static_cast<unsigned>(size));
    std::string article = SinglePartArticle(data, "file.bin");
    for (size_t piece : {article.size(), size_t{16}, size_t{61}, size_t{1000}}) {
      Decoded decoded = Decode(SplitEvery(article, piece), BufferFor(size));
      ExpectDecodes(decoded, data, "file.bin", std::to_string(size) + "/" + std::to_string(piece));
    }
  }
}

// Runs of plain bytes go through the decoder eight at a time: every byte value, at every offset
// from a chunk's start and a line's start, and runs that end at the buffer's end.
TEST(DecodeChunks, PlainRunsAtEveryAlignment) {
  std::string values;
  for (int c = 0; c < 256; c++) values += static_cast<char>(c);
  for (size_t offset = 0; offset < 9; offset++) {
    std::string data = std::string(offset, 'q') + values + values;
    std::string article = SinglePartArticle(data, "a", 300);
    ExpectDecodes(Decode(SplitEvery(article, 40 + offset), BufferFor(data.size())), data, "a",
                  "offset " + std::to_string(offset));
    Decoded full = Decode({article}, 200 + offset);
    EXPECT_EQ(full.data, data.substr(0, 200 + offset)) << offset;
  }
}

TEST(DecodeChunks, PartOfAMultiPartArticleComparesThePartChecksum) {
  std::string whole = RandomBytes(3000, 7);
  std::string article = PartArticle(whole, 1001, 2000, 2, "big.iso");
  for (size_t piece : {article.size(), size_t{37}}) {
    Decoded decoded = Decode(SplitEvery(article, piece), BufferFor(1000));
    ExpectDecodes(decoded, whole.substr(1000, 1000), "big.iso", std::to_string(piece));
  }
}

// A small article holding every escaped value and lines that begin with a dot, cut at every
// offset, and at every header offset together with every offset in the data.
TEST(DecodeChunks, SmallArticleCutAnywhere) {
  std::string data = "\x04" "abc" "\xd6\xe0\xe3\x13" "\x04\x04" "xyz0123" "\x04" "tail of the data";
  std::string article = SinglePartArticle(data, "n.b", 8);
  Decoded whole = Decode({article}, BufferFor(data.size()));
  ExpectDecodes(whole, data, "n.b", "whole");
  size_t header_end = article.find('\n') + 1;
  for (size_t cut = 1; cut < article.size(); cut++) {
    Decoded decoded = Decode(SplitAt(article, {cut}), BufferFor(data.size()));
    ExpectDecodes(decoded, data, "n.b", "cut " + std::to_string(cut));
  }
  for (size_t first = 1; first < header_end; first++) {
    for (size_t second = header_end + 1; second < article.size(); second++) {
      Decoded decoded = Decode(SplitAt(article, {first, second}), BufferFor(data.size()));
      ExpectDecodes(decoded, data, "n.b", std::to_string(first) + "," + std::to_string(second));
    }
  }
}

TEST(DecodeChunks, EmptyChunksContributeNothing) {
  std::string data = RandomBytes(400, 3);
  std::string article = SinglePartArticle(data, "e.bin");
  size_t header_end = article.find('\n') + 1;
  std::vector<std::string> pieces = {article.substr(0, header_end), "", "",
                                     article.substr(header_end, 100), "",
                                     article.substr(header_end + 100)};
  ExpectDecodes(Decode(pieces, BufferFor(400)), data, "e.bin", "empty chunks");
}

TEST(DecodeChunks, TrailerSplitAfterItsEqualsSign) {
  std::string data = RandomBytes(200, 5);
  std::string article = SinglePartArticle(data, "t.bin");
  size_t trailer = article.rfind("=yend");
  ExpectDecodes(Decode(SplitAt(article, {trailer + 1}), BufferFor(200)), data, "t.bin", "=|yend");
}

struct BodyCase {
  const char* what;
  std::string article;
  std::string data;  // expected decoded bytes
};

// Bodies without a trailer: every byte decoded, expected 0 and no match.
TEST(DecodeChunks, LineRules) {
  const std::string h = "=ybegin line=128 size=1000 name=d\r\n";
  const BodyCase cases[] = {
      {"doubled leading dot gives one byte", h + "..A\r\n", "\x04\x17"},
      {"single leading dot gives that byte", h + ".B\r\n", "\x04\x18"},
      {"two dots inside a line give two bytes", h + "C..D\r\n", "\x19\x04\x04\x1a"},
      {"leading dot on a later line", h + "A\r\n..B\r\n", "\x17\x04\x18"},
      {"bare LF header keeps a doubled dot", "=ybegin size=1000 name=d\n..A\r\n",
       "\x04\x04\x17"},
      {"bare LF data lines", h + "A\n..B\n", "\x17\x04\x18"},
      {"escape after a leading dot", h + "..=}\r\n", std::string("\x04\x13", 2)},
      {"escape decodes any byte", h + "=\r=\n==", std::string("\xa3\xa0\xd3", 3)},
  };
  for (const BodyCase& c : cases) {
    Decoded decoded = Decode({c.article}, 1100);
    EXPECT_EQ(decoded.status, kDecodeOk) << c.what;
    EXPECT_EQ(decoded.data, c.data) << c.what;
    EXPECT_EQ(decoded.expected, 0u) << c.what;
    EXPECT_EQ(decoded.matched, 0) << c.what;
    EXPECT_EQ(decoded.crc, ~BitwiseCrc32(c.data)) << c.what;
  }
}

struct ThresholdCase {
  const char* what;
  std::string header;
  size_t capacity;      // the fallback part size is capacity x 0.75
  bool ends_at_equals;  // "=y" after 61 bytes ends the data (else it is an escape)
};

// Up to part size - 50 decoded bytes every "=" is an escape; after that "=y" starts the trailer.
// The part size comes from the "=ypart" line or "size=", with capacity x 0.75 as the fallback:
// with a capacity of 100 only the fallback (75) ends the data here, with 1000 only it does not.
TEST(DecodeChunks, PartSizeAndTrailerThreshold) {
  const std::string b = "=ybegin part=1 line=128 size=5000 name=p\r\n";
  const ThresholdCase cases[] = {
      {"size=100", "=ybegin line=128 size=100 name=p\r\n", 1000, true},
      {"size=1000", "=ybegin line=128 size=1000 name=p\r\n", 1000, false},
      {"threshold is inclusive", "=ybegin size=111 name=p\r\n", 1000, false},
      {"one below", "=ybegin size=110 name=p\r\n", 1000, true},
      {"no size", "=ybegin name=p\r\n", 1000, true},
      {"size in octal", "=ybegin size=0150 name=p\r\n", 1000, true},
      {"size in hexadecimal", "=ybegin size=0x80 name=p\r\n", 1000, false},
      {"negative size stands", "=ybegin size=-100 name=p\r\n", 1000, true},
      {"size beyond 32 bits falls back", "=ybegin size=4294968296 name=p\r\n", 100, true},
      {"part line", b + "=ypart begin=1 end=100\r\n", 1000, true},
      {"part line beyond 32 bits", b + "=ypart begin=4294967297 end=4294967396\r\n", 1000, true},
      {"part end below begin falls back", b + "=ypart begin=1 end=0\r\n", 100, true},
      {"part beyond the buffer falls back", b + "=ypart begin=1 end=2000\r\n", 100, true},
      {"part as large as the buffer", b + "=ypart begin=1 end=120\r\n", 120, false},
      {"part one beyond the buffer", b + "=ypart begin=1 end=121\r\n", 120, true},
      {"part without end falls back", b + "=ypart begin=1\r\n", 100, true},
      {"part spanning all 64 bits falls back",
       b + "=ypart begin=-9223372036854775808 end=9223372036854775807\r\n", 100, true},
  };
  // 61 plain bytes, then "=yQ" and 10 more.
  const std::string body = std::string(61, '5') + "=yQabcdefghij\r\n";
  for (const ThresholdCase& c : cases) {
    Decoded decoded = Decode({c.header + body}, c.capacity);
    EXPECT_EQ(decoded.status, kDecodeOk) << c.what;
    EXPECT_EQ(decoded.data.size(), c.ends_at_equals ? 61u : 73u) << c.what;
    EXPECT_EQ(decoded.expected, 0u) << c.what;
  }
}

TEST(DecodeChunks, TrailerValues) {
  const std::string data = "0123456789";
  std::string encoded = EncodeLines(data);
  std::string h = "=ybegin size=10 name=v\r\n" + encoded;
  uint32_t crc = BitwiseCrc32(data);
  struct {
    const char* what;
    std::string trailer;
    uint32_t expected;
  } cases[] = {
      {"crc32", "=yend size=10 crc32=" + Hex32(crc) + "\r\n", ~crc},
      {"pcrc32 comes first", "=yend size=10 pcrc32=" + Hex32(crc) + " crc32=00000001\r\n", ~crc},
      {"only the low 32 bits", "=yend size=10 crc32=1" + Hex32(crc) + "\r\n", ~crc},
      {"upper case hexadecimal", "=yend crc32=0xABCDEF01\r\n", ~0xABCDEF01u},
      {"no crc32 value", "=yend size=10\r\n", 0},
  };
  for (const auto& c : cases) {
    Decoded decoded = Decode({h + c.trailer}, 11);
    EXPECT_EQ(decoded.data, data) << c.what;
    EXPECT_EQ(decoded.expected, c.expected) << c.what;
    EXPECT_EQ(decoded.matched, c.expected != 0 && c.expected == ~crc ? 1 : 0) << c.what;
  }
}

TEST(DecodeChunks, NoTrailerReturnsEverything) {
  std::string data = RandomBytes(500, 11);
  std::string article = SinglePartArticle(data, "x");
  article.erase(article.rfind("=yend"));
  Decoded decoded = Decode(SplitEvery(article, 50), BufferFor(500));
  EXPECT_EQ(decoded.status, kDecodeOk);
  EXPECT_EQ(decoded.data, data);
  EXPECT_EQ(decoded.crc, ~BitwiseCrc32(data));
  EXPECT_EQ(decoded.expected, 0u);
  EXPECT_EQ(decoded.matched, 0);
}

// A full buffer ends decoding at once, before any trailer: expected 0, no match.
TEST(DecodeChunks, FullBuffer) {
  std::string data = RandomBytes(500, 13);
  std::string article = SinglePartArticle(data, "x");
  for (size_t capacity : {size_t{1}, size_t{100}, size_t{499}, size_t{500}}) {
    Decoded decoded = Decode(SplitEvery(article, 64), capacity);
    EXPECT_EQ(decoded.status, kDecodeOk) << capacity;
    EXPECT_EQ(decoded.data, data.substr(0, capacity)) << capacity;
    EXPECT_EQ(decoded.expected, 0u) << capacity;
    EXPECT_EQ(decoded.matched, 0) << capacity;
  }
}

// Also when the byte that fills it is an escaped one, or a leading dot that a plain byte follows.
TEST(DecodeChunks, FullBufferAfterAnEscapeOrALeadingDot) {
  const std::string escaped = SinglePartArticle("AB\x13", "x");
  const std::string dotted = "=ybegin size=4 name=x\r\nkl\r\n.k\r\n=yend size=4 crc32=" +
                             Hex32(BitwiseCrc32("AB\x04" "A")) + "\r\n";
  EXPECT_EQ(Decode({escaped}, 4).matched, 1);
  EXPECT_EQ(Decode({dotted}, 5).matched, 1);
  const std::pair<std::string, std::string> cases[] = {{escaped, "AB\x13"}, {dotted, "AB\x04"}};
  for (const auto& c : cases) {
    Decoded full = Decode({c.first}, 3);
    EXPECT_EQ(full.data, c.second);
    EXPECT_EQ(full.expected, 0u);
    EXPECT_EQ(full.matched, 0);
  }
}

TEST(DecodeChunks, Failures) {
  const std::string article = SinglePartArticle("some data", "f");
  struct {
    const char* what;
    std::vector<std::string> pieces;
    size_t capacity;
  } cases[] = {
      {"empty list", {}, 100},
      {"no header", {"=ybgin size=9 name=f\r\nabc\r\n"}, 100},
      {"header four chunks on", {"x", "y", "z", "w", article}, 100},
      {"no name", {"=ybegin size=9\r\nabc\r\n=yend crc32=0\r\n"}, 100},
      {"nothing decoded", {"=ybegin size=9 name=f\r\n=yend crc32=0\r\n"}, 100},
      {"header only", {"=ybegin size=9 name=f"}, 100},
      {"buffer of size 0", {article}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.pieces, c.capacity).status, kDecodeNoArticle) << c.what;
  }
}

TEST(DecodeBufferSize, TenPercentMoreWithinThirtyTwoBits) {
  struct {
    int32_t nr_bytes;
    int ok;
    size_t size;
  } cases[] = {
      {1000, 1, 1100}, {0, 1, 0}, {1, 1, 1}, {10, 1, 11}, {1952257861, 1, 2147483647u},
      {1952257862, 0, 0}, {INT32_MAX, 0, 0}, {-1, 0, 0}, {INT32_MIN, 0, 0},
  };
  for (const auto& c : cases) {
    size_t size = 0;
    EXPECT_EQ(decode_buffer_size(c.nr_bytes, &size), c.ok) << c.nr_bytes;
    if (c.ok) {
      EXPECT_EQ(size, c.size) << c.nr_bytes;
    }
  }
}

// Text made of yEnc fragments and random bytes, cut at random places (empty chunks included) and
// decoded into small buffers: nothing is read or written outside a chunk or the buffer (the
// sanitizer build checks that), and results stay within their bounds.
TEST(DecodeChunks, ArbitraryInputStaysInBounds) {
  const char* fragments[] = {"=ybegin ", "size=", "name=", "=ypart ", "begin=", "end=", "=yend ",
                             "crc32=", "pcrc32=", "=", "=y", "\r\n", "\n", "\r", ".", "..", "0x",
                             "12", "-", "99999999999999999999", "ff", " ", "yend"};
  std::mt19937 random(1234);
  for (int round = 0; round < 3000; round++) {
    std::string text;
    int parts = static_cast<int>(random() % 40);
    for (int i = 0; i < parts; i++) {
      if (random() % 3 == 0) {
        text += static_cast<char>(random() % 255 + 1);
      } else {
        text += fragments[random() % (sizeof fragments / sizeof fragments[0])];
      }
    }
    std::vector<size_t> cuts;
    for (size_t at = 0; at <= text.size(); at += random() % 6) cuts.push_back(at);
    Decoded decoded = Decode(SplitAt(text, cuts), random() % 40);
    if (decoded.status == kDecodeOk) {
      EXPECT_FALSE(decoded.data.empty());
      EXPECT_EQ(decoded.crc, ~BitwiseCrc32(decoded.data));
      EXPECT_EQ(decoded.matched, decoded.expected != 0 && decoded.expected == decoded.crc ? 1 : 0);
    }
  }
}

}  // namespace
