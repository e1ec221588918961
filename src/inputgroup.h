// The input chunks of creation and repair, read a group at a time. A group is multiplied into
// every output chunk a tile at a time: the group's tiles stay in cache while each output's tile
// takes in every input of the group, so the outputs are swept once per group instead of once per
// input, and the sweep no longer waits on memory when there are many outputs. The group lives
// in what the memory limit leaves beside the outputs; when that holds few whole chunks, it holds
// pieces of the chunks of more inputs instead, read a piece at a time. When the limit leaves the
// group less than its least room beside all the outputs, the outputs are made in several sweeps
// over the inputs, each for as many outputs as leave that room; when not even one output leaves
// it, the outputs are made a window of their chunks at a time beside the group, or, where the
// inputs are read in order, the group takes what the limit leaves beside that one, in pieces.
#ifndef KORVANE_INPUTGROUP_H
#define KORVANE_INPUTGROUP_H

#include <algorithm>
#include <memory>

#include "korvane.h"
#include "reedsolomon.h"

class InputGroup {
 public:
  // Room for as many chunks of chunklength bytes as fit in budget and in kGroupBytes (but in
  // no less than kLeastRoom), at least one and at most kMaxInputs. When fewer than kMaxInputs
  // whole chunks fit and minpiece is not 0, the room is shared among more chunks in pieces of at
  // least minpiece bytes. When that room is more than most bytes, the group takes no more than
  // most (but kLeastPiece), and where not one whole chunk fits, it holds pieces of one chunk at
  // a time, or of more when minpiece is not 0. False when the memory cannot be had.
  bool Allocate(u64 chunklength, u64 budget, u64 minpiece, u64 most = ~u64(0));

  // Sizes the sweeps of a pass over chunks of chunklength bytes for outputcount outputs of
  // outputlength bytes each within memorylimit: sets outputspersweep and takes the group's room
  // in what the limit leaves beside them. leastpiece is 0 where the chunks are read whole or, in
  // pieces, one chunk after another; else the group may share its room in pieces of at least
  // leastpiece and MinPiece bytes, and where one output leaves it less than kLeastRoom, the
  // outputs are made a window of their chunk at a time (Window) beside a group in pieces of at
  // least leastpiece bytes. False when the memory cannot be had.
  bool AllocateBeside(u64 memorylimit, u64 chunklength, u64 outputlength, u32 outputcount,
                      u64 leastpiece, u32& outputspersweep);
  // The bytes that AllocateBeside takes for the same arguments, with the outputs' own: Window()
  // bytes of each of outputspersweep.
  static u64 BytesBeside(u64 memorylimit, u64 chunklength, u64 outputlength, u32 outputcount,
                         u64 leastpiece);

  // The bytes of a length bytes long block or file that each of outputcount outputs takes in a
  // pass: all of them when every output fits memorylimit whole, else an equal share of the
  // limit in whole 32-bit words, and at least one word, so that every pass makes progress.
  static u64 ChunkLength(u64 memorylimit, u64 length, u64 outputcount) {
    if (outputcount == 0 || length <= memorylimit / outputcount) return length;
    return std::max<u64>((memorylimit / outputcount) & ~u64(3), 4);
  }

  // The shortest piece worth reading for outputcount outputs: the outputs' parts that a group's
  // piece is multiplied into then stay in cache together, and each read moves at least 256 bytes.
  static u64 MinPiece(u32 outputcount) {
    return std::max<u64>(256, (kTileBytes / std::max<u32>(outputcount, 1)) & ~u64(255));
  }

  // What the memory limit leaves for the group once the outputs have theirs: its budget and the
  // most it may take.
  static u64 Budget(u64 memorylimit, u64 outputbytes) {
    return memorylimit > outputbytes ? memorylimit - outputbytes : 0;
  }

  // The outputs of outputlength bytes each that one sweep over the inputs makes: all
  // outputcount when the group's least room for chunks of chunklength bytes fits beside them in
  // memorylimit, else an equal share of them in as few sweeps as leave that room; at least one
  // when there are any.
  static u32 OutputsPerSweep(u64 memorylimit, u64 chunklength, u64 outputlength,
                             u32 outputcount) {
    const u64 room = std::max(kLeastRoom, (chunklength + 63) & ~u64(63));
    if (outputlength == 0 || outputcount == 0 ||
        u64(outputcount) * outputlength + room <= memorylimit)
      return outputcount;
    const u64 fit = std::max<u64>(1, memorylimit > room ? (memorylimit - room) / outputlength : 0);
    const u64 sweeps = (outputcount + fit - 1) / fit;
    return u32((outputcount + sweeps - 1) / sweeps);
  }

  // The bytes of each output that one window of ReadAndMultiplyInWindows makes, and the
  // distance between two outputs there, as AllocateBeside set it: the whole output unless it
  // chose windows.
  u64 Window() const { return window; }
  u32 Capacity() const { return capacity; }
  // The bytes of a chunk read at a time: the whole chunk unless the group holds pieces.
  size_t PieceLength() const { return piecelength; }
  // Chunk k of the group; every chunk starts on a 64-byte boundary.
  u8* Chunk(u32 k) const { return base + size_t(k) * stride; }

