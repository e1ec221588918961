/*
 * Builds a main packet from a block size and file ids, or loads one from a file, then answers
 * queries about it. The ids and set id are read from the packet bytes on demand, while the block
 * size and counts are kept as fields. Build or a successful Load must come before the getters,
 * which assert that packetdata is set.
 */
#include "mainpacket.h"

namespace {
const size_t kMinLength = kMainFileIdsOffset;
const size_t kMaxLength = kMainFileIdsOffset + 16 * kMaxFileCount;
}  // namespace

void MainPacket::Build(u64 size, const std::vector<MD5Hash>& fileids) {
  totalfilecount = recoverablefilecount = static_cast<u32>(fileids.size());
  blocksize = size;
  AllocatePacket(kMainFileIdsOffset + 16 * fileids.size(), 0);
  StartHeader(kMainPacketType);
  PutU64(packetdata + kMainBlockSizeOffset, blocksize);
  PutU32(packetdata + kMainRecoverableCountOffset, recoverablefilecount);
  for (size_t i = 0; i < fileids.size(); i++) PutHash(packetdata + kMainFileIdsOffset + 16 * i, fileids[i]);

  MD5Hasher hasher;
  // The hash runs from the block size to the last id, so all of these must be written first.
  hasher.Update(packetdata + kMainBlockSizeOffset, packetlength - kMainBlockSizeOffset);
  MD5Hash setid;
  hasher.Finish(setid);
  FinishPacket(setid);
}

bool MainPacket::Load(DiskFile& file, u64 offset, const PACKET_HEADER& header) {
  // Checked before the body is loaded: 40 bytes of ids would be two and a half entries and is
  // refused.
  if (header.length < kMinLength || header.length > kMaxLength ||
      (header.length - kMainFileIdsOffset) % 16 != 0) {
    return false;
  }
  totalfilecount = static_cast<u32>((header.length - kMainFileIdsOffset) / 16);
  if (!LoadPacket(file, offset, header, 0)) return false;
  recoverablefilecount = GetU32(packetdata + kMainRecoverableCountOffset);
  blocksize = GetU64(packetdata + kMainBlockSizeOffset);
  // A packet listing no files can pass, but a block size of 0 or 6 cannot.
  return recoverablefilecount <= totalfilecount && blocksize != 0 && blocksize % 4 == 0;
}

u64 MainPacket::BlockSize() const {
  KORVANE_ASSERT(packetdata != 0);
  return blocksize;
}

u32 MainPacket::TotalFileCount() const {
  KORVANE_ASSERT(packetdata != 0);
  return totalfilecount;
}

u32 MainPacket::RecoverableFileCount() const {
  KORVANE_ASSERT(packetdata != 0);
  return recoverablefilecount;
}

MD5Hash MainPacket::FileId(u32 filenumber) const {
  KORVANE_ASSERT(packetdata != 0);
  KORVANE_ASSERT(filenumber<totalfilecount);
  return GetHash(packetdata + kMainFileIdsOffset + 16 * size_t(filenumber));
}

MD5Hash MainPacket::SetId() const {
  KORVANE_ASSERT(packetdata != 0);
  return GetHash(packetdata + kHeaderSetIdOffset);
}
