#include "par2creatorsourcefile.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "crc.h"

namespace {

// The bytes of a file that go into its first-16 KiB hash.
const u64 kHash16kSize = 16384;
// The most a hashing read takes at once.
const u64 kReadBufferSize = 1048576;

}  // namespace

void PrintCreationProgress(const char* label, u32 tenths) {
  std::cout << label << tenths / 10 << '.' << tenths % 10 << "%\r" << std::flush;
}

Par2CreatorSourceFile::Par2CreatorSourceFile() : filesize(0), blockcount(0), firstblockbytes(0) {}

Par2CreatorSourceFile::~Par2CreatorSourceFile() = default;

bool Par2CreatorSourceFile::OpenAndHash(CommandLine::NoiseLevel noiselevel,
                                        const CommandLine::ExtraFile& extrafile, u64 blocksize,
                                        bool hashduringprocessing, const std::string& basepath,
                                        u64* keepbytes) {
  sourcepath = extrafile.FileName();
  filesize = extrafile.FileSize();
  blockcount = static_cast<u32>((filesize + blocksize - 1) / blocksize);
  storedfilename = StripBasePath(sourcepath, basepath);

  descriptionpacket.reset(new DescriptionPacket);
  descriptionpacket->Build(storedfilename, filesize);
  verificationpacket.reset(new VerificationPacket);
  verificationpacket->Build(blockcount);

  diskfile.reset(new DiskFile);
  if (hashduringprocessing && filesize <= kHash16kSize && keepbytes != nullptr) {
    if (!ReadAndHash16k(*keepbytes, blocksize)) return false;
  } else {
    if (!diskfile->Open(sourcepath, filesize)) return false;
    bool hashed = hashduringprocessing ? Hash16k() : HashWholeFile(noiselevel, blocksize);
    if (!hashed) {
      diskfile->Close();
      return false;
    }
  }
  SetFileId();
  if (hashduringprocessing) {
    // The first 16 KiB of a file no longer than that are the whole file: its hash is known.
    if (filesize <= kHash16kSize)
      descriptionpacket->SetHashFull(descriptionpacket->Hash16k());
    else
      contextfull.reset(new MD5Hasher);
  }
  return true;
}

bool Par2CreatorSourceFile::Hash16k() {
  std::vector<u8> buffer(static_cast<size_t>(std::min(filesize, kHash16kSize)));
  if (!diskfile->Read(0, buffer.data(), buffer.size())) return false;
  MD5Hasher hasher;
  hasher.Update(buffer.data(), buffer.size());
  SetHash16k(hasher);
  return true;
}

// The whole file, no longer than 16 KiB, in one read; its bytes kept when they fit. The first
// block of a file whose bytes are kept begins with the bytes the hash of the first 16 KiB
// begins with: the state after them starts that block's hash.
bool Par2CreatorSourceFile::ReadAndHash16k(u64& keepbytes, u64 blocksize) {
  std::vector<u8> buffer(static_cast<size_t>(filesize));
  if (!diskfile->ReadOnce(sourcepath, filesize, buffer.data())) return false;
  MD5Hasher hasher;
  if (filesize <= keepbytes) {
    keepbytes -= filesize;
    firstblockbytes = static_cast<size_t>(std::min(filesize, blocksize));
    hasher.Update(buffer.data(), firstblockbytes);
    firstblock.reset(new MD5Hasher(hasher));
    hasher.Update(buffer.data() + firstblockbytes, buffer.size() - firstblockbytes);
    contents = std::move(buffer);
  } else {
    hasher.Update(buffer.data(), buffer.size());
  }
  SetHash16k(hasher);
  return true;
}

void Par2CreatorSourceFile::SetHash16k(MD5Hasher& hasher) {
  MD5Hash hash16k;
  hasher.Finish(hash16k);
  descriptionpacket->SetHash16k(hash16k);
}

