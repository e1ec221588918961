// The PAR1 loader and verification in process: the input is a bundle of an index volume, a
// recovery volume, the data files the set may list and an extra file, written to a scratch
// directory and verified as `korvane v -q -q set.par extra.bin` does; the _repair variant then
// repairs what needs it.
#include "fuzz_support.h"

namespace {
const std::vector<std::string> kNames = {"set.par", "set.p01", "a.bin",
                                         "b.bin",   "c.bin",   "extra.bin"};
const size_t kVolumes = 2;
}  // namespace

void RepairBundleHashes(uint8_t* data, size_t size) {
  const std::vector<BundlePart> parts = SplitBundle(data, size);
  for (size_t i = 0; i < parts.size() && i < kVolumes; i++) {
    RepairPar1ControlHash(data + parts[i].offset, parts[i].length);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteBundle(data, size, kNames);
  VerifyQuietly(kNames[0], {kNames[5]}, kFuzzRepair);
  return 0;
}
