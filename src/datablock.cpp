// DataBlock: reading and writing pieces of one block of data.
#include "datablock.h"

#include <cstring>

// Maps positions within a block to file offsets and clips transfers to the block's length, reads
// zero-filling what is missing and writes reporting the count stored.
bool DataBlock::ReadData(u64 position, size_t size, void* buffer, const u8* filebytes) {
  KORVANE_ASSERT(diskfile != 0);

  if (position >= length) {
    std::memset(buffer, 0, size);
    return true;
  }

  u64 wanted = length - position;
  if (wanted > size) wanted = size;

  const u64 fileoffset = offset + position;
  const u64 filesize = diskfile->FileSize();
  // The test keeps the unsigned subtraction from wrapping. With offset 100, length 10, position 8,
  // size 4 and a 109-byte file, n is 1 and three bytes are zeroed.
  const u64 available = fileoffset < filesize ? filesize - fileoffset : 0;
  const size_t n = static_cast<size_t>(wanted < available ? wanted : available);

  if (filebytes != nullptr)
    std::memcpy(buffer, filebytes + fileoffset, n);
  else if (n != 0 && !diskfile->Read(fileoffset, buffer, n))
    return false;

  std::memset(static_cast<u8*>(buffer) + n, 0, size - n);
  return true;
}

bool DataBlock::WriteData(u64 position, size_t size, const void* buffer, size_t& wrote) {
  KORVANE_ASSERT(diskfile != 0);
  wrote = 0;

  if (position >= length) return true;

  u64 n = length - position;
  if (n > size) n = size;

  if (!diskfile->Write(offset + position, buffer, static_cast<size_t>(n))) return false;
  wrote = static_cast<size_t>(n);
  return true;
}

bool WriteBlocks(DataBlock* const* blocks, u32 count, u64 position, size_t size, const u8* buffer,
                 size_t stride, u64& wrote) {
  // wrote is added to, never reset; blocks written before a failure stay counted.
  for (u32 k = 0; k < count; ++k) {
    size_t n = 0;
    if (!blocks[k]->WriteData(position, size, buffer + size_t(k) * stride, n)) return false;
    wrote += n;
  }
  return true;
}

bool DataBlock::IsLocated() const {
  if (diskfile == 0) return false;
  if (expectedfilesize == 0) return true;
  const u64 filesize = diskfile->FileSize();
  // A full-length file suffices even if the block overruns it: offset 8, length 4 and both sizes
  // 10 give true.
  return offset + length <= filesize || expectedfilesize <= filesize;
}
