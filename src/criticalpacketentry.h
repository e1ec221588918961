// Where one copy of a critical packet goes in a recovery file.
#ifndef KORVANE_CRITICALPACKETENTRY_H
#define KORVANE_CRITICALPACKETENTRY_H

#include "criticalpacket.h"

class CriticalPacketEntry {
 public:
  bool WritePacket() const;

  DiskFile* diskfile = 0;        // not owned
  u64 offset = 0;
  const CriticalPacket* packet = 0;  // not owned
};

#endif
