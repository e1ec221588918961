// kolyenc's decoder core: the input is a size estimate (4 bytes, little-endian) followed by the
// article's chunks, cut at NUL bytes as the module's chunks end there. Each chunk lies in a heap
// block of exactly its length, so that any read past a chunk is caught.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "yenc_test_support.h"
#include "yencdecode.h"

namespace {
// Estimates beyond this are taken modulo it, so that the output buffer stays small.
const int32_t kLargestEstimate = 1 << 24;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t estimate = static_cast<int32_t>(uint32_t(data[0]) | uint32_t(data[1]) << 8 |
                                          uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
  estimate %= kLargestEstimate;
  size_t capacity;
  if (!decode_buffer_size(estimate, &capacity)) return 0;

  std::vector<std::string> texts(1);
  for (size_t i = 4; i < size; i++) {
    if (data[i] == 0) {
      texts.emplace_back();
    } else {
      texts.back() += static_cast<char>(data[i]);
    }
  }
  const Chunks chunks(texts);
  const ChunkList list = chunks.List();
  unsigned char* out = static_cast<unsigned char*>(malloc(capacity > 0 ? capacity : 1));
  DecodeResult result;
  const DecodeStatus status = decode_chunks(&list, out, capacity, &result);
  if (status == kDecodeOk &&
      (result.name == nullptr || result.count > capacity || result.matched != (result.crc == result.expected))) {
    abort();
  }
  free(out);
  free(result.name);
  return 0;
}
