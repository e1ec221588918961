// A window of one block slid over a file, with the CRC-32 of the bytes under it kept up to date
// byte by byte, and the MD5 of the whole file and of its first 16384 bytes taken on the way.
#ifndef KORVANE_FILECHECKSUMMER_H
#define KORVANE_FILECHECKSUMMER_H

#include <memory>

#include "crc.h"
#include "crcfilter.h"
#include "diskfile.h"
#include "korvane.h"
#include "md5.h"
#include "windowbatch.h"

// Fills windowtable with what each byte value contributes to the CRC register as it leaves a
// window of blocksize bytes, and returns the window mask: the CRC-32 of blocksize zero bytes.
u32 ComputeWindowTable(u64 blocksize, u32 windowtable[256]);

class FileCheckSummer {
 public:
  // Whether the two-block buffer of this block size can be addressed at all. When it cannot,
  // prints "Could not allocate buffer memory." so a set with such a block size can be refused
  // before any file is touched.
  static bool CanBuffer(u64 blocksize);

  // diskfile must stay open for the checksummer's life; windowtable and windowmask must have been
  // made by ComputeWindowTable for this blocksize. Allocates the buffer; see BufferAllocated.
  // The buffer holds a window and the span of windows after it that slide over it before it
  // moves: a block, or 256 KiB for a smaller block over a file longer than that and a block. A
  // buffer of two blocks that is more than 1 MiB and more than the file can fill holds the file
  // alone instead, and the zeros that pad a window past its end are not stored.
  FileCheckSummer(DiskFile* diskfile, u64 blocksize, const u32 windowtable[256], u32 windowmask);
  FileCheckSummer(const FileCheckSummer&) = delete;
  FileCheckSummer& operator=(const FileCheckSummer&) = delete;

  // False when the buffer could not be had ("Could not allocate buffer memory." was printed);
  // such a checksummer must only be destroyed.
  bool BufferAllocated() const { return buffer != nullptr; }

  // Reads the first window and takes its checksum; false when the read fails.
  bool LoadFirstWindow();
  // Step and Jump return false when a read fails, or when the window has already passed the end
  // of the file. The move that reaches the end leaves an empty, zeroed window with checksum 0.
  bool Step();
  // Moves on by distance bytes, but never more than one block.
  bool Jump(u64 distance);
  // Steps once, then on while the filter rules out the checksum of the window reached, limit
  // steps at most (limit is at least 1); steps tells how many were made. The same as that many
  // calls of Step, and false in the same cases.
  bool StepWhileRuledOut(const CrcFilter& filter, u64 limit, u64& steps);

  u64 CurrentOffset() const { return currentoffset; }
  // The CRC-32 of the window's blocksize bytes.
  u32 Checksum() const { return checksum; }
  // The window's first byte. WindowLength bytes are readable; the window's other bytes are zeros,
  // readable too unless the checksummer holds the file alone.
  const u8* OutPointer() const { return outpointer; }
  // The bytes of file data in the window.
  u64 WindowLength() const {
    return filesize - currentoffset < blocksize ? filesize - currentoffset : blocksize;
  }
  bool IsShortWindow() const { return WindowLength() < blocksize; }

  // The MD5 of the window's blocksize bytes. Where the file's digests have reached the window,
  // they are advanced over its file bytes in the same pass.
  void WindowDigest(MD5Hash& digest);

  // The digests of the whole file and of its first 16384 bytes, once the window has passed the
  // end of the file; not after StopFileDigests.
  void TakeFileDigests(MD5Hash& hashfull, MD5Hash& hash16k) const;
  // The file's digests are not wanted: the bytes from here on go into no digest but a window's.
  void StopFileDigests() { hashesfile = false; }
  bool HashesFile() const { return hashesfile; }

 private:
  bool Refill();
  bool StepHeld();
  void Roll(u8 out, u8 in) {
    u32 t = checksum ^ windowmask;
    checksum = windowmask ^ (t >> 8) ^ windowtable[out] ^ Crc32Table[(t ^ in) & 0xFF];
  }
  void HashFileUpTo(u64 offset);
  void HashFileBytes(const u8* data, size_t length, MD5Hasher* window, size_t windowlength);
  void PassEnd();
  bool MoveWindow();
  u32 WindowCrc() const;
  // Where a window that starts there must move the buffer.
  u8* SpanEnd() const { return buffer.get() + span; }
  // Where the bytes entering a window at the buffer's start begin: a block on.
  u8* FirstEntering() const { return buffer.get() + static_cast<size_t>(blocksize); }
  u8* End() const { return buffer.get() + buffersize; }
  u64 StepsInBatch(const CrcFilter& filter, u64 room, u64 take, bool& letthrough);

  DiskFile* diskfile;
  u64 blocksize;
  const u32* windowtable;
  u32 windowmask;
  u64 filesize;
  u64 currentoffset;
  // The whole file is held in buffer, which is then filesize bytes long; span is not used.
  bool holdsfile;
  size_t span;
  size_t buffersize;
  std::unique_ptr<u8[]> buffer;
  u8* outpointer;
  u8* inpointer;
  u8* tailpointer;
  u64 readoffset;
  u32 checksum;
  // The file's digests cover its bytes before hashedoffset; the bytes from there on are in the
  // buffer and are hashed before the buffer lets them go.
  u64 hashedoffset;
  bool hashesfile = true;
  MD5Hasher contextfull;
  MD5Hasher context16k;
  // The windows after the current one, taken ahead; the batch holds while the buffer does not
  // move. Its indices are buffer offsets.
  WindowBatch batch;
};

// The one-byte move sits here so that the scan's loop can inline it.
inline bool FileCheckSummer::Step() {
  if (currentoffset >= filesize) return false;
  if (++currentoffset >= filesize) {
    PassEnd();
    return true;
  }
  if (holdsfile) return StepHeld();
  u8 out = *outpointer++;
  u8 in = *inpointer++;
  Roll(out, in);
  if (outpointer < SpanEnd()) return true;
  return MoveWindow();
}

#endif