// One pass over the file gives the whole-file MD5, the first-16 KiB MD5 (from a copy of the
// running state) and every block's MD5 and CRC-32.
bool Par2CreatorSourceFile::HashWholeFile(CommandLine::NoiseLevel noiselevel, u64 blocksize) {
  std::vector<u8> buffer(static_cast<size_t>(std::min({filesize, blocksize, kReadBufferSize})));
  MD5Hasher contextwhole;
  MD5Hasher contextblock;
  u32 blockcrc = 0;
  u64 blockleft = blocksize;
  u32 blocknumber = 0;
  bool have16k = false;
  MD5Hash hash16k;

  u64 offset = 0;
  while (offset < filesize) {
    size_t n = static_cast<size_t>(std::min<u64>(filesize - offset, buffer.size()));
    if (!diskfile->Read(offset, buffer.data(), n)) return false;

    // The file's and the block's MD5 advance together over each piece; a piece ends at a block
    // end and at the end of the first 16 KiB, where a copy of the file's state is finished.
    for (size_t used = 0; used < n;) {
      size_t piece = static_cast<size_t>(std::min<u64>(n - used, blockleft));
      const u64 at = offset + used;
      if (at < kHash16kSize) piece = static_cast<size_t>(std::min<u64>(piece, kHash16kSize - at));
      const u8* data = buffer.data() + used;
      blockcrc = ~UpdateCrc32(~blockcrc, piece, data);
      MD5Hasher::UpdateTwo(contextwhole, data, piece, contextblock, data, piece);
      used += piece;
      blockleft -= piece;
      if (at + piece == kHash16kSize) {
        MD5Hasher copy = contextwhole;
        copy.Finish(hash16k);
        have16k = true;
      }
      if (blockleft == 0) {
        MD5Hash blockhash;
        contextblock.Finish(blockhash);
        verificationpacket->SetBlockHashAndCRC(blocknumber, blockhash, blockcrc);
        if (++blocknumber < blockcount) {
          blockcrc = 0;
          contextblock.Reset();
          blockleft = blocksize;
        }
      }
    }

    if (noiselevel >= CommandLine::nlNormal) {
      u32 oldfraction = static_cast<u32>(offset * 1000 / filesize);
      u32 newfraction = static_cast<u32>((offset + n) * 1000 / filesize);
      if (oldfraction != newfraction) PrintCreationProgress("", newfraction);
    }
    offset += n;
  }

  if (blockleft != 0) {
    // The short last block is hashed as if padded with zeros to the block size.
    for (u64 zeros = blockleft; zeros > 0;) {
      u32 piece = static_cast<u32>(std::min<u64>(zeros, 0x80000000u));
      u32 crc = ~blockcrc;
      for (u32 i = 0; i < piece; i++) crc = Crc32Table[crc & 0xFF] ^ (crc >> 8);
      blockcrc = ~crc;
      contextblock.UpdateZeros(piece);
      zeros -= piece;
    }
    MD5Hash blockhash;
    contextblock.Finish(blockhash);
    verificationpacket->SetBlockHashAndCRC(blocknumber, blockhash, blockcrc);
  }

  MD5Hash hashfull;
  contextwhole.Finish(hashfull);
  descriptionpacket->SetHashFull(hashfull);
  descriptionpacket->SetHash16k(have16k ? hash16k : hashfull);
  return true;
}

void Par2CreatorSourceFile::SetFileId() {
  descriptionpacket->DeriveFileId();
  verificationpacket->FileId(descriptionpacket->FileId());
}

void Par2CreatorSourceFile::UpdateHashes(u32 blocknumber, u64 blocksize, u64 start,
                                         const void* buffer, size_t length, BlockHashes& block) {
  // The held bytes at the first block's start were hashed at the opening: its hash starts from
  // the state after them.
  const bool held = blocknumber == 0 && firstblock;
  if (start == 0) {
    if (held)
      block.md5 = *firstblock;
    else
      block.md5.Reset();
    block.crc = 0;
  }
  // The block's digest covers its zero padding, the file's only the file's bytes.
  const u64 at = u64(blocknumber) * blocksize + start;
  const size_t filebytes =
      static_cast<size_t>(at < filesize ? std::min<u64>(length, filesize - at) : 0);
  const size_t hashed =
      held && start < firstblockbytes ? std::min<size_t>(length, firstblockbytes - start) : 0;
  if (contextfull)
    MD5Hasher::UpdateTwo(block.md5, buffer, length, *contextfull, buffer, filebytes);
  else
    block.md5.Update(static_cast<const u8*>(buffer) + hashed, length - hashed);
  block.crc = ~UpdateCrc32(~block.crc, length, buffer);
  if (start + length < blocksize) return;
  MD5Hash blockhash;
  block.md5.Finish(blockhash);
  verificationpacket->SetBlockHashAndCRC(blocknumber, blockhash, block.crc);
}

void Par2CreatorSourceFile::FinishHashes() {
  contents = std::vector<u8>();
  firstblock.reset();
  if (!contextfull) return;
  MD5Hash hashfull;
  contextfull->Finish(hashfull);
  descriptionpacket->SetHashFull(hashfull);
}

bool CompareSourceFileIds(const Par2CreatorSourceFile* a, const Par2CreatorSourceFile* b) {
  return a->GetDescriptionPacket()->FileId() < b->GetDescriptionPacket()->FileId();
}
