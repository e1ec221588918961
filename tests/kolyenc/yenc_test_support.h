// Helpers for the kolyenc core tests: chunks held in buffers of exactly their length (so the
// sanitizer sees any read past a chunk), and a yEnc encoder written from the format's rules.
#ifndef KOLYENC_YENC_TEST_SUPPORT_H
#define KOLYENC_YENC_TEST_SUPPORT_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "chunkscan.h"
#include "yencdecode.h"

// Owns copies of the given texts, each in a heap block of exactly its length (no terminator).
class Chunks {
 public:
  explicit Chunks(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      storage_.emplace_back(new char[text.size()]);
      if (!text.empty()) memcpy(storage_.back().get(), text.data(), text.size());
      chunks_.push_back(Chunk{storage_.back().get(), text.size()});
    }
  }
  ChunkList List() const { return ChunkList{chunks_.data(), chunks_.size()}; }

 private:
  std::vector<std::unique_ptr<char[]>> storage_;
  std::vector<Chunk> chunks_;
};

// The article cut into pieces of the given length (the last one may be shorter).
inline std::vector<std::string> SplitEvery(const std::string& article, size_t length) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < article.size(); at += length) pieces.push_back(article.substr(at, length));
  return pieces;
}

// The article cut at the given ascending offsets.
inline std::vector<std::string> SplitAt(const std::string& article, const std::vector<size_t>& cuts) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t cut : cuts) {
    pieces.push_back(article.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(article.substr(from));
  return pieces;
}

// The standard CRC-32, bit by bit, independent of the table the decoder uses.
inline uint32_t BitwiseCrc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

inline std::string Hex32(uint32_t value) {
  char text[9];
  snprintf(text, sizeof text, "%08x", value);
  return text;
}

// yEnc data lines: each byte + 42, with NUL, LF, CR and "=" escaped as "=" and the byte + 64;
// lines of about line_length bytes ended by CR LF, and a "." that begins a line doubled as news
// transfer does.
inline std::string EncodeLines(const std::string& data, size_t line_length = 128) {
  std::string out;
  std::string line;
  auto flush = [&]() {
    if (!line.empty() && line[0] == '.') out += '.';
    out += line + "\r\n";
    line.clear();
  };
  for (unsigned char c : data) {
    unsigned char o = static_cast<unsigned char>(c + 42);
    if (o == 0 || o == '\n' || o == '\r' || o == '=') {
      line += '=';
      o = static_cast<unsigned char>(o + 64);
    }
    line += static_cast<char>(o);
    if (line.size() >= line_length) flush();
  }
  if (!line.empty()) flush();
  return out;
}

// A single-part article with its header, data and trailer.
inline std::string SinglePartArticle(const std::string& data, const std::string& name,
                                     size_t line_length = 128) {
  return "=ybegin line=" + std::to_string(line_length) + " size=" + std::to_string(data.size()) +
         " name=" + name + "\r\n" + EncodeLines(data, line_length) +
         "=yend size=" + std::to_string(data.size()) + " crc32=" + Hex32(BitwiseCrc32(data)) +
         "\r\n";
}

// Part `part` of a multi-part article: its bytes are data[begin-1, end) of the whole file.
inline std::string PartArticle(const std::string& whole, size_t begin, size_t end, int part,
                               const std::string& name) {
  std::string data = whole.substr(begin - 1, end - begin + 1);
  return "=ybegin part=" + std::to_string(part) + " total=9 line=128 size=" +
         std::to_string(whole.size()) + " name=" + name + "\r\n=ypart begin=" +
         std::to_string(begin) + " end=" + std::to_string(end) + "\r\n" + EncodeLines(data) +
         "=yend size=" + std::to_string(data.size()) + " part=" + std::to_string(part) +
         " pcrc32=" + Hex32(BitwiseCrc32(data)) + " crc32=" + Hex32(BitwiseCrc32(whole)) + "\r\n";
}

// What one decode gave: its status, the bytes, the name ("(none)" when there is none) and the
// checksums.
struct Decoded {
  DecodeStatus status;
  std::string data;
  std::string name;
  uint32_t crc;
  uint32_t expected;
  int matched;
  bool operator==(const Decoded& o) const {
    return status == o.status && data == o.data && name == o.name && crc == o.crc &&
           expected == o.expected && matched == o.matched;
  }
};

// Decodes the pieces, each in a heap block of exactly its length, into a heap buffer of exactly
// capacity bytes, with the named data loop (decode_chunks_variant) or, without a name, the loop
// decode_chunks chose. A count beyond the buffer is kept whole in count but not read.
inline Decoded DecodePieces(const std::vector<std::string>& pieces, size_t capacity,
                            const char* variant = nullptr, size_t* count = nullptr) {
  Chunks chunks(pieces);
  ChunkList list = chunks.List();
  std::unique_ptr<unsigned char[]> out(new unsigned char[capacity]);
  DecodeResult result;
  Decoded decoded;
  decoded.status = variant != nullptr
                       ? decode_chunks_variant(variant, &list, out.get(), capacity, &result)
                       : decode_chunks(&list, out.get(), capacity, &result);
  if (count != nullptr) *count = result.count;
  decoded.data.assign(reinterpret_cast<const char*>(out.get()),
                      result.count < capacity ? result.count : capacity);
  decoded.name = result.name != nullptr ? result.name : "(none)";
  decoded.crc = result.crc;
  decoded.expected = result.expected;
  decoded.matched = result.matched;
  free(result.name);
  return decoded;
}

#endif
