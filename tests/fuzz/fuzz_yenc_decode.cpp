// kolyenc's decoder core: the input is a size estimate (4 bytes, little-endian) followed by the
// article's chunks, cut at NUL bytes as the module's chunks end there. Each chunk lies in a heap
// block of exactly its length, so that any read past a chunk is caught.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "yenc_test_support.h"
#include "yencdecode.h"

namespace {
// Estimates beyond this are taken modulo it, so that the output buffer stays small.
const int32_t kLargestEstimate = 1 << 24;

// What a decoded article's result must hold.
bool Consistent(const DecodeResult& result, size_t capacity) {
  return result.name != nullptr && result.count <= capacity &&
         result.matched == (result.crc == result.expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t estimate = static_cast<int32_t>(uint32_t(data[0]) | uint32_t(data[1]) << 8 |
                                          uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
  estimate %= kLargestEstimate;
  size_t capacity;
  if (!decode_buffer_size(estimate, &capacity)) return 0;

  const Chunks chunks(SplitAtNul(data + 4, size - 4));
  const ChunkList list = chunks.List();
  unsigned char* out = static_cast<unsigned char*>(malloc(capacity > 0 ? capacity : 1));
  DecodeResult result;
  const DecodeStatus status = decode_chunks(&list, out, capacity, &result);
  if (status == kDecodeOk && !Consistent(result, capacity)) abort();
  free(out);
  free(result.name);
  return 0;
}
