#include "filechecksummer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>

namespace {

const u64 kPrefixLength = 16384;
// Two blocks up to this size are buffered even when the file is shorter.
const u64 kSmallBuffer = 1048576;
// The windows taken ahead at a time (their registers stay in the first-level cache beside the
// filter's small set), in this many lanes of at least kShortestLane windows each.
const size_t kBatchWindows = 2048;
const int kLanes = 4;
const size_t kShortestLane = 64;

void ReportAllocationFailure() { std::cerr << "Could not allocate buffer memory." << std::endl; }

// The CRC step for a zero byte is linear over GF(2) in the register, so carrying the register over
// n zero bytes is one linear map. It is kept as the images of the 32 single-bit registers and
// raised to the power n by squaring, which gives the same table as n single steps per entry.
struct RegisterMap {
  u32 image[32];
};

u32 ApplyImages(const u32 image[32], u32 r) {
  u32 result = 0;
  for (int bit = 0; bit < 32; ++bit) result ^= image[bit] & (0u - ((r >> bit) & 1));
  return result;
}

u32 Apply(const RegisterMap& map, u32 r) { return ApplyImages(map.image, r); }

// The map that applies second after first.
RegisterMap Compose(const RegisterMap& second, const RegisterMap& first) {
  RegisterMap result;
  for (int bit = 0; bit < 32; ++bit) result.image[bit] = Apply(second, first.image[bit]);
  return result;
}

RegisterMap ZeroBytes(u64 count) {
  RegisterMap power;
  RegisterMap result;
  for (int bit = 0; bit < 32; ++bit) {
    u32 r = u32(1) << bit;
    power.image[bit] = Crc32Table[r & 0xFF] ^ (r >> 8);
    result.image[bit] = r;
  }
  for (; count != 0; count >>= 1) {
    if (count & 1) result = Compose(power, result);
    power = Compose(power, power);
  }
  return result;
}

// The CRC register carried on over count zero bytes.
u32 ExtendByZeros(u32 r, u64 count) { return count == 0 ? r : Apply(ZeroBytes(count), r); }

int CountTrailingZeros(u64 word) {
#if defined(__GNUC__)
  return __builtin_ctzll(word);
#else
  int count = 0;
  for (; (word & 1) == 0; word >>= 1) count++;
  return count;
#endif
}

void SetImages(u32 image[32], u64 count) {
  const RegisterMap map = ZeroBytes(count);
  std::memcpy(image, map.image, sizeof map.image);
}

}  // namespace

u32 ComputeWindowTable(u64 blocksize, u32 windowtable[256]) {
  RegisterMap window = ZeroBytes(blocksize);
  for (int i = 0; i < 256; ++i) windowtable[i] = Apply(window, Crc32Table[i]);
  return ~Apply(window, 0xFFFFFFFFu);
}

bool FileCheckSummer::CanBuffer(u64 blocksize) {
  if (blocksize <= SIZE_MAX / 2) return true;
  ReportAllocationFailure();
  return false;
}

FileCheckSummer::FileCheckSummer(DiskFile* diskfile, u64 blocksize, const u32 windowtable[256],
                                 u32 windowmask)
    : diskfile(diskfile),
      blocksize(blocksize),
      windowtable(windowtable),
      windowmask(windowmask),
      filesize(diskfile->FileSize()),
      currentoffset(0),
      holdsfile(false),
      buffersize(0),
      outpointer(nullptr),
      inpointer(nullptr),
      tailpointer(nullptr),
      readoffset(0),
      checksum(0),
      hashedoffset(0),
      batchcapacity(0),
      batchfirst(0),
      batchcount(0),
      batchfilter(nullptr, 0, nullptr, 0),
      haswindowshift(false),
      lanelength{0, 0} {
  if (!CanBuffer(blocksize)) return;
  // A block size read from a set may claim far more than the file holds.
  holdsfile = 2 * blocksize > kSmallBuffer && 2 * blocksize > filesize;
  buffersize = static_cast<size_t>(holdsfile ? filesize : 2 * blocksize);
  buffer.reset(new (std::nothrow) u8[buffersize]);
  if (!buffer) {
    ReportAllocationFailure();
    return;
  }
  outpointer = buffer.get();
  tailpointer = buffer.get();
  inpointer = holdsfile ? nullptr : Half();
  if (holdsfile) return;
  batchcapacity = static_cast<size_t>(std::min<u64>(kBatchWindows, blocksize));
  batchregisters.reset(new (std::nothrow) u32[batchcapacity]);
  batchhits.reset(new (std::nothrow) u64[(batchcapacity + 63) / 64]);
  if (!batchregisters || !batchhits) {
    buffer.reset();
    ReportAllocationFailure();
  }
}

