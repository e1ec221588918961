/*
 * Writes one packet copy at its offset; both pointers must be set first.
 */
#include "criticalpacketentry.h"

bool CriticalPacketEntry::WritePacket() const {
  KORVANE_ASSERT(packet != 0 && diskfile != 0);
  return packet->WritePacket(*diskfile, offset);
}
