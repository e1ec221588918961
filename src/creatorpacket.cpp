/*
 * Builds a packet around a fixed text, or loads one whose announced length is within limits. Build
 * must allocate before it writes and finish last, because the hash covers the text.
 */
#include "creatorpacket.h"

namespace {
const char kCreatorText[] = "Created by korvane version 0.7.2.";
const size_t kTextLength = sizeof(kCreatorText) - 1;
const u64 kMinLength = kPacketHeaderSize + 1;
const u64 kMaxLength = kPacketHeaderSize + kMaxTextArea;
}  // namespace

void CreatorPacket::Build(const MD5Hash& setid) {
  // The 33 bytes of text are rounded up to 36; the three left over stay zero from the allocation.
  AllocatePacket(kPacketHeaderSize + (kTextLength + 3) / 4 * 4, 0);
  StartHeader(kCreatorPacketType);
  std::memcpy(packetdata + kPacketHeaderSize, kCreatorText, kTextLength);
  FinishPacket(setid);
}

bool CreatorPacket::Load(DiskFile& file, u64 offset, const PACKET_HEADER& header) {
  // Tested before LoadPacket, which allocates as many bytes as the header announces.
  if (header.length < kMinLength || header.length > kMaxLength) return false;
  return LoadPacket(file, offset, header, 4);
}
