// The PAR2 loader and verification in process: the input is a bundle of a recovery file, the data
// files its set may describe and two extra files, written to a scratch directory and verified as
// `korvane v -q -q set.par2 extra.par2 extra.bin` does; the _repair variant then repairs what
// needs it, for sets of few packets (so that solving stays quick: at most one block is missing
// for each recovery packet).
#include "fuzz_support.h"

namespace {
const size_t kMostPacketsToRepair = 48;
const std::vector<std::string> kNames = {"set.par2", "a.bin",      "b.bin",    "c.bin",
                                         "d.bin",    "extra.par2", "extra.bin"};
}

void RepairBundleHashes(uint8_t* data, size_t size) {
  for (const BundlePart& part : SplitBundle(data, size)) {
    RepairPar2PacketHashes(data + part.offset, part.length);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteBundle(data, size, kNames);
  VerifyQuietly(kNames[0], {kNames[5], kNames[6]},
                kFuzzRepair && CountPar2Packets(data, size) <= kMostPacketsToRepair);
  return 0;
}
