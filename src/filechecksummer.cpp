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
