#include "filechecksummer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>

namespace {

const u64 kPrefixLength = 16384;
// Two blocks up to this size are buffered even when the file is shorter.
const u64 kSmallBuffer = 1048576;

void ReportAllocationFailure() { std::cerr << "Could not allocate buffer memory." << std::endl; }

// The CRC step for a zero byte is linear over GF(2) in the register, so carrying the register over
// n zero bytes is one linear map. It is kept as the images of the 32 single-bit registers and
// raised to the power n by squaring, which gives the same table as n single steps per entry.
struct RegisterMap {
  u32 image[32];
};

u32 Apply(const RegisterMap& map, u32 r) {
  u32 result = 0;
  for (int bit = 0; r != 0; ++bit, r >>= 1) {
    if (r & 1) result ^= map.image[bit];
  }
  return result;
}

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

// The CRC step for a zero byte.
u32 ZeroStep(u32 r) { return Crc32Table[r & 0xFF] ^ (r >> 8); }

// The four bytes at p as the register takes them, the first in the low bits.
u32 Load32(const u8* p) {
  return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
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
      hashedoffset(0) {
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
  for (int i = 0; i < 256; ++i) {
    u32 entering = Crc32Table[i];
    u32 leaving = windowtable[i];
    for (int k = 0; k < 3; ++k) {
      crcslices[k][i] = entering = ZeroStep(entering);
      latewindowtable[k][i] = leaving = ZeroStep(leaving);
    }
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
    // first half run in registers; those two go through Step.
    // A file held whole takes every step through Step.
    u64 room = 0;
    if (!holdsfile) {
      room = static_cast<u64>(Half() - outpointer) - 1;
      if (filesize - currentoffset <= room) room = filesize - currentoffset - 1;
      if (limit - steps <= room) room = limit - steps;
    }
    if (room == 0) {
      if (!Step()) return false;
      steps++;
      if (currentoffset >= filesize || !filter.RulesOut(checksum)) return true;
      continue;
    }
    bool letthrough = false;
    steps += StepsInRegisters(filter, room, letthrough);
    if (letthrough) return true;
  }
  return true;
}

// Takes up to room steps, stopping after the first whose checksum the filter lets through, and
// returns how many it took. The register's own chain of look-ups is the limit of a one-byte step,
// so each of the next four windows is taken from the register at once, with the slices of the
// tables carried one to three steps further.
u64 FileCheckSummer::StepsInRegisters(const CrcFilter& filter, u64 room, bool& letthrough) {
  const u8* out = outpointer;
  const u8* in = inpointer;
  const u8* const end = out + static_cast<size_t>(room);
  const u8* const groupsend = out + static_cast<size_t>(room & ~u64(3));
  const u32* const table = windowtable;
  const u32 mask = windowmask;
  // The register less the mask takes each step without the mask's two XORs.
  u32 r = checksum ^ mask;
  while (out != groupsend) {
    const u32 s = r ^ Load32(in);
    const u32 t0 = Crc32Table[s & 0xFF], t1 = Crc32Table[(s >> 8) & 0xFF];
    const u32 t2 = Crc32Table[(s >> 16) & 0xFF];
    const u32 l0 = table[out[0]], l1 = table[out[1]], l2 = table[out[2]];
    const u32 w0 = (r >> 8) ^ t0 ^ l0;
    const u32 w1 = (r >> 16) ^ crcslices[0][s & 0xFF] ^ t1 ^ latewindowtable[0][out[0]] ^ l1;
    const u32 w2 = (r >> 24) ^ crcslices[1][s & 0xFF] ^ crcslices[0][(s >> 8) & 0xFF] ^ t2 ^
                   latewindowtable[1][out[0]] ^ latewindowtable[0][out[1]] ^ l2;
    const u32 w3 = crcslices[2][s & 0xFF] ^ crcslices[1][(s >> 8) & 0xFF] ^
                   crcslices[0][(s >> 16) & 0xFF] ^ Crc32Table[s >> 24] ^
                   latewindowtable[2][out[0]] ^ latewindowtable[1][out[1]] ^
                   latewindowtable[0][out[2]] ^ table[out[3]];
    if ((filter.CoarseBit(w0 ^ mask) | filter.CoarseBit(w1 ^ mask) |
         filter.CoarseBit(w2 ^ mask) | filter.CoarseBit(w3 ^ mask)) != 0) {
      // The first of the four that gets through, if any.
      const u32 window[4] = {w0, w1, w2, w3};
      int k = 0;
      while (k < 4 && filter.RulesOut(window[k] ^ mask)) k++;
      if (k < 4) {
        r = window[k];
        out += k + 1;
        in += k + 1;
        letthrough = true;
        break;
      }
    }
    r = w3;
    out += 4;
    in += 4;
  }
  while (!letthrough && out != end) {
    r = (r >> 8) ^ Crc32Table[(r ^ *in++) & 0xFF] ^ table[*out++];
    letthrough = !filter.RulesOut(r ^ mask);
  }
  const u64 made = static_cast<u64>(out - outpointer);
  checksum = r ^ mask;
  outpointer += made;
  inpointer += made;
  currentoffset += made;
  return made;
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
