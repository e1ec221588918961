// The file verification packet: the MD5 and CRC-32 of every block of one file.
#ifndef KORVANE_VERIFICATIONPACKET_H
#define KORVANE_VERIFICATIONPACKET_H

#include "criticalpacket.h"

class VerificationPacket : public CriticalPacket {
 public:
  // The file id, the entries, the set id and the packet hash stay zero until set.
  void Build(u32 blockcount);
  // Reads the packet whose header was read at offset; false when it breaks a limit or a read
  // fails.
  bool Load(DiskFile& file, u64 offset, const PACKET_HEADER& header);

  void FileId(const MD5Hash& fileid);
  void SetBlockHashAndCRC(u32 blocknumber, const MD5Hash& hash, u32 crc);

  u32 BlockCount() const;
  MD5Hash FileId() const;
  // The entry of a block; callers keep blocknumber below BlockCount().
  FILEVERIFICATIONENTRY VerificationEntry(u32 blocknumber) const;

 private:
  u8* EntryAt(u32 blocknumber) const {
    return packetdata + kVerificationEntriesOffset + FILEVERIFICATIONENTRY::size * size_t(blocknumber);
  }

  u32 blockcount = 0;
};

#endif
