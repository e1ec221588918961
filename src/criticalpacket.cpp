/*
 * Owns a packet's bytes and moves them between memory and a file. A new packet passes through
 * AllocatePacket, StartHeader, the derived class's own fields and FinishPacket before WritePacket;
 * a loaded one gets its storage inside LoadPacket. packetlength leaves out the extra bytes, so
 * they are neither hashed nor written.
 */
#include "criticalpacket.h"

CriticalPacket::~CriticalPacket() { delete[] packetdata; }

u8* CriticalPacket::AllocatePacket(size_t length, size_t extra) {
  KORVANE_ASSERT(packetlength == 0 && packetdata == 0);
  packetlength = length;
  packetdata = new u8[length + extra]();
  return packetdata;
}

void CriticalPacket::FinishPacket(const MD5Hash& setid) {
  KORVANE_ASSERT(packetdata != 0 && packetlength >= sizeof(PACKET_HEADER));
  // The set id lies inside the hashed range, so it has to be stored before StoreHash runs.
  PutHash(packetdata + kHeaderSetIdOffset, setid);
  StoreHash();
}

bool CriticalPacket::WritePacket(DiskFile& file, u64 offset) const {
  KORVANE_ASSERT(packetdata != 0 && packetlength != 0);
  return file.Write(offset, packetdata, packetlength);
}

void CriticalPacket::StartHeader(const MD5Hash& type) {
  std::memcpy(packetdata, kPacketMagic, sizeof(kPacketMagic));
  PutU64(packetdata + 8, packetlength);
  PutHash(packetdata + kHeaderTypeOffset, type);
}

void CriticalPacket::StoreHash() {
  MD5Hasher hasher;
  hasher.Update(packetdata + kHeaderSetIdOffset, packetlength - kHeaderSetIdOffset);
  MD5Hash hash;
  hasher.Finish(hash);
  PutHash(packetdata + kHeaderHashOffset, hash);
}

// After a failed read the storage stays allocated, so loading again into the same object would
// break AllocatePacket's assertion.
bool CriticalPacket::LoadPacket(DiskFile& file, u64 offset, const PACKET_HEADER& header,
                                size_t extra) {
  AllocatePacket(static_cast<size_t>(header.length), extra);
  header.Write(packetdata);
  return file.Read(offset + kPacketHeaderSize, packetdata + kPacketHeaderSize,
                   packetlength - kPacketHeaderSize);
}
