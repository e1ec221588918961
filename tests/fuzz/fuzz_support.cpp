/*
 * Cuts each input at its separators into files of one scratch directory, then runs the
 * command-line parser and the repairers on them in this process. The directory is a single object
 * made on first use and shared by the writing and the running code, so WriteBundle has to come
 * before VerifyQuietly. The hash repairs change the raw input in place and keep its length, so
 * they have to come before the files are written.
 */
#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "commandline.h"
#include "md5.h"
#include "par1fileformat.h"
#include "par1repairer.h"
#include "par2fileformat.h"
#include "par2repairer.h"

const char kFileSeparator[] = "\n=korvane-fuzz-file=\n";

namespace {

// Leaves out the terminating NUL, which is not part of the separator in the input.
const size_t kSeparatorLength = sizeof(kFileSeparator) - 1;

// The MD5 of data[from, to) written at data + at.
void StoreMd5(uint8_t* data, size_t from, size_t to, size_t at) {
  MD5Hasher hasher;
  hasher.Update(data + from, to - from);
  MD5Hash hash;
  hasher.Finish(hash);
  std::memcpy(data + at, hash.hash, sizeof(hash.hash));
}

// Little-endian on every host: the bytes 01 02 followed by six zeros give 0x0201, which is 513.
u64 ReadU64(const uint8_t* bytes) {
  u64 value = 0;
  for (int i = 7; i >= 0; i--) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

ScratchDirectory& ScratchDirectory::Get() {
  static ScratchDirectory directory;
  return directory;
}

ScratchDirectory::ScratchDirectory() {
  char name[] = "scratch-XXXXXX";
  if (mkdtemp(name) == nullptr) abort();
  // Made absolute because a harness may change its working directory later, which would break a
  // relative name.
  path = std::filesystem::absolute(name).string();
  // atexit takes a plain function, so the lambda cannot capture the path and reads a static copy.
  // The copy is constructed before the handler is registered, so it is still alive when the
  // handler runs.
  static const std::string removed = path;
  atexit([] { std::filesystem::remove_all(removed); });
}

void ScratchDirectory::Clear() const {
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    std::filesystem::remove_all(entry.path());
  }
}

void ScratchDirectory::Write(const std::string& name, const uint8_t* data, size_t size) const {
  std::ofstream out(path + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) abort();
}

std::vector<BundlePart> SplitBundle(const uint8_t* data, size_t size) {
  std::vector<BundlePart> parts;
  const char* begin = reinterpret_cast<const char*>(data);
  const char* end = begin + size;
  const char* from = begin;
  for (;;) {
    // Without a further separator the search returns end, and the last part takes the rest. So
    // there is always at least one part, if only an empty one; one byte, the 21-byte separator and
    // one byte give {0, 1} and {22, 1}.
    const char* at = std::search(from, end, kFileSeparator, kFileSeparator + kSeparatorLength);
    parts.push_back({static_cast<size_t>(from - begin), static_cast<size_t>(at - from)});
    if (at == end) return parts;
    from = at + kSeparatorLength;
  }
}

std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size) {
  std::vector<std::string> texts(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      texts.emplace_back();
    } else {
      texts.back() += static_cast<char>(data[i]);
    }
  }
  return texts;
}

void WriteBundle(const uint8_t* data, size_t size, const std::vector<std::string>& names) {
  const ScratchDirectory& scratch = ScratchDirectory::Get();
  scratch.Clear();
  const std::vector<BundlePart> parts = SplitBundle(data, size);
  for (size_t i = 0; i < parts.size() && i < names.size(); i++) {
    scratch.Write(names[i], data + parts[i].offset, parts[i].length);
  }
}

void RepairPar2PacketHashes(uint8_t* data, size_t size) {
  size_t at = 0;
  // Bytes that start no plausible packet are skipped one at a time, so a packet after damaged data
  // is still found. A length below the header size, zero included, or beyond the input is refused;
  // this keeps the loop moving and at from passing size.
  while (size - at >= kPacketHeaderSize) {
    const u64 length = ReadU64(data + at + 8);
    if (std::memcmp(data + at, kPacketMagic, 8) != 0 || length < kPacketHeaderSize ||
        length > size - at) {
      at++;
      continue;
    }
    StoreMd5(data + at, kHeaderSetIdOffset, static_cast<size_t>(length), kHeaderHashOffset);
    at += static_cast<size_t>(length);
  }
}

void RepairPar1ControlHash(uint8_t* data, size_t size) {
  if (size < PAR1_HEADER_SIZE) return;
  StoreMd5(data, PAR1_HASHED_FROM, size, 16);
}

namespace {

ResultCode RunQuietly(const char* operation, const std::string& recoveryfile,
                      const std::vector<std::string>& extrafiles) {
  const std::string& directory = ScratchDirectory::Get().Path();
  std::vector<std::string> paths = {directory + "/" + recoveryfile};
  for (const std::string& name : extrafiles) paths.push_back(directory + "/" + name);
  std::vector<const char*> argv = {"korvane", operation, "-q", "-q"};
  // Taken only once paths is complete, since growing the vector could move the strings and leave
  // these pointers dangling.
  for (const std::string& path : paths) argv.push_back(path.c_str());
  CommandLine commandline;
  if (!commandline.Parse(static_cast<int>(argv.size()), argv.data())) return eBadArguments;
  const bool dorepair = commandline.operation == CommandLine::opRepair;
  if (commandline.version == CommandLine::verPar1) {
    return std::make_unique<Par1Repairer>()->VerifyAndRepair(commandline, dorepair);
  }
  return std::make_unique<Par2Repairer>()->VerifyAndRepair(commandline, dorepair);
}

}  // namespace

void VerifyQuietly(const std::string& recoveryfile, const std::vector<std::string>& extrafiles,
                   bool repair) {
  // The verify run happens in either case; the repair flag only decides whether a second run, with
  // a new repairer, follows.
  if (RunQuietly("v", recoveryfile, extrafiles) == eRepairNeeded && repair) {
    RunQuietly("r", recoveryfile, extrafiles);
  }
}

size_t CountPar2Packets(const uint8_t* data, size_t size) {
  size_t count = 0;
  // Counts the magic at every offset of the whole bundle without checking lengths, so the result
  // can exceed the number of well-formed packets.
  for (size_t at = 0; size - at >= sizeof(kPacketMagic); at++) {
    count += std::memcmp(data + at, kPacketMagic, sizeof(kPacketMagic)) == 0;
  }
  return count;
}
