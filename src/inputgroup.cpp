#include "inputgroup.h"

#include <cstdint>
#include <limits>
#include <new>

InputGroup::Layout InputGroup::Plan(u64 chunklength, u64 budget, u64 minpiece, u64 most) {
  const u64 alignedlength = (chunklength + 63) & ~u64(63);
  const u64 wanted = std::max(std::min(budget, kGroupBytes), kLeastRoom);
  u64 room = std::max(wanted, alignedlength);
  if (room > most) room = std::max(std::min(wanted, most), kLeastPiece);
  Layout layout;
  layout.piece = alignedlength;
  layout.count =
      alignedlength == 0 ? kMaxInputs : std::min<u64>(kMaxInputs, room / alignedlength);
  if (layout.count == 0 ||
      (minpiece != 0 && layout.count < kMaxInputs && alignedlength > minpiece)) {
    // As many pieces as the room holds, none shorter than minpiece, and at least one; whole
    // multiples of 256 bytes, so that every piece starts aligned, a chunk of 16-bit symbols
    // splits at a symbol, and the kernels' steps leave no part step in any piece but the last.
    const u64 shared = minpiece == 0 ? 1 : std::min<u64>(kMaxInputs, room / minpiece);
    const u64 inputs = std::max<u64>({1, layout.count, shared});
    layout.piece = std::min(alignedlength, (room / inputs) & ~u64(255));
    layout.count = inputs;
  }
  // An odd number of 64-byte lines apart, the chunks' bytes at the same offset fall in different
  // cache sets; a stride of a large power of two would put all of them in the same few. Where
  // the most the group may take binds, the spacing comes out of it: a chunk fewer, or shorter
  // pieces.
  auto spaced = [](u64 piece) { return piece + ((piece / 64) % 2 == 0 ? 64 : 0); };
  layout.stride = spaced(layout.piece);
  const u64 ceiling = std::max(most, room);
  if (layout.count > 1 && layout.Bytes() - 63 > ceiling) {
    if (layout.piece >= alignedlength) {
      layout.count = (ceiling - layout.piece) / layout.stride + 1;
    } else {
      const u64 share = (ceiling - 64 * (layout.count - 1)) / layout.count;
      layout.piece = std::max<u64>(256, share & ~u64(255));
      layout.stride = spaced(layout.piece);
    }
  }
  layout.whole = layout.piece >= alignedlength;
  return layout;
}

bool InputGroup::Allocate(u64 chunklength, u64 budget, u64 minpiece, u64 most) {
  const Layout layout = Plan(chunklength, budget, minpiece, most);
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

InputGroup::Sizing InputGroup::PlanBeside(u64 memorylimit, u64 chunklength, u64 outputlength,
                                          u32 outputcount, u64 leastpiece) {
  Sizing sizing;
  sizing.outputspersweep = OutputsPerSweep(memorylimit, chunklength, outputlength, outputcount);
  sizing.window = outputlength;
  sizing.minpiece = leastpiece == 0 ? 0 : std::max(leastpiece, MinPiece(sizing.outputspersweep));
  if (leastpiece != 0 && sizing.outputspersweep != 0 &&
      Budget(memorylimit, u64(sizing.outputspersweep) * outputlength) < kLeastRoom) {
    // Windows leave the group up to half the limit and kGroupBytes, shared among as many inputs
    // as that holds pieces of leastpiece: a window is swept once per group, as a whole output
    // is. They are whole 256-byte steps, so that each splits the chunks at a symbol and aligned.
    const u64 room = std::max(kLeastRoom, std::min(kGroupBytes, memorylimit / 2));
    const u64 windowed = (Budget(memorylimit, room) / sizing.outputspersweep) & ~u64(255);
    if (windowed != 0 && windowed < sizing.window) {
      sizing.window = windowed;
      sizing.minpiece = leastpiece;
    }
  }
  sizing.budget = Budget(memorylimit, sizing.OutputBytes());
  return sizing;
}

u64 InputGroup::BytesBeside(u64 memorylimit, u64 chunklength, u64 outputlength,
                            u32 outputcount, u64 leastpiece) {
  const Sizing sizing = PlanBeside(memorylimit, chunklength, outputlength, outputcount, leastpiece);
  return sizing.OutputBytes() +
         Plan(chunklength, sizing.budget, sizing.minpiece, sizing.budget).Bytes();
}

bool InputGroup::AllocateBeside(u64 memorylimit, u64 chunklength, u64 outputlength,
                                u32 outputcount, u64 leastpiece, u32& outputspersweep) {
  const Sizing sizing = PlanBeside(memorylimit, chunklength, outputlength, outputcount, leastpiece);
  outputspersweep = sizing.outputspersweep;
  if (!Allocate(chunklength, sizing.budget, sizing.minpiece, sizing.budget)) return false;
  window = sizing.window;
  return true;
}