bool FileCheckSummer::LoadFirstWindow() {
  if (!Refill()) return false;
  checksum = WindowCrc();
  return true;
}

bool FileCheckSummer::Jump(u64 distance) {
  if (currentoffset >= filesize || distance == 0) return false;
  if (distance == 1) return Step();
  u64 d = distance < blocksize ? distance : blocksize;
  currentoffset += d;
  if (currentoffset >= filesize) {
    PassEnd();
    return true;
  }
  HashFileUpTo(currentoffset);
  batchcount = 0;
  outpointer += static_cast<size_t>(d);
  KORVANE_ASSERT(outpointer <= tailpointer);
  if (holdsfile) {
    checksum = WindowCrc();
    return true;
  }
  size_t kept = static_cast<size_t>(tailpointer - outpointer);
  std::memmove(buffer.get(), outpointer, kept);
  tailpointer = buffer.get() + kept;
  outpointer = buffer.get();
  inpointer = Half();
  if (!Refill()) return false;
  checksum = WindowCrc();
  return true;
}

bool FileCheckSummer::StepWhileRuledOut(const CrcFilter& filter, u64 limit, u64& steps) {
  steps = 0;
  if (currentoffset >= filesize) return false;
  while (steps < limit) {
    // The steps that neither pass the end of the file nor slide the window off the buffer's
    // first half are taken from a batch; those two go through Step.
    // A file held whole takes every step through Step.
    u64 room = 0;
    if (!holdsfile) {
      room = static_cast<u64>(Half() - outpointer) - 1;
      if (filesize - currentoffset <= room) room = filesize - currentoffset - 1;
    }
    if (room == 0) {
      if (!Step()) return false;
      steps++;
      if (currentoffset >= filesize || !filter.RulesOut(checksum)) return true;
      continue;
    }
    bool letthrough = false;
    steps += StepsInBatch(filter, room, std::min(room, limit - steps), letthrough);
    if (letthrough) return true;
  }
  return true;
}

// Takes up to take steps (room of them are possible), stopping after the first whose checksum
// the filter lets through, and returns how many it took. The checksums come from the batch,
// which is taken anew when it does not hold the next window.
u64 FileCheckSummer::StepsInBatch(const CrcFilter& filter, u64 room, u64 take, bool& letthrough) {
  const size_t next = static_cast<size_t>(outpointer - buffer.get()) + 1;
  if (batchcount == 0 || !(batchfilter == filter) || next < batchfirst ||
      next >= batchfirst + batchcount) {
    MakeBatch(filter, static_cast<size_t>(std::min<u64>(room, batchcapacity)));
  }
  const size_t first = next - batchfirst;
  size_t stop = static_cast<size_t>(std::min<u64>(first + take, batchcount)) - 1;
  const size_t hit = NextHit(first);
  if (hit <= stop) {
    stop = hit;
    letthrough = true;
  }
  const size_t made = stop - first + 1;
  outpointer += made;
  inpointer += made;
  currentoffset += made;
  checksum = batchregisters[stop] ^ windowmask;
  return made;
}

// The first batch index from index on whose CRC the filter lets through, or batchcount.
size_t FileCheckSummer::NextHit(size_t index) const {
  while (index < batchcount) {
    const u64 word = batchhits[index / 64] >> (index % 64);
    if (word != 0) return std::min(batchcount, index + static_cast<size_t>(CountTrailingZeros(word)));
    index = (index / 64 + 1) * 64;
  }
  return batchcount;
}

// Takes the registers of the count windows after the current one. The register's chain of
// look-ups is the limit of a one-byte step, so the windows are cut into lanes rolled side by
// side; each lane starts from the register of its first window, carried over from the lane
// before.
void FileCheckSummer::MakeBatch(const CrcFilter& filter, size_t count) {
  batchfirst = static_cast<size_t>(outpointer - buffer.get()) + 1;
  batchcount = count;
  batchfilter = filter;
  u32 registers[kLanes];
  registers[0] = checksum ^ windowmask;
  if (count < kLanes * kShortestLane) {
    RollLanes<1>(0, registers, count);
    FindHits(filter);
    return;
  }
  const size_t length = count / kLanes;
  if (!haswindowshift) {
    SetImages(windowshift, blocksize);
    haswindowshift = true;
  }
  // Full batches share one lane length; the last batch before the buffer moves has its own.
  const int slot = length == batchcapacity / kLanes ? 0 : 1;
  if (lanelength[slot] != length) {
    SetImages(laneshift[slot], length);
    lanelength[slot] = length;
  }
  for (int k = 1; k < kLanes; ++k) {
    registers[k] =
        ShiftWindow(registers[k - 1], outpointer + (k - 1) * length, length, laneshift[slot]);
  }
  RollLanes<kLanes>(0, registers, length);
  // The windows that do not fill a lane go on from the last lane.
  const size_t rest = count - kLanes * length;
  if (rest != 0) RollLanes<1>(kLanes * length, &registers[kLanes - 1], rest);
  FindHits(filter);
}

