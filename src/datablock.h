// Where one block of data lies: a file, an offset and a length.
#ifndef KORVANE_DATABLOCK_H
#define KORVANE_DATABLOCK_H

#include "diskfile.h"

class DataBlock {
 public:
  // Reads size bytes from position within the block; zeros where the block or file has no data.
  // With filebytes, the whole file's bytes held in memory, they are taken from there.
  bool ReadData(u64 position, size_t size, void* buffer, const u8* filebytes = nullptr);
  // Writes at most size bytes at position, clipped to the block's length.
  bool WriteData(u64 position, size_t size, const void* buffer, size_t& wrote);
  bool IsLocated() const;

  DiskFile* diskfile = 0;  // not owned; null while the block has not been located
  u64 offset = 0;
  u64 length = 0;
  u64 expectedfilesize = 0;  // 0, or the full length of the source file the block belongs to
};

// WriteData of size bytes at position into each of count blocks, block k's bytes from
// buffer + k x stride, adding what was written to wrote; false at the first write that fails.
bool WriteBlocks(DataBlock* const* blocks, u32 count, u64 position, size_t size, const u8* buffer,
                 size_t stride, u64& wrote);

#endif
