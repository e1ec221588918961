/*
 * Fills a packet in memory entry by entry, or reads one from disk and derives its block count from
 * the header's length. Build or Load has to come first: the other methods work on packetdata and
 * assert that it is there.
 */
#include "verificationpacket.h"

namespace {
// One byte more than the fixed part; with the whole-entry test in Load, this makes a packet hold
// at least one entry.
const u64 kMinLength = kVerificationEntriesOffset + 1;
const u64 kMaxLength = kVerificationEntriesOffset + FILEVERIFICATIONENTRY::size * kMaxBlocksPerFile;
}  // namespace

void VerificationPacket::Build(u32 count) {
  blockcount = count;
  AllocatePacket(kVerificationEntriesOffset + FILEVERIFICATIONENTRY::size * size_t(count), 0);
  StartHeader(kVerificationPacketType);
}

bool VerificationPacket::Load(DiskFile& file, u64 offset, const PACKET_HEADER& header) {
  // The minimum is tested before the subtraction, which would wrap for a shorter length. The
  // maximum bounds the count before it is narrowed to 32 bits.
  if (header.length < kMinLength || header.length > kMaxLength ||
      (header.length - kVerificationEntriesOffset) % FILEVERIFICATIONENTRY::size != 0) {
    return false;
  }
  blockcount = static_cast<u32>((header.length - kVerificationEntriesOffset) / FILEVERIFICATIONENTRY::size);
  return LoadPacket(file, offset, header, 0);
}

void VerificationPacket::FileId(const MD5Hash& fileid) {
  KORVANE_ASSERT(packetdata != 0);
  PutHash(packetdata + kVerificationFileIdOffset, fileid);
}

void VerificationPacket::SetBlockHashAndCRC(u32 blocknumber, const MD5Hash& hash, u32 crc) {
  KORVANE_ASSERT(packetdata != 0);
  KORVANE_ASSERT(blocknumber < blockcount);
  FILEVERIFICATIONENTRY entry = {hash, crc};
  entry.Write(EntryAt(blocknumber));
}

u32 VerificationPacket::BlockCount() const {
  KORVANE_ASSERT(packetdata != 0);
  return blockcount;
}

MD5Hash VerificationPacket::FileId() const {
  KORVANE_ASSERT(packetdata != 0);
  return GetHash(packetdata + kVerificationFileIdOffset);
}

FILEVERIFICATIONENTRY VerificationPacket::VerificationEntry(u32 blocknumber) const {
  KORVANE_ASSERT(packetdata != 0);
  FILEVERIFICATIONENTRY entry;
  entry.Read(EntryAt(blocknumber));
  return entry;
}