// The bits of the filter's small set for count (at most 64) registers, the first in the lowest bit.
// Each bit moves in by a shift of one, from the last window down; a full word is gathered in four
// quarters side by side, so that no one chain of shifts holds the others up.
u64 FileCheckSummer::CoarseWord(const CrcFilter& filter, const u32* registers, size_t count) const {
  const u32 mask = windowmask;
  u64 word = 0;
  if (count < 64) {
    for (size_t b = count; b-- != 0;) word = (word << 1) | filter.CoarseBit(registers[b] ^ mask);
    return word;
  }
  u64 q0 = 0, q1 = 0, q2 = 0, q3 = 0;
  for (size_t b = 16; b-- != 0;) {
    q0 = (q0 << 1) | filter.CoarseBit(registers[b] ^ mask);
    q1 = (q1 << 1) | filter.CoarseBit(registers[16 + b] ^ mask);
    q2 = (q2 << 1) | filter.CoarseBit(registers[32 + b] ^ mask);
    q3 = (q3 << 1) | filter.CoarseBit(registers[48 + b] ^ mask);
  }
  return q0 | (q1 << 16) | (q2 << 32) | (q3 << 48);
}

// Marks the windows of the batch whose CRC the filter lets through: the small set of bits, which
// stays in the first-level cache, is tested at every window, the large one only where the small
// one lets the CRC through, and neither with a branch on the outcome.
void FileCheckSummer::FindHits(const CrcFilter& filter) {
  const u32 mask = windowmask;
  const u32* const registers = batchregisters.get();
  const size_t words = (batchcount + 63) / 64;
  // The large set's words for the windows the small set lets through are asked for first, so
  // that the misses of the cache overlap instead of waiting on each other.
  for (size_t w = 0; w < words; ++w) {
    const size_t first = w * 64;
    const u64 coarse = CoarseWord(filter, registers + first, std::min<size_t>(64, batchcount - first));
    for (u64 left = coarse; left != 0; left &= left - 1) {
      filter.PrefetchFine(registers[first + static_cast<size_t>(CountTrailingZeros(left))] ^ mask);
    }
    batchhits[w] = coarse;
  }
  for (size_t w = 0; w < words; ++w) {
    const size_t first = w * 64;
    u64 kept = batchhits[w];
    for (u64 left = kept; left != 0; left &= left - 1) {
      const int bit = CountTrailingZeros(left);
      kept ^= (filter.FineBit(registers[first + static_cast<size_t>(bit)] ^ mask) ^ 1) << bit;
    }
    batchhits[w] = kept;
  }
}

// Rolls Lanes lanes of length windows each from batch index first, lane k from first + k * length:
// registers holds the register of the window before each lane's first (and its last afterwards).
template <int Lanes>
void FileCheckSummer::RollLanes(size_t first, u32* registers, size_t length) {
  const u8* out = outpointer + first;
  const u8* in = inpointer + first;
  u32* lanes = batchregisters.get() + first;
  const u8* const end = out + length;
  const u32* const table = windowtable;
  // One pointer each for the bytes leaving, the bytes entering and the registers, shared by the
  // lanes, so that the lanes' registers and offsets stay in machine registers.
  const size_t offset[4] = {0, length, 2 * length, 3 * length};
  u32 r[Lanes];
  for (int k = 0; k < Lanes; ++k) r[k] = registers[k];
  for (; out != end; ++out, ++in, ++lanes) {
    auto roll = [&](int k) {
      r[k] = (r[k] >> 8) ^ Crc32Table[(r[k] ^ in[offset[k]]) & 0xFF] ^ table[out[offset[k]]];
      lanes[offset[k]] = r[k];
    };
    // Spelt out, each lane's register a variable of its own.
    roll(0);
    if constexpr (Lanes > 1) {
      static_assert(Lanes == 4, "four lanes or one");
      roll(1);
      roll(2);
      roll(3);
    }
  }
  for (int k = 0; k < Lanes; ++k) registers[k] = r[k];
}

// The register of the window length bytes on from the one whose first byte is at out, given the
// register r of that one: what the bytes leaving and entering do is carried over the rest.
u32 FileCheckSummer::ShiftWindow(u32 r, const u8* out, size_t length, const u32 shift[32]) {
  const u32 leaving = UpdateCrc32(0, length, out);
  const u32 entering = UpdateCrc32(0, length, out + static_cast<size_t>(blocksize));
  return ApplyImages(shift, r) ^ entering ^ ApplyImages(windowshift, leaving);
}

