// One source file of a new recovery set: its description and verification packets, its file on
// disk and, when its hashes are taken during processing, the running MD5 of its whole content.
#ifndef KORVANE_PAR2CREATORSOURCEFILE_H
#define KORVANE_PAR2CREATORSOURCEFILE_H

#include <memory>
#include <string>
#include <vector>

#include "commandline.h"
#include "descriptionpacket.h"
#include "diskfile.h"
#include "md5.h"
#include "verificationpacket.h"

class Par2CreatorSourceFile {
 public:
  Par2CreatorSourceFile();
  ~Par2CreatorSourceFile();
  Par2CreatorSourceFile(const Par2CreatorSourceFile&) = delete;
  Par2CreatorSourceFile& operator=(const Par2CreatorSourceFile&) = delete;

  // Builds both packets and opens the file. With hashduringprocessing only the first 16 KiB are
  // read now, and the block and whole-file hashes come from UpdateHashes and FinishHashes (the
  // whole-file hash of a file no longer than 16 KiB is taken now, from those bytes); otherwise
  // the whole file is read and hashed here. The file is left open, except where keepbytes is
  // given and the file, hashed during processing, is no longer than 16 KiB: it is then read
  // whole and closed at once, and its bytes are held for the processing pass when they fit in
  // *keepbytes, which they are taken from.
  bool OpenAndHash(CommandLine::NoiseLevel noiselevel, const CommandLine::ExtraFile& extrafile,
                   u64 blocksize, bool hashduringprocessing, const std::string& basepath,
                   u64* keepbytes = nullptr);
  // The checksums of a block while its pieces are taken.
  struct BlockHashes {
    MD5Hasher md5;
    u32 crc = 0;
  };
  // Takes the checksums of one whole block, zero-filled past the end of the file (of the bytes
  // held, when they are); called for every block in order.
  void UpdateHashes(u32 blocknumber, const void* buffer, size_t length) {
    BlockHashes block;
    UpdateHashes(blocknumber, length, 0, buffer, length, block);
  }
  // Takes the checksums of bytes start .. start + length - 1 of a block of blocksize bytes,
  // zero-filled past the end of the file (of the bytes held, when they are), into block, and
  // sets the block's once its last byte is in; called for every block in order, and for its
  // pieces in order.
  void UpdateHashes(u32 blocknumber, u64 blocksize, u64 start, const void* buffer, size_t length,
                    BlockHashes& block);
  // Also lets go of the file's bytes held for the processing pass.
  void FinishHashes();

  DescriptionPacket* GetDescriptionPacket() const { return descriptionpacket.get(); }
  VerificationPacket* GetVerificationPacket() const { return verificationpacket.get(); }
  DiskFile* GetDiskFile() const { return diskfile.get(); }
  u64 FileSize() const { return filesize; }
  u32 BlockCount() const { return blockcount; }
  // The file's bytes, held from its opening for the processing pass, or null.
  const u8* Contents() const { return contents.empty() ? nullptr : contents.data(); }

 private:
  bool HashWholeFile(CommandLine::NoiseLevel noiselevel, u64 blocksize);
  bool Hash16k();
  bool ReadAndHash16k(u64& keepbytes, u64 blocksize);
  // Finishes the hasher of the first 16 KiB into the description packet.
  void SetHash16k(MD5Hasher& hasher);
  void SetFileId();

  std::unique_ptr<DescriptionPacket> descriptionpacket;
  std::unique_ptr<VerificationPacket> verificationpacket;
  std::unique_ptr<DiskFile> diskfile;
  u64 filesize;
  std::string sourcepath;
  std::string storedfilename;
  u32 blockcount;
  std::unique_ptr<MD5Hasher> contextfull;  // null when the whole-file hash is known
  std::vector<u8> contents;  // empty unless the file's bytes are held
  // With the bytes held: the hash state after the file's first firstblockbytes bytes, the first
  // block's own.
  std::unique_ptr<MD5Hasher> firstblock;
  size_t firstblockbytes;
};

// A progress line of the creation: the label, the tenths of a percent as whole percent, point and
// tenths digit, "%" and a carriage return; flushed.
void PrintCreationProgress(const char* label, u32 tenths);

// Orders the records by file id; both must have been opened.
bool CompareSourceFileIds(const Par2CreatorSourceFile* a, const Par2CreatorSourceFile* b);

#endif
