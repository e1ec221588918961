// The main packet: the block size and the file ids of the set. The MD5 of its body is the
// recovery set id.
#ifndef KORVANE_MAINPACKET_H
#define KORVANE_MAINPACKET_H

#include <vector>

#include "criticalpacket.h"

class MainPacket : public CriticalPacket {
 public:
  // Lists the file ids in the order given, every file recoverable, and fixes the set id.
  void Build(u64 blocksize, const std::vector<MD5Hash>& fileids);
  // Reads the packet whose header was read at offset; false when it breaks a limit or a read
  // fails.
  bool Load(DiskFile& file, u64 offset, const PACKET_HEADER& header);

  u64 BlockSize() const;
  u32 TotalFileCount() const;
  u32 RecoverableFileCount() const;
  MD5Hash FileId(u32 filenumber) const;
  MD5Hash SetId() const;

 private:
  u64 blocksize = 0;
  u32 totalfilecount = 0;
  u32 recoverablefilecount = 0;
};

#endif
