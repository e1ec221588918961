/*
 * Fills in the fixed start of a recovery packet and points datablock at the recovery data behind
 * it. A new packet goes through Build first and WriteHeader last, with its data added to hasher in
 * between. For an existing packet Load alone sets the same fields, without checking the hash.
 */
#include "recoveryslicepacket.h"

void RecoverySlicePacket::Build(DiskFile& file, u64 packetoffset, u64 blocksize,
                                const MD5Hash& setid, u32 number) {
  diskfile = &file;
  offset = packetoffset;
  std::memcpy(header.magic, kPacketMagic, sizeof(kPacketMagic));
  header.length = blocksize + kRecoverySliceDataOffset;
  header.hash = MD5Hash();
  header.setid = setid;
  header.type = kRecoverySlicePacketType;
  exponent = number;

  u8 start[kStartSize];
  WriteStart(start);
  hasher.reset(new MD5Hasher);
  // Hashing begins at the set id, so the magic, the length and the still empty hash field stay out
  // of it.
  hasher->Update(start + kHeaderSetIdOffset, kStartSize - kHeaderSetIdOffset);

  datablock.diskfile = &file;
  datablock.offset = offset + kRecoverySliceDataOffset;
  datablock.length = blocksize;
}

bool RecoverySlicePacket::Load(DiskFile& file, u64 packetoffset, const PACKET_HEADER& packetheader) {
  diskfile = &file;
  offset = packetoffset;
  header = packetheader;
  datablock.diskfile = &file;
  datablock.offset = offset + kRecoverySliceDataOffset;
  // Tested before the subtraction, which is unsigned and would wrap to a huge length for a shorter
  // packet.
  if (header.length <= kRecoverySliceDataOffset) return false;
  datablock.length = header.length - kRecoverySliceDataOffset;

  u8 bytes[4];
  if (!file.Read(offset + kRecoverySliceExponentOffset, bytes, sizeof(bytes))) return false;
  exponent = GetU32(bytes);
  return true;
}

bool RecoverySlicePacket::WriteHeader() {
  KORVANE_ASSERT(hasher != 0 && diskfile != 0);
  hasher->Finish(header.hash);
  u8 start[kStartSize];
  WriteStart(start);
  return diskfile->Write(offset, start, kStartSize);
}

void RecoverySlicePacket::WriteStart(u8* bytes) const {
  header.Write(bytes);
  PutU32(bytes + kRecoverySliceExponentOffset, exponent);
}