void FileCheckSummer::TakeFileDigests(MD5Hash& hashfull, MD5Hash& hash16k) const {
  MD5Hasher prefix = context16k;
  prefix.Finish(hash16k);
  if (filesize < kPrefixLength) {
    hashfull = hash16k;
    return;
  }
  MD5Hasher full = contextfull;
  full.Finish(hashfull);
}

// Reads as much of the file as fits behind the data held, and zeros the rest of the buffer, so a
// window reaching past the end of the file sees zeros and never bytes of an earlier read.
bool FileCheckSummer::Refill() {
  if (readoffset < filesize) {
    u64 space = static_cast<u64>(End() - tailpointer);
    u64 left = filesize - readoffset;
    size_t length = static_cast<size_t>(space < left ? space : left);
    if (length != 0) {
      if (!diskfile->Read(readoffset, tailpointer, length)) return false;
      readoffset += length;
      tailpointer += length;
    }
  }
  std::memset(tailpointer, 0, static_cast<size_t>(End() - tailpointer));
  return true;
}

// The buffer's file bytes from hashedoffset up to offset go into the file's digests.
void FileCheckSummer::HashFileUpTo(u64 offset) {
  if (offset <= hashedoffset) return;
  KORVANE_ASSERT(offset <= readoffset);
  const u8* data = tailpointer - static_cast<size_t>(readoffset - hashedoffset);
  HashFileBytes(data, static_cast<size_t>(offset - hashedoffset), nullptr, 0);
}

// The padding past the end of the file that the buffer does not hold is hashed as a count.
void FileCheckSummer::WindowDigest(MD5Hash& digest) {
  MD5Hasher window;
  HashFileUpTo(currentoffset);
  const size_t held = static_cast<size_t>(std::min<u64>(blocksize, End() - outpointer));
  if (hashedoffset == currentoffset) {
    HashFileBytes(outpointer, static_cast<size_t>(WindowLength()), &window, held);
  } else {
    window.Update(outpointer, held);
  }
  UpdateZeros(window, blocksize - held);
  window.Finish(digest);
}

// Every byte of the file arrives here once and in order, at hashedoffset. The prefix state takes
// the first 16384 bytes; at that offset the whole-file state takes over a copy of it and goes on.
// When window is given, it is fed windowlength bytes from data (at least length) in the same
// pass, two blocks at a time.
void FileCheckSummer::HashFileBytes(const u8* data, size_t length, MD5Hasher* window,
                                    size_t windowlength) {
  auto feed = [&](MD5Hasher& file, size_t filebytes, size_t windowbytes) {
    if (window != nullptr) {
      MD5Hasher::UpdateTwo(file, data, filebytes, *window, data, windowbytes);
    } else {
      file.Update(data, filebytes);
    }
    data += filebytes;
    length -= filebytes;
    windowlength -= windowbytes;
    hashedoffset += filebytes;
  };
  if (hashedoffset < kPrefixLength && hashedoffset + length >= kPrefixLength) {
    const size_t below = static_cast<size_t>(kPrefixLength - hashedoffset);
    feed(context16k, below, window != nullptr ? below : 0);
    contextfull = context16k;
  }
  feed(hashedoffset < kPrefixLength ? context16k : contextfull, length, windowlength);
}

// The window has passed the last byte of the file: it becomes empty.
void FileCheckSummer::PassEnd() {
  HashFileUpTo(readoffset);
  batchcount = 0;
  currentoffset = filesize;
  outpointer = buffer.get();
  tailpointer = buffer.get();
  inpointer = holdsfile ? nullptr : Half();
  std::memset(buffer.get(), 0, static_cast<size_t>(std::min<u64>(blocksize, buffersize)));
  checksum = 0;
}

// The one-byte move over a file held whole: the byte that enters lies in the file or is padding.
bool FileCheckSummer::StepHeld() {
  const u64 in = currentoffset - 1 + blocksize;
  Roll(*outpointer++, in < filesize ? buffer[static_cast<size_t>(in)] : 0);
  return true;
}

// The window has slid onto the second half of the buffer: that half moves to the front and the
// freed half is filled from the file.
bool FileCheckSummer::MoveHalves() {
  KORVANE_ASSERT(outpointer == &buffer[blocksize]);
  HashFileUpTo(currentoffset);
  batchcount = 0;
  std::memcpy(buffer.get(), Half(), static_cast<size_t>(blocksize));
  outpointer = buffer.get();
  inpointer = Half();
  tailpointer -= static_cast<size_t>(blocksize);
  return Refill();
}

// The window's bytes from outpointer, with the padding that is not held taken as zeros.
u32 FileCheckSummer::WindowCrc() const {
  const size_t held = static_cast<size_t>(std::min<u64>(blocksize, End() - outpointer));
  return ~ExtendByZeros(UpdateCrc32(0xFFFFFFFFu, held, outpointer), blocksize - held);
}
