// The creator packet: the text naming the program that made the set. Nothing reads the text of
// a loaded set.
#ifndef KORVANE_CREATORPACKET_H
#define KORVANE_CREATORPACKET_H

#include "criticalpacket.h"

class CreatorPacket : public CriticalPacket {
 public:
  // Builds the complete packet of this program for the set.
  void Build(const MD5Hash& setid);
  // Reads the packet whose header was read at offset; false when it breaks a limit or a read
  // fails.
  bool Load(DiskFile& file, u64 offset, const PACKET_HEADER& header);
};

#endif
