// Linked into a harness's hash-repairing variant: every mutation is followed by the repair of the
// hashes that guard the recovery files, so that mutated packets are read, not dropped.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxsize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxsize,
                                          unsigned int /*seed*/) {
  size = LLVMFuzzerMutate(data, size, maxsize);
  RepairBundleHashes(data, size);
  return size;
}
