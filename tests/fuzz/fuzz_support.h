// What the harnesses share: a scratch directory of their own, the input read as a small bundle of
// files, the repair of the hashes that guard recovery files, and a verify run as the program
// makes it.
#ifndef KORVANE_FUZZ_SUPPORT_H
#define KORVANE_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane.h"

// A directory made below the working directory when first asked for, emptied before each input
// and removed when the process ends normally (a crash leaves it for inspection).
class ScratchDirectory {
 public:
  static ScratchDirectory& Get();
  const std::string& Path() const { return path; }
  // Removes everything in it.
  void Clear() const;
  // Writes a file of the given bytes below it (name relative to it).
  void Write(const std::string& name, const uint8_t* data, size_t size) const;

 private:
  ScratchDirectory();
  std::string path;
};

// A bundle: files one after another, each but the first introduced by kFileSeparator.
extern const char kFileSeparator[];

// A file of a bundle: offset and length within the input.
struct BundlePart {
  size_t offset;
  size_t length;
};

std::vector<BundlePart> SplitBundle(const uint8_t* data, size_t size);

// The input cut at its NUL bytes (n NUL bytes give n + 1 texts).
std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size);

// Empties the scratch directory and writes the bundle's files there under the given names, in
// order; parts beyond the names are dropped.
void WriteBundle(const uint8_t* data, size_t size, const std::vector<std::string>& names);

// Sets each PAR2 packet's hash (the MD5 of the packet from its set id to its end) to what its
// bytes give, so that mutated packets reach the checks behind the hash test.
void RepairPar2PacketHashes(uint8_t* data, size_t size);

// Sets a PAR1 volume's control hash (the MD5 of the volume from offset 32 to its end).
void RepairPar1ControlHash(uint8_t* data, size_t size);

// Runs `korvane v -q -q <recovery file> <extra files>` in process on files of the scratch
// directory (names relative to it) and, when repair is set and the files need it, `korvane r`
// with the same arguments after it.
void VerifyQuietly(const std::string& recoveryfile, const std::vector<std::string>& extrafiles,
                   bool repair);

// Whether the harness is built to repair (the _repair variants) as well as verify.
#ifdef KORVANE_FUZZ_REPAIR
const bool kFuzzRepair = true;
#else
const bool kFuzzRepair = false;
#endif

// The number of PAR2 packet starts in the input.
size_t CountPar2Packets(const uint8_t* data, size_t size);

// Defined by each harness: makes the guarding hashes of the bundle right again (used by the
// harnesses' hash-repairing variants after every mutation).
void RepairBundleHashes(uint8_t* data, size_t size);

#endif
