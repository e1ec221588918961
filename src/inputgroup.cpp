#include "inputgroup.h"

#include <cstdint>
#include <limits>
#include <new>

InputGroup::Layout InputGroup::Plan(u64 chunklength, u64 budget, u64 minpiece) {
  const u64 alignedlength = (chunklength + 63) & ~u64(63);
  const u64 room = std::max({std::min(budget, kGroupBytes), kLeastRoom, alignedlength});
  Layout layout;
  layout.piece = alignedlength;
  layout.whole = true;
  layout.count =
      alignedlength == 0 ? kMaxInputs : std::min<u64>(kMaxInputs, room / alignedlength);
  if (minpiece != 0 && layout.count < kMaxInputs && alignedlength > minpiece) {
    // As many pieces as the room holds, none shorter than minpiece; whole multiples of 256
    // bytes, so that every piece starts aligned, a chunk of 16-bit symbols splits at a symbol,
    // and the kernels' steps leave no part step in any piece but the last.
    const u64 inputs = std::max<u64>(layout.count, std::min<u64>(kMaxInputs, room / minpiece));
    layout.piece = std::min(alignedlength, (room / inputs) & ~u64(255));
    layout.count = inputs;
    layout.whole = layout.piece >= alignedlength;
  }
  // An odd number of 64-byte lines apart, the chunks' bytes at the same offset fall in different
  // cache sets; a stride of a large power of two would put all of them in the same few.
  layout.stride = layout.piece + ((layout.piece / 64) % 2 == 0 ? 64 : 0);
  return layout;
}

bool InputGroup::Allocate(u64 chunklength, u64 budget, u64 minpiece) {
  const Layout layout = Plan(chunklength, budget, minpiece);
  const u64 bytes = layout.Bytes();
  if (bytes > std::numeric_limits<size_t>::max()) return false;
  storage.reset(new (std::nothrow) u8[static_cast<size_t>(bytes)]);
  if (!storage) return false;
  const uintptr_t address = reinterpret_cast<uintptr_t>(storage.get());
  base = storage.get() + ((64 - address % 64) % 64);
  stride = static_cast<size_t>(layout.stride);
  piecelength = static_cast<size_t>(layout.whole ? chunklength : layout.piece);
  capacity = static_cast<u32>(std::max<u64>(1, layout.count));
  return true;
}
