// Every data loop the decoder offers on this processor gives the portable loop's results, on
// articles cut into chunks at every awkward place: escapes across chunk ends, CR LF across chunks,
// doubled dots at chunk and line starts, part lines, trailers with pcrc32 and crc32, and bodies
// broken by stray "=", CR, LF and dots.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "yenc_test_support.h"
#include "yencdecode.h"

namespace {

std::vector<const char*> FastVariants() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  EXPECT_EQ(decode_variant_available("avx512") != 0, avx512);
  EXPECT_EQ(decode_variant_available("avx2") != 0, avx2);
  std::vector<const char*> variants;
  if (avx512) variants.push_back("avx512");
  if (avx2) variants.push_back("avx2");
  return variants;
#else
  return {};
#endif
}

std::string RandomBytes(std::mt19937& random, size_t length) {
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Encoded data with stray fragments spliced in between its lines and inside them.
std::string Body(std::mt19937& random, const std::string& data) {
  const char* strays[] = {"=",  "==", "\r\n..", "\r\n.", "\n..", "\r.", "\n\r..", "..", ".",
                          "\r", "\n", "=\r\n",  "=\n",   "=.",  "=y", "}",      "=}"};
  std::string body = EncodeLines(data, 32 + random() % 200);
  const int splices = static_cast<int>(random() % 12);
  for (int i = 0; i < splices && !body.empty(); i++) {
    body.insert(random() % body.size(), strays[random() % (sizeof strays / sizeof strays[0])]);
  }
  return body;
}

std::string Article(std::mt19937& random) {
  const std::string data = RandomBytes(random, random() % 5000);
  const std::string name = "file" + std::to_string(random() % 100) + ".bin";
  std::string size = std::to_string(random() % 4 == 0 ? random() % 6000 : data.size());
  std::string header = "=ybegin line=128 size=" + size + " name=" + name + "\r\n";
  if (random() % 3 == 0) {
    header += "=ypart begin=" + std::to_string(1 + random() % 3) + " end=" +
              std::to_string(random() % 2 ? data.size() : random() % 6000) + "\r\n";
  }
  std::string trailer;
  switch (random() % 4) {
    case 0: trailer = "=yend size=" + size + " crc32=" + Hex32(BitwiseCrc32(data)) + "\r\n"; break;
    case 1: trailer = "=yend part=1 pcrc32=" + Hex32(BitwiseCrc32(data)) + " crc32=0\r\n"; break;
    case 2: trailer = "=yend size=" + size + "\r\n"; break;
    default: break;  // no trailer
  }
  return header + Body(random, data) + trailer;
}

// Cut points: random pieces, and cuts right before and after "=", CR, LF and dots.
std::vector<size_t> Cuts(std::mt19937& random, const std::string& article) {
  std::vector<size_t> cuts;
  const size_t typical = 1 + random() % 300;
  size_t next = random() % typical;
  for (size_t at = 0; at < article.size(); at++) {
    const char c = article[at];
    const bool special = c == '=' || c == '\r' || c == '\n' || c == '.';
    if (at == next || (special && random() % 4 == 0)) {
      cuts.push_back(at + (special ? random() % 2 : 0));
      next = at + 1 + random() % typical;
      if (random() % 16 == 0) cuts.push_back(cuts.back());  // an empty chunk
    }
  }
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

TEST(DecodeVariants, EqualThePortableLoopOnArticlesCutEverywhere) {
  std::mt19937 random(2024);
  const auto variants = FastVariants();
  for (int round = 0; round < 1500; round++) {
    const std::string article = Article(random);
    const std::vector<std::string> pieces = SplitAt(article, Cuts(random, article));
    size_t capacity = 0;
    decode_buffer_size(static_cast<int32_t>(article.size()), &capacity);
    if (random() % 5 == 0) capacity = random() % (capacity + 1);  // a buffer that fills
    const Decoded reference = DecodePieces(pieces, capacity, "portable");
    for (const char* variant : variants) {
      ASSERT_TRUE(DecodePieces(pieces, capacity, variant) == reference)
          << variant << " differs in round " << round << " (" << pieces.size() << " chunks)";
    }
  }
}

TEST(DecodeVariants, DecodeChunksRunsAnAvailableLoop) {
  // Whatever loop was chosen at load time, the module's entry point decodes as the reference.
  std::mt19937 random(7);
  const std::string data = RandomBytes(random, 20000);
  const std::vector<std::string> pieces = SplitEvery(SinglePartArticle(data, "a.bin"), 1000);
  size_t capacity = 0;
  decode_buffer_size(static_cast<int32_t>(data.size()), &capacity);
  Chunks chunks(pieces);
  ChunkList list = chunks.List();
  std::vector<unsigned char> out(capacity);
  DecodeResult decoded;
  ASSERT_EQ(decode_chunks(&list, out.data(), capacity, &decoded), kDecodeOk);
  free(decoded.name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), decoded.count), data);
  EXPECT_EQ(decoded.matched, 1);
  EXPECT_EQ(decoded.crc, ~BitwiseCrc32(data));
}

}  // namespace
