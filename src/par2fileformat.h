// The on-disk records of PAR2 packets and their byte layout. Every field is little-endian and
// may lie at any offset, so fields are read and written byte by byte, never through a cast.
#ifndef KORVANE_PAR2FILEFORMAT_H
#define KORVANE_PAR2FILEFORMAT_H

#include <cstring>

#include "korvane.h"
#include "md5.h"

inline u32 GetU32(const u8* p) {
  return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}
inline u64 GetU64(const u8* p) { return u64(GetU32(p)) | (u64(GetU32(p + 4)) << 32); }
inline void PutU32(u8* p, u32 value) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<u8>(value >> (8 * i));
}
inline void PutU64(u8* p, u64 value) {
  PutU32(p, static_cast<u32>(value));
  PutU32(p + 4, static_cast<u32>(value >> 32));
}
inline MD5Hash GetHash(const u8* p) {
  MD5Hash hash;
  std::memcpy(hash.hash, p, sizeof(hash.hash));
  return hash;
}
inline void PutHash(u8* p, const MD5Hash& hash) { std::memcpy(p, hash.hash, sizeof(hash.hash)); }

// The eight bytes every packet starts with.
constexpr u8 kPacketMagic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};

// Packet types; compared as 16-byte values.
constexpr MD5Hash kMainPacketType = {{'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                      'M', 'a', 'i', 'n', '\0', '\0', '\0', '\0'}};
constexpr MD5Hash kCreatorPacketType = {{'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                         'C', 'r', 'e', 'a', 't', 'o', 'r', '\0'}};
constexpr MD5Hash kDescriptionPacketType = {{'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                             'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'}};
constexpr MD5Hash kVerificationPacketType = {{'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                              'I', 'F', 'S', 'C', '\0', '\0', '\0', '\0'}};
constexpr MD5Hash kRecoverySlicePacketType = {{'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                               'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'}};

// Offsets within a packet, from its first byte.
constexpr size_t kHeaderHashOffset = 16;    // packet hash: MD5 of bytes 32 to the end
constexpr size_t kHeaderSetIdOffset = 32;
constexpr size_t kHeaderTypeOffset = 48;
constexpr size_t kPacketHeaderSize = 64;
constexpr size_t kMainBlockSizeOffset = 64;
constexpr size_t kMainRecoverableCountOffset = 72;
constexpr size_t kMainFileIdsOffset = 76;
constexpr size_t kDescriptionFileIdOffset = 64;
constexpr size_t kDescriptionHashFullOffset = 80;
constexpr size_t kDescriptionHash16kOffset = 96;
constexpr size_t kDescriptionLengthOffset = 112;
constexpr size_t kDescriptionNameOffset = 120;
constexpr size_t kVerificationFileIdOffset = 64;
constexpr size_t kVerificationEntriesOffset = 80;
constexpr size_t kRecoverySliceExponentOffset = 64;
constexpr size_t kRecoverySliceDataOffset = 68;

// The most a set may hold (the source blocks: the number of GF(2^16) input bases), and the largest
// name or text area a packet read from a file may have.
constexpr u64 kMaxFileCount = 32768;
constexpr u64 kMaxBlocksPerFile = 32768;
constexpr u64 kMaxSourceBlockTotal = 32768;
constexpr u64 kMaxTextArea = 100000;

// The common header of every packet.
struct PACKET_HEADER {
  u8 magic[8];
  u64 length;  // header included
  MD5Hash hash;
  MD5Hash setid;
  MD5Hash type;

  void Read(const u8* bytes);
  void Write(u8* bytes) const;
  bool HasMagic() const { return std::memcmp(magic, kPacketMagic, sizeof(magic)) == 0; }
  // The length test of a packet read from a file, with available bytes from its start to the
  // end of the file.
  bool LengthFits(u64 available) const {
    return length >= kPacketHeaderSize && length % 4 == 0 && length <= available;
  }
};
static_assert(sizeof(PACKET_HEADER) == kPacketHeaderSize, "the header is 64 bytes on every host");

// One block's checksums in a file verification packet.
struct FILEVERIFICATIONENTRY {
  static constexpr size_t size = 20;

  MD5Hash hash;
  u32 crc;

  void Read(const u8* bytes) {
    hash = GetHash(bytes);
    crc = GetU32(bytes + 16);
  }
  void Write(u8* bytes) const {
    PutHash(bytes, hash);
    PutU32(bytes + 16, crc);
  }
};

inline void PACKET_HEADER::Read(const u8* bytes) {
  std::memcpy(magic, bytes, sizeof(magic));
  length = GetU64(bytes + 8);
  hash = GetHash(bytes + kHeaderHashOffset);
  setid = GetHash(bytes + kHeaderSetIdOffset);
  type = GetHash(bytes + kHeaderTypeOffset);
}

inline void PACKET_HEADER::Write(u8* bytes) const {
  std::memcpy(bytes, magic, sizeof(magic));
  PutU64(bytes + 8, length);
  PutHash(bytes + kHeaderHashOffset, hash);
  PutHash(bytes + kHeaderSetIdOffset, setid);
  PutHash(bytes + kHeaderTypeOffset, type);
}

#endif
