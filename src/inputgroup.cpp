#include "inputgroup.h"

#include <cstdint>
#include <limits>
#include <new>

bool InputGroup::Allocate(u64 chunklength, u64 budget, u64 minpiece) {
  const u64 alignedlength = (chunklength + 63) & ~u64(63);
  const u64 room = std::max({std::min(budget, kGroupBytes), kLeastRoom, alignedlength});
  u64 piece = alignedlength;
  u64 count = alignedlength == 0 ? kMaxInputs : std::min<u64>(kMaxInputs, room / alignedlength);
  if (minpiece != 0 && count < kMaxInputs && alignedlength > minpiece) {
    // As many pieces as the room holds, none shorter than minpiece; whole multiples of 256
    // bytes, so that every piece starts aligned, a chunk of 16-bit symbols splits at a symbol,
    // and the kernels' steps leave no part step in any piece but the last.
    const u64 inputs = std::max<u64>(count, std::min<u64>(kMaxInputs, room / minpiece));
    piece = std::min(alignedlength, (room / inputs) & ~u64(255));
    count = inputs;
  }
  // An odd number of 64-byte lines apart, the chunks' bytes at the same offset fall in different
  // cache sets; a stride of a large power of two would put all of them in the same few.
  const u64 chunkstride = piece + ((piece / 64) % 2 == 0 ? 64 : 0);
  const u64 bytes = chunkstride * count + 63;
  if (bytes > std::numeric_limits<size_t>::max()) return false;
  storage.reset(new (std::nothrow) u8[static_cast<size_t>(bytes)]);
  if (!storage) return false;
  const uintptr_t address = reinterpret_cast<uintptr_t>(storage.get());
  base = storage.get() + ((64 - address % 64) % 64);
  stride = static_cast<size_t>(chunkstride);
  piecelength = static_cast<size_t>(piece >= alignedlength ? chunklength : piece);
  capacity = static_cast<u32>(std::max<u64>(1, count));
  return true;
}
