// The file description packet: a file's id, hashes, length and stored name.
#ifndef KORVANE_DESCRIPTIONPACKET_H
#define KORVANE_DESCRIPTIONPACKET_H

#include <string>

#include "criticalpacket.h"

class DescriptionPacket : public CriticalPacket {
 public:
  // The file id, both hashes, the set id and the packet hash stay zero until set.
  bool Build(const std::string& name, u64 length);
  // Reads the packet whose header was read at offset; false when it breaks a limit or a read
  // fails.
  bool Load(DiskFile& file, u64 offset, const PACKET_HEADER& header);

  void SetHash16k(const MD5Hash& hash);
  void SetHashFull(const MD5Hash& hash);
  // The file id follows from the first-16 KiB hash, the length and the name: set those first.
  void DeriveFileId();

  MD5Hash FileId() const;
  MD5Hash HashFull() const;
  MD5Hash Hash16k() const;
  u64 FileSize() const;
  std::string FileName() const;

 private:
  // The name's length: up to its first zero byte, which the storage's extra bytes guarantee.
  size_t NameLength() const;
  MD5Hash HashAt(size_t position) const;
};

#endif
