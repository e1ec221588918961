// One recovery slice packet of a set: where it lies, its header and exponent, and where its
// recovery data is. The data itself is never held here.
#ifndef KORVANE_RECOVERYSLICEPACKET_H
#define KORVANE_RECOVERYSLICEPACKET_H

#include <memory>

#include "datablock.h"
#include "diskfile.h"
#include "md5.h"
#include "par2fileformat.h"

class RecoverySlicePacket {
 public:
  // Lays out a new packet of the set at offset in file: the header without its hash, the
  // exponent, the hash started over the set id, type and exponent, and the data's location.
  void Build(DiskFile& file, u64 offset, u64 blocksize, const MD5Hash& setid, u32 exponent);
  // Records the packet whose header was read at offset; false when it holds no data or its
  // exponent cannot be read.
  bool Load(DiskFile& file, u64 offset, const PACKET_HEADER& header);
  // Finishes the running hash of a new packet into its header and writes the header and the
  // exponent.
  bool WriteHeader();

  DiskFile* diskfile = 0;  // not owned
  u64 offset = 0;
  PACKET_HEADER header = {};
  u32 exponent = 0;
  std::unique_ptr<MD5Hasher> hasher;  // only while the packet is being created
  DataBlock datablock;

 private:
  // The packet's first bytes: the header followed by the exponent.
  static constexpr size_t kStartSize = kRecoverySliceDataOffset;
  void WriteStart(u8* bytes) const;
};

#endif
