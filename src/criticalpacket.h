// A packet that describes a set: its bytes, header included, and their length.
#ifndef KORVANE_CRITICALPACKET_H
#define KORVANE_CRITICALPACKET_H

#include "diskfile.h"
#include "md5.h"
#include "par2fileformat.h"

class CriticalPacket {
 public:
  CriticalPacket() = default;
  ~CriticalPacket();
  CriticalPacket(const CriticalPacket&) = delete;
  CriticalPacket& operator=(const CriticalPacket&) = delete;

  // Allocates length bytes, all zero, plus extra zero bytes that belong to no packet (so that a
  // name or text at the end of the packet is always followed by a zero byte). Once only.
  u8* AllocatePacket(size_t length, size_t extra);
  // Stores the set id and then the packet hash over bytes 32 to the end.
  void FinishPacket(const MD5Hash& setid);
  bool WritePacket(DiskFile& file, u64 offset) const;

  size_t PacketLength() const { return packetlength; }
  const u8* PacketData() const { return packetdata; }

 protected:
  // Writes the magic, the packet length and the type into the allocated header.
  void StartHeader(const MD5Hash& type);
  // Stores the packet hash of the bytes as they stand.
  void StoreHash();
  // Allocates the packet a header read from a file announces, copies the header into it and
  // reads the rest of the packet from the file.
  bool LoadPacket(DiskFile& file, u64 offset, const PACKET_HEADER& header, size_t extra);

  u8* packetdata = 0;
  size_t packetlength = 0;
};

#endif
