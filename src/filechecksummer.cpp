#include "filechecksummer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>

namespace {

const u64 kPrefixLength = 16384;
// Two blocks up to this size are buffered even when the file is shorter.
const u64 kSmallBuffer = 1048576;
// Over a file longer than this and a block, windows of a smaller block slide this far before the
// buffer moves: the scan's batches of windows are then long, and the moves and reads few.
const u64 kLongSpan = 262144;

void ReportAllocationFailure() { std::cerr << "Could not allocate buffer memory." << std::endl; }

// The CRC register carried on over count zero bytes.
u32 ExtendByZeros(u32 r, u64 count) {
  if (count == 0) return r;
  u32 image[32];
  ZeroByteImages(count, image);
  return ApplyImages(image, r);
}

}  // namespace

u32 ComputeWindowTable(u64 blocksize, u32 windowtable[256]) {
  u32 window[32];
  ZeroByteImages(blocksize, window);
  for (int i = 0; i < 256; ++i) windowtable[i] = ApplyImages(window, Crc32Table[i]);
  return ~ApplyImages(window, 0xFFFFFFFFu);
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
      span(0),
      buffersize(0),
      outpointer(nullptr),
      inpointer(nullptr),
      tailpointer(nullptr),
      readoffset(0),
      checksum(0),
      hashedoffset(0),
      batch(blocksize, windowtable, windowmask) {
  if (!CanBuffer(blocksize)) return;
  // A block size read from a set may claim far more than the file holds.
  holdsfile = 2 * blocksize > kSmallBuffer && 2 * blocksize > filesize;
  const bool longspan = blocksize < kLongSpan && filesize >= kLongSpan + blocksize;
  span = static_cast<size_t>(longspan ? kLongSpan : blocksize);
  buffersize = static_cast<size_t>(holdsfile ? filesize : span + blocksize);
  buffer.reset(new (std::nothrow) u8[buffersize]);
  if (!buffer) {
    ReportAllocationFailure();
    return;
  }
  outpointer = buffer.get();
  tailpointer = buffer.get();
  inpointer = holdsfile ? nullptr : FirstEntering();
  if (holdsfile) return;
  if (!batch.Allocate(std::min(batch.PreferredCapacity(), span))) {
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
  batch.Clear();
  outpointer += static_cast<size_t>(d);
  KORVANE_ASSERT(outpointer <= tailpointer);
  // A window that starts within the span lies wholly in the buffer.
  if (holdsfile || outpointer < SpanEnd()) {
    if (!holdsfile) inpointer += static_cast<size_t>(d);
    checksum = WindowCrc();
    return true;
  }
  size_t kept = static_cast<size_t>(tailpointer - outpointer);
  std::memmove(buffer.get(), outpointer, kept);
  tailpointer = buffer.get() + kept;
  outpointer = buffer.get();
  inpointer = FirstEntering();
  if (!Refill()) return false;
  checksum = WindowCrc();
  return true;
}

bool FileCheckSummer::StepWhileRuledOut(const CrcFilter& filter, u64 limit, u64& steps) {
  steps = 0;
  if (currentoffset >= filesize) return false;
  while (steps < limit) {
    // The steps that neither pass the end of the file nor slide the window off the span are taken
    // from a batch; those two go through Step.
    // A file held whole takes every step through Step.
    u64 room = 0;
    if (!holdsfile) {
      room = static_cast<u64>(SpanEnd() - outpointer) - 1;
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
  if (!batch.Holds(filter, next)) {
    batch.Make(filter, outpointer, checksum, next,
               static_cast<size_t>(std::min<u64>(room, batch.Capacity())));
  }
  const size_t first = next - batch.First();
  size_t stop = static_cast<size_t>(std::min<u64>(first + take, batch.Count())) - 1;
  const size_t hit = batch.NextHit(first);
  if (hit <= stop) {
    stop = hit;
    letthrough = true;
  }
  const size_t made = stop - first + 1;
  outpointer += made;
  inpointer += made;
  currentoffset += made;
  checksum = batch.Checksum(stop);
  return made;
}

void FileCheckSummer::TakeFileDigests(MD5Hash& hashfull, MD5Hash& hash16k) const {
  KORVANE_ASSERT(hashesfile);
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
  if (!hashesfile || offset <= hashedoffset) return;
  KORVANE_ASSERT(offset <= readoffset);
  const u8* data = tailpointer - static_cast<size_t>(readoffset - hashedoffset);
  HashFileBytes(data, static_cast<size_t>(offset - hashedoffset), nullptr, 0);
}

// The padding past the end of the file that the buffer does not hold is hashed as a count.
void FileCheckSummer::WindowDigest(MD5Hash& digest) {
  MD5Hasher window;
  HashFileUpTo(currentoffset);
  const size_t held = static_cast<size_t>(std::min<u64>(blocksize, End() - outpointer));
  if (hashesfile && hashedoffset == currentoffset) {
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
  batch.Clear();
  currentoffset = filesize;
  outpointer = buffer.get();
  tailpointer = buffer.get();
  inpointer = holdsfile ? nullptr : FirstEntering();
  std::memset(buffer.get(), 0, static_cast<size_t>(std::min<u64>(blocksize, buffersize)));
  checksum = 0;
}

// The one-byte move over a file held whole: the byte that enters lies in the file or is padding.
bool FileCheckSummer::StepHeld() {
  const u64 in = currentoffset - 1 + blocksize;
  Roll(*outpointer++, in < filesize ? buffer[static_cast<size_t>(in)] : 0);
  return true;
}

// The window has slid off the span: its block moves to the front and the span freed behind it is
// filled from the file.
bool FileCheckSummer::MoveWindow() {
  KORVANE_ASSERT(outpointer == SpanEnd());
  HashFileUpTo(currentoffset);
  batch.Clear();
  std::memcpy(buffer.get(), SpanEnd(), static_cast<size_t>(blocksize));
  outpointer = buffer.get();
  inpointer = FirstEntering();
  tailpointer -= span;
  return Refill();
}

// The window's bytes from outpointer, with the padding that is not held taken as zeros.
u32 FileCheckSummer::WindowCrc() const {
  const size_t held = static_cast<size_t>(std::min<u64>(blocksize, End() - outpointer));
  return ~ExtendByZeros(UpdateCrc32(0xFFFFFFFFu, held, outpointer), blocksize - held);
}
