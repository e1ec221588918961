#include "inputgroup.h"

#include <cstdint>
#include <limits>
#include <new>

bool InputGroup::Allocate(u64 chunklength, u64 budget) {
  const u64 alignedlength = (chunklength + 63) & ~u64(63);
  const u64 room = std::min(budget, kGroupBytes);
  const u64 fitting = alignedlength == 0 ? kMaxInputs : room / alignedlength;
  const u32 count = static_cast<u32>(std::max<u64>(1, std::min<u64>(kMaxInputs, fitting)));
  const u64 bytes = alignedlength * count + 63;
  if (bytes > std::numeric_limits<size_t>::max()) return false;
  storage.reset(new (std::nothrow) u8[static_cast<size_t>(bytes)]);
  if (!storage) return false;
  const uintptr_t address = reinterpret_cast<uintptr_t>(storage.get());
  base = storage.get() + ((64 - address % 64) % 64);
  stride = static_cast<size_t>(alignedlength);
  capacity = count;
  return true;
}