  // Reads inputs 0 .. inputcount - 1 a group at a time and multiplies them into the outputs, a
  // piece at a time: read(i, start, count, buffer) reads bytes start .. start + count - 1 of the
  // chunk of input i into buffer and returns false when it cannot; done(i) follows the read of
  // the last piece of input i, in input order. False as soon as a read is. The outputs are
  // those from firstoutput on.
  template <class g, class Read, class Done>
  bool ReadAndMultiply(const ReedSolomon<g>& rs, u32 inputcount, size_t length, Read read,
                       Done done, u8* outputs, size_t outputstride, u32 outputcount,
                       u32 firstoutput = 0) const {
    const size_t piece = std::max<size_t>(piecelength, 1);
    for (u32 first = 0; first < inputcount; first += capacity) {
      const u32 count = std::min(capacity, inputcount - first);
      size_t start = 0;
      do {
        const size_t part = std::min(piece, length - start);
        for (u32 k = 0; k < count; k++) {
          if (!read(first + k, start, part, Chunk(k))) return false;
          if (start + part == length) done(first + k);
        }
        MultiplyInto(rs, part, first, count, outputs + start, outputstride, outputcount,
                     firstoutput);
        start += part;
      } while (start < length);
    }
    return true;
  }

  // ReadAndMultiply over length bytes a window of Window() bytes at a time, the outputs of the
  // window lying Window() bytes apart from outputs on: they are zeroed before each window, and
  // flush(start, count) follows it, returning false when it cannot take bytes start .. start +
  // count - 1 of the outputs; read takes offsets within the whole length, and done(i) follows
  // the last piece of input i of the last window only. False as soon as a read or flush is.
  template <class g, class Read, class Done, class Flush>
  bool ReadAndMultiplyInWindows(const ReedSolomon<g>& rs, u32 inputcount, size_t length,
                                Read read, Done done, Flush flush, u8* outputs, u32 outputcount,
                                u32 firstoutput) const {
    const size_t stride = static_cast<size_t>(window);
    for (size_t start = 0; start < length; start += stride) {
      const size_t count = std::min(stride, length - start);
      const bool last = start + count == length;
      std::fill_n(outputs, stride * outputcount, u8(0));
      auto readwindow = [&](u32 i, size_t at, size_t n, u8* chunk) {
        return read(i, start + at, n, chunk);
      };
      auto donewindow = [&](u32 i) {
        if (last) done(i);
      };
      if (!ReadAndMultiply(rs, inputcount, count, readwindow, donewindow, outputs, stride,
                           outputcount, firstoutput) ||
          !flush(start, count))
        return false;
    }
    return true;
  }

  // output firstoutput + j ^= coefficient(firstoutput + j, firstinput + k) x chunk k over length
  // bytes, for the first count chunks and every j < outputcount, output firstoutput + j lying at
  // outputs + j x outputstride. The same sums as one Accumulate per input and output over the
  // whole length, in another order; the chunks are left in the engine's layout for groups.
  template <class g>
  void MultiplyInto(const ReedSolomon<g>& rs, size_t length, u32 firstinput, u32 count,
                    u8* outputs, size_t outputstride, u32 outputcount,
                    u32 firstoutput = 0) const {
    const size_t tile = TileLength(count);
    for (u32 k = 0; k < count; k++) rs.PrepareInput(length, Chunk(k));
    const void* tiles[kMaxInputs];
    for (size_t start = 0; start < length; start += tile) {
      const size_t piece = std::min(tile, length - start);
      for (u32 k = 0; k < count; k++) tiles[k] = Chunk(k) + start;
      rs.AccumulateGroup(piece, firstinput, count, tiles, firstoutput, outputcount,
                         outputs + start, outputstride);
    }
  }

  // More than this gains nothing: the group's tiles are read from cache either way.
  static constexpr u64 kGroupBytes = 4 << 20;
  static constexpr u32 kMaxInputs = 32;
  // The group has no less room than this while the limit leaves it beside one output: 32 chunks
  // of up to 16 KiB, or 32 pieces of them; where whole groups mean an output sweep per input
  // fewer, that is worth far more than a sweep over the inputs more.
  static constexpr u64 kLeastRoom = 512 << 10;
  // Where the limit leaves the group less than a chunk, its pieces are no shorter than this.
  static constexpr u64 kLeastPiece = 4096;

 private:
  // The room of a group: count chunks, or pieces of them of piece bytes, stride bytes apart (and
  // room to align the first); whole when each piece holds a whole chunk.
  struct Layout {
    u64 piece;
    u64 stride;
    u64 count;
    bool whole;
    u64 Bytes() const { return stride * (count - 1) + piece + 63; }
  };
  static Layout Plan(u64 chunklength, u64 budget, u64 minpiece, u64 most);
  // What AllocateBeside sizes: the outputs of a sweep, the bytes of each that a window makes,
  // and the group's budget and least piece beside them.
  struct Sizing {
    u32 outputspersweep;
    u64 window;
    u64 budget;
    u64 minpiece;
    u64 OutputBytes() const { return u64(outputspersweep) * window; }
  };
  static Sizing PlanBeside(u64 memorylimit, u64 chunklength, u64 outputlength, u32 outputcount,
                           u64 leastpiece);

  // The tiles of count chunks together stay within kTileBytes, about half the L2 cache of a
  // current core; a multiple of 256 bytes, so that every tile starts aligned and at a whole step
  // of the layout for groups.
  static constexpr size_t kTileBytes = 512 << 10;
  static size_t TileLength(u32 count) {
    return std::max<size_t>(256, (kTileBytes / count) & ~size_t(255));
  }

  std::unique_ptr<u8[]> storage;
  u8* base = 0;
  size_t stride = 0;
  size_t piecelength = 0;
  u64 window = 0;
  u32 capacity = 0;
};

#endif
