// Writes the seed corpus of the decoder harness into the directory given: articles made by the
// tests' yEnc encoder, each cut into chunks in a few ways, as the harness reads them (a 4-byte
// little-endian size estimate, then the chunks separated by NUL bytes).
#include <cstdio>
#include <string>
#include <vector>

#include "yenc_test_support.h"

namespace {

std::string Data(size_t size, unsigned seed) {
  std::string data;
  for (size_t i = 0; i < size; i++) {
    seed = seed * 1103515245u + 12345u;
    data += static_cast<char>(seed >> 16);
  }
  return data;
}

std::string Seed(int32_t estimate, const std::vector<std::string>& chunks) {
  std::string seed;
  for (int shift = 0; shift < 32; shift += 8) {
    seed += static_cast<char>(static_cast<uint32_t>(estimate) >> shift);
  }
  for (size_t i = 0; i < chunks.size(); i++) seed += (i ? std::string(1, '\0') : "") + chunks[i];
  return seed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string whole = Data(600, 7);
  const std::string escapes = std::string("\0\n\r=.\xd6\xe0\xe3\x13", 9) + Data(50, 3);
  const std::vector<std::string> articles = {
      SinglePartArticle(whole, "file.bin"),
      SinglePartArticle(escapes, "odd name.dat", 16),
      PartArticle(whole, 201, 400, 2, "file.bin"),
      "=ybegin line=128 size=3 name=short\r\n" + EncodeLines("abc"),
  };
  int number = 0;
  for (const std::string& article : articles) {
    for (size_t length : {size_t(4096), size_t(64), size_t(7), size_t(1)}) {
      const std::string path = std::string(argv[1]) + "/seed" + std::to_string(number++);
      FILE* file = fopen(path.c_str(), "wb");
      const std::string seed =
          Seed(static_cast<int32_t>(article.size()), SplitEvery(article, length));
      if (file == nullptr || fwrite(seed.data(), 1, seed.size(), file) != seed.size()) return 1;
      if (fclose(file) != 0) return 1;
    }
  }
  return 0;
}
