#include "inputgroup.h"

#include <cstdint>
#include <limits>
#include <new>

bool InputGroup::Allocate(u64 chunklength, u64 budget, u64 minpiece, u64 most) {
  const u64 alignedlength = (chunklength + 63) & ~u64(63);
  const u64 wanted = std::max(std::min(budget, kGroupBytes), kLeastRoom);
  u64 room = std::max(wanted, alignedlength);
  if (room > most) room = std::max(std::min(wanted, most), kLeastPiece);
  u64 piece = alignedlength;
  u64 count = alignedlength == 0 ? kMaxInputs : std::min<u64>(kMaxInputs, room / alignedlength);
  if (count == 0 || (minpiece != 0 && count < kMaxInputs && alignedlength > minpiece)) {
    // As many pieces as the room holds, none shorter than minpiece, and at least one; whole
    // multiples of 256 bytes, so that every piece starts aligned, a chunk of 16-bit symbols
    // splits at a symbol, and the kernels' steps leave no part step in any piece but the last.
    const u64 shared = minpiece == 0 ? 1 : std::min<u64>(kMaxInputs, room / minpiece);
    const u64 inputs = std::max<u64>({1, count, shared});
    piece = std::min(alignedlength, (room / inputs) & ~u64(255));
    count = inputs;
  }
  const u64 bytes = piece * count + 63;
  if (bytes > std::numeric_limits<size_t>::max()) return false;
  storage.reset(new (std::nothrow) u8[static_cast<size_t>(bytes)]);
  if (!storage) return false;
  const uintptr_t address = reinterpret_cast<uintptr_t>(storage.get());
  base = storage.get() + ((64 - address % 64) % 64);
  stride = static_cast<size_t>(piece);
  piecelength = piece >= alignedlength ? static_cast<size_t>(chunklength) : stride;
  capacity = static_cast<u32>(std::max<u64>(1, count));
  return true;
}

bool InputGroup::AllocateBeside(u64 memorylimit, u64 chunklength, u64 outputlength,
                                u32 outputcount, u64 leastpiece, u32& outputspersweep) {
  outputspersweep = OutputsPerSweep(memorylimit, chunklength, outputlength, outputcount);
  u64 outputwindow = outputlength;
  u64 minpiece = leastpiece == 0 ? 0 : std::max(leastpiece, MinPiece(outputspersweep));
  if (leastpiece != 0 && outputspersweep != 0 &&
      Budget(memorylimit, u64(outputspersweep) * outputlength) < kLeastRoom) {
    // Windows leave the group up to half the limit and kGroupBytes, shared among as many inputs
    // as that holds pieces of leastpiece: a window is swept once per group, as a whole output
    // is. They are whole 256-byte steps, so that each splits the chunks at a symbol and aligned.
    const u64 room = std::max(kLeastRoom, std::min(kGroupBytes, memorylimit / 2));
    const u64 windowed = (Budget(memorylimit, room) / outputspersweep) & ~u64(255);
    if (windowed != 0 && windowed < outputwindow) {
      outputwindow = windowed;
      minpiece = leastpiece;
    }
  }
  const u64 budget = Budget(memorylimit, u64(outputspersweep) * outputwindow);
  if (!Allocate(chunklength, budget, minpiece, budget)) return false;
  window = outputwindow;
  return true;
}
