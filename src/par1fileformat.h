// The PAR1 volume layout: a 96-byte header, then a list of file entries and, in recovery
// volumes, one recovery block as long as the largest file. Integers are little-endian; the
// records are decoded field by field, so nothing depends on the host's alignment or byte order.
#ifndef KORVANE_PAR1FILEFORMAT_H
#define KORVANE_PAR1FILEFORMAT_H

#include <cstring>

#include "md5.h"

const size_t PAR1_HEADER_SIZE = 96;
const size_t PAR1_ENTRY_FIXED_SIZE = 56;   // an entry without its name
const u64 PAR1_HASHED_FROM = 32;           // the header hash covers the file from here to its end
const u32 PAR1_FILE_VERSION = 0x00010000;
const u32 PAR1_SKIPHASH16K_CREATOR = 0x03000101;  // creator whose first-16 KiB hashes are not used
const u64 PAR1_MAX_VOLUME_NUMBER = 255;
const u64 PAR1_MAX_FILELIST_SIZE = 200000;
const u64 PAR1_STATUS_PROTECTED = 1;       // the recovery data covers the file
const u32 PAR1_HASH16K_LENGTH = 16384;

inline u32 Par1ReadU32(const u8* bytes) {
  return u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
}

inline u64 Par1ReadU64(const u8* bytes) {
  return u64(Par1ReadU32(bytes)) | u64(Par1ReadU32(bytes + 4)) << 32;
}

inline MD5Hash Par1ReadHash(const u8* bytes) {
  MD5Hash hash;
  std::memcpy(hash.hash, bytes, sizeof(hash.hash));
  return hash;
}

struct PAR1FILEHEADER {
  u8 magic[8];
  u32 fileversion;
  u32 programversion;
  MD5Hash controlhash;  // MD5 of the file from offset 32 to its end
  MD5Hash sethash;
  u64 volumenumber;     // 0 for the index volume
  u64 numberoffiles;
  u64 filelistoffset;
  u64 filelistsize;
  u64 dataoffset;
  u64 datasize;

  // Decodes PAR1_HEADER_SIZE bytes.
  void Decode(const u8* bytes) {
    std::memcpy(magic, bytes, sizeof(magic));
    fileversion = Par1ReadU32(bytes + 8);
    programversion = Par1ReadU32(bytes + 12);
    controlhash = Par1ReadHash(bytes + 16);
    sethash = Par1ReadHash(bytes + 32);
    volumenumber = Par1ReadU64(bytes + 48);
    numberoffiles = Par1ReadU64(bytes + 56);
    filelistoffset = Par1ReadU64(bytes + 64);
    filelistsize = Par1ReadU64(bytes + 72);
    dataoffset = Par1ReadU64(bytes + 80);
    datasize = Par1ReadU64(bytes + 88);
  }

  bool HasMagic() const { return std::memcmp(magic, "PAR\0\0\0\0\0", sizeof(magic)) == 0; }
};

// The fixed part of a file-list entry; the name follows as UTF-16LE code units.
struct PAR1FILEENTRY {
  u64 entrysize;  // the fixed part and the name
  u64 status;
  u64 filesize;
  MD5Hash hashfull;
  MD5Hash hash16k;

  // Decodes PAR1_ENTRY_FIXED_SIZE bytes.
  void Decode(const u8* bytes) {
    entrysize = Par1ReadU64(bytes);
    status = Par1ReadU64(bytes + 8);
    filesize = Par1ReadU64(bytes + 16);
    hashfull = Par1ReadHash(bytes + 24);
    hash16k = Par1ReadHash(bytes + 40);
  }
};

#endif
