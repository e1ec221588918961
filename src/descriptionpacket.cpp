/*
 * Builds and loads packets that hold fixed fields followed by a name, and works on those fields
 * directly in the packet's bytes, so there is no second copy to keep in step. After Build,
 * SetHash16k must come before DeriveFileId, and FinishPacket comes last, because the packet hash
 * covers the file id and both file hashes.
 */
#include "descriptionpacket.h"

namespace {
const u64 kMinLength = kDescriptionNameOffset + 1;
const u64 kMaxLength = kDescriptionNameOffset + kMaxTextArea;
// A file up to this size has the same whole-file and first-16 KiB hashes.
const u64 kHash16kSize = 16384;
// Zero bytes after the packet, so that a name filling its area still ends in memory.
const size_t kExtra = 4;
}  // namespace

bool DescriptionPacket::Build(const std::string& name, u64 length) {
  // A 10-byte name takes 12 bytes, the last two staying zero; an 8-byte name gets no padding and
  // relies on kExtra for its ending zero.
  AllocatePacket(kDescriptionNameOffset + (name.size() + 3) / 4 * 4, kExtra);
  StartHeader(kDescriptionPacketType);
  PutU64(packetdata + kDescriptionLengthOffset, length);
  std::memcpy(packetdata + kDescriptionNameOffset, name.data(), name.size());
  return true;
}

bool DescriptionPacket::Load(DiskFile& file, u64 offset, const PACKET_HEADER& header) {
  if (header.length < kMinLength || header.length > kMaxLength) return false;
  if (!LoadPacket(file, offset, header, kExtra)) return false;
  // At 16384 bytes or fewer the first-16 KiB hash covers the whole file, so two different hashes
  // contradict each other and the packet is refused. From 16385 bytes on they may differ.
  return FileSize() > kHash16kSize || Hash16k() == HashFull();
}

void DescriptionPacket::SetHash16k(const MD5Hash& hash) {
  KORVANE_ASSERT(packetdata != 0);
  PutHash(packetdata + kDescriptionHash16kOffset, hash);
}

void DescriptionPacket::SetHashFull(const MD5Hash& hash) {
  KORVANE_ASSERT(packetdata != 0);
  PutHash(packetdata + kDescriptionHashFullOffset, hash);
}

void DescriptionPacket::DeriveFileId() {
  KORVANE_ASSERT(packetdata != 0);
  MD5Hasher hasher;
  // The range runs from the first-16 KiB hash to the name's last character and leaves the padding
  // out: a 5-byte name adds 5 bytes, not 8.
  hasher.Update(packetdata + kDescriptionHash16kOffset,
                kDescriptionNameOffset - kDescriptionHash16kOffset + NameLength());
  MD5Hash fileid;
  hasher.Finish(fileid);
  PutHash(packetdata + kDescriptionFileIdOffset, fileid);
}

MD5Hash DescriptionPacket::FileId() const { return HashAt(kDescriptionFileIdOffset); }
MD5Hash DescriptionPacket::HashFull() const { return HashAt(kDescriptionHashFullOffset); }
MD5Hash DescriptionPacket::Hash16k() const { return HashAt(kDescriptionHash16kOffset); }

u64 DescriptionPacket::FileSize() const {
  KORVANE_ASSERT(packetdata != 0);
  return GetU64(packetdata + kDescriptionLengthOffset);
}

std::string DescriptionPacket::FileName() const {
  KORVANE_ASSERT(packetdata != 0);
  return std::string(reinterpret_cast<const char*>(packetdata + kDescriptionNameOffset), NameLength());
}

size_t DescriptionPacket::NameLength() const {
  // Counted afresh on each call, and the scan may end in the extra bytes beyond packetlength.
  return std::strlen(reinterpret_cast<const char*>(packetdata + kDescriptionNameOffset));
}

// position counts from the start of the packet, header included.
MD5Hash DescriptionPacket::HashAt(size_t position) const {
  KORVANE_ASSERT(packetdata != 0);
  return GetHash(packetdata + position);
}
