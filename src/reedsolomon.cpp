#include "reedsolomon.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <new>
#include <numeric>
#include <stdexcept>

#include "reedsolomonkernels.h"

namespace {

// Takes thousandths and keeps one decimal by integer arithmetic: 437 prints as 43.7%. The carriage
// return lets the next call overwrite the line.
void PrintProgress(const char* label, u64 permille) {
  std::cout << label << permille / 10 << '.' << permille % 10 << "%\r" << std::flush;
}

// Sizes a matrix whose element count may exceed what the address space can hold.
template <class T>
bool Allocate(std::vector<T>& matrix, u64 count) {
  // Checked on the 64-bit count, because the cast to size_t below could cut it down to a small
  // size that allocates successfully.
  if (count > matrix.max_size()) return false;
  try {
    matrix.assign(size_t(count), T());
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace

template <class g>
ReedSolomon<g>::ReedSolomon()
    : inputtotal(0),
      presentinputs(0),
      missinginputs(0),
      rowtotal(0),
      presentrows(0),
      missingrows(0) {
  BuildProductTable();
}

// Section s holds entry [x][y] = (x << rowshift) x (y << columnshift), with the shifts
// (0, 0), (0, 8) and (8, 8).
template <>
void ReedSolomon<Galois16>::BuildProductTable() {
  static const unsigned int shifts[3][2] = {{0, 0}, {0, 8}, {8, 8}};
  producttable.resize(3 * 256 * 256);
  for (unsigned int s = 0; s < 3; s++) {
    for (u32 x = 0; x < 256; x++) {
      for (u32 y = 0; y < 256; y++) {
        // Three sections are enough for a full 16-bit product, since multiplication commutes and
        // both mixed products can use the middle one. 0x1234 x 0x5678 is s0[34][78] ^ s1[34][56] ^
        // s1[78][12] ^ s2[12][56], with hexadecimal indices.
        producttable[s * 65536 + x * 256 + y] =
            Galois16Multiply(G(u16(x << shifts[s][0])), G(u16(y << shifts[s][1]))).value;
      }
    }
  }
}

template <>
void ReedSolomon<Galois8>::BuildProductTable() {
  producttable.resize(256 * 256);
  for (u32 x = 0; x < 256; x++) {
    for (u32 y = 0; y < 256; y++) producttable[x * 256 + y] = Galois8Multiply(G(u8(x)), G(u8(y))).value;
  }
}

// The bases are 2^K for K = 1, 2, 4, 7, ...: the exponents coprime to 65535, so that every base
// has order 65535. There are 32768 of them.
template <>
bool ReedSolomon<Galois16>::NextInputBase(u32& counter, G& base) {
  // The counter is the next exponent to try, kept by the caller between calls. Starting from 0,
  // successive calls use 1, 2, 4, 7, 8 and so on; 3, 5 and 6 share a factor with 65535 and are
  // skipped.
  if (counter == 0) counter = 1;
  while (counter < G::Limit && std::gcd(counter, G::Limit) != 1) counter++;
  if (counter >= G::Limit) return false;
  base = G(G::GaloisAntilogTable[counter]);
  counter++;
  return true;
}

// Input i has the base (i + 1) modulo 256.
template <>
bool ReedSolomon<Galois8>::NextInputBase(u32& counter, G& base) {
  base = G(u8(counter + 1));
  counter++;
  return true;
}

// Every input receives a base, present or not, because the base depends on the input's position in
// the set and must match the one used when the recovery data was made. For present = {yes, no,
// yes}, presentindex starts 0, 2 and missingindex starts 1; entries beyond the two counts are
// unused. Rows declared earlier are kept.
template <class g>
bool ReedSolomon<g>::DeclareInputs(const std::vector<bool>& present) {
  inputtotal = u32(present.size());
  presentinputs = 0;
  missinginputs = 0;
  presentindex.assign(inputtotal, 0);
  missingindex.assign(inputtotal, 0);
  inputbase.assign(inputtotal, G());

  u32 counter = 0;
  for (u32 index = 0; index < inputtotal; index++) {
    if (present[index])
      presentindex[presentinputs++] = index;
    else
      missingindex[missinginputs++] = index;
    if (!NextInputBase(counter, inputbase[index])) {
      std::cerr << "Too many input blocks for Reed Solomon matrix." << std::endl;
      return false;
    }
  }
  return true;
}

// With no input missing, ComputeMatrix has nothing to solve, which is the case when recovery data
// is created.
template <class g>
bool ReedSolomon<g>::DeclareAllInputs(u32 count) {
  return DeclareInputs(std::vector<bool>(count, true));
}

// A present row is a recovery block at hand, a missing one is a block to compute. The order of
// calls matters: ComputeMatrix takes the rows of each kind in the order they were declared.
template <class g>
void ReedSolomon<g>::DeclareOutput(bool present, u16 exponent) {
  rows.push_back(CodingRow{present, exponent});
  rowtotal++;
  if (present)
    presentrows++;
  else
    missingrows++;
}

template <class g>
void ReedSolomon<g>::FillPowers(G* row, u32 count, const std::vector<u32>& index,
                                u16 exponent) const {
  for (u32 j = 0; j < count; j++) row[j] = inputbase[index[j]].Power(exponent);
}

// Matrix rows 0 .. M-1 take the present rows in order and yield the missing inputs; rows
// M .. M+Q-1 take the missing rows in order. The right-hand matrix holds the missing inputs'
// share of each equation; solving turns it into the identity.
template <class g>
bool ReedSolomon<g>::ComputeMatrix(CommandLine::NoiseLevel noiselevel) {
  // P + M equals n, so the columns of coefficients are the P present inputs followed by the M
  // recovery blocks used in place of the missing ones. With 4 inputs, 2 of them missing, and 1
  // recovery block to compute, O is 3: coefficients is 3 x 4 and righthand 3 x 3.
  const u32 M = missinginputs;
  const u32 P = presentinputs;
  const u32 O = M + missingrows;
  const u32 n = inputtotal;

  // Each missing input is an unknown and needs an equation of its own. This also keeps the search
  // for present rows below from running off the end; surplus present rows are ignored.
  if (presentrows < M) {
    std::cerr << "Not enough recovery blocks." << std::endl;
    return false;
  }
  // Beyond this point O is at least 1, and the progress figures can divide by it.
  if (O == 0) {
    std::cerr << "No output blocks." << std::endl;
    return false;
  }
  const bool normal = noiselevel >= CommandLine::nlNormal;
  const bool debug = noiselevel >= CommandLine::nlDebug;
  if (normal) std::cout << "Computing Reed Solomon matrix." << std::endl;

  std::vector<G> righthand;
  // Allocate zeroes the elements, and the code below relies on that by writing only the non-zero
  // parts of each row.
  if (!Allocate(coefficients, u64(O) * n) || (M > 0 && !Allocate(righthand, u64(O) * O))) {
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<G>().swap(coefficients);
    std::cerr << "Could not allocate buffer memory." << std::endl;
    return false;
  }

  size_t nextrow = 0;
  for (u32 r = 0; r < M; r++) {
    if (normal) PrintProgress("Constructing: ", u64(r) * 1000 / O);
    while (!rows[nextrow].present) nextrow++;
    const u16 exponent = rows[nextrow++].exponent;
    G* left = coefficients.data() + size_t(r) * n;
    FillPowers(left, P, presentindex, exponent);
    // The recovery block itself enters its equation with factor 1, in the column that belongs to
    // this row.
    left[P + r] = G(1);
    FillPowers(righthand.data() + size_t(r) * O, M, missingindex, exponent);
  }

  // The walk starts again from the first row, since present and missing rows may be mixed.
  nextrow = 0;
  for (u32 t = 0; t < missingrows; t++) {
    const u32 r = M + t;
    if (normal) PrintProgress("Constructing: ", u64(r) * 1000 / O);
    while (rows[nextrow].present) nextrow++;
    const u16 exponent = rows[nextrow++].exponent;
    FillPowers(coefficients.data() + size_t(r) * n, P, presentindex, exponent);
    if (M > 0) {
      G* right = righthand.data() + size_t(r) * O;
      FillPowers(right, M, missingindex, exponent);
      // A 1 on the diagonal stands for the block this row computes. The row's columns from P on
      // stay zero on the left until elimination brings in the recovery blocks.
      right[r] = G(1);
    }
  }
  if (normal) std::cout << "Constructing: done." << std::endl;

  if (M == 0) return true;

  if (debug) PrintMatrices(O, righthand.data());
  // M pivots are enough: columns M and up already have the identity's form, and the pivot rows are
  // zero there.
  if (!GaussElim(noiselevel, O, n, coefficients.data(), righthand.data(), M)) return false;
  if (normal) std::cout << "Solving: done." << std::endl;
  if (debug) PrintMatrices(O, righthand.data());
  return true;
}

// Gauss-Jordan elimination over both matrices. A zero pivot is exchanged with a later pivot row
// that has a non-zero entry in its column; only when there is none is the system singular.
template <class g>
bool ReedSolomon<g>::GaussElim(CommandLine::NoiseLevel noiselevel, unsigned int rowcount,
                               unsigned int leftcols, G* leftmatrix, G* rightmatrix,
                               unsigned int datamissing) {
  const bool normal = noiselevel >= CommandLine::nlNormal;
  const u64 progresstotal = u64(rowcount) * datamissing;
  u64 lastprogress = 0;

  for (unsigned int k = 0; k < datamissing; k++) {
    G* pivotleft = leftmatrix + size_t(k) * leftcols;
    G* pivotright = rightmatrix + size_t(k) * rowcount;

    // The search stops at datamissing because later rows describe blocks still to be computed and
    // cannot serve as equations for the missing inputs. Rows above k have already given their
    // pivots.
    if (pivotright[k].value == 0) {
      unsigned int other = k + 1;
      while (other < datamissing && rightmatrix[size_t(other) * rowcount + k].value == 0) other++;
      if (other == datamissing) {
        std::cerr << "Reed Solomon matrix cannot be solved." << std::endl;
        return false;
      }
      // Both halves of the equation move together. Row k still yields missing input k, as that is
      // decided by the pivot column and not by the row's origin.
      std::swap_ranges(pivotleft, pivotleft + leftcols, leftmatrix + size_t(other) * leftcols);
      std::swap_ranges(pivotright, pivotright + rowcount, rightmatrix + size_t(other) * rowcount);
    }

    // A copy, because pivotright[k] is overwritten before the rest of the row is divided.
    const G pivot = pivotright[k];
    if (pivot.value != 1) {
      for (unsigned int c = 0; c < leftcols; c++) {
        if (pivotleft[c].value != 0) pivotleft[c] /= pivot;
      }
      pivotright[k] = G(1);
      // Columns before k were cleared in this row by the earlier pivots, so the division can start
      // after the pivot.
      for (unsigned int c = k + 1; c < rowcount; c++) {
        if (pivotright[c].value != 0) pivotright[c] /= pivot;
      }
    }

    // Rows above the pivot are cleared too, so no back substitution is needed. Rows from
    // datamissing on are included, which replaces the missing inputs in them by present inputs and
    // recovery blocks.
    for (unsigned int l = 0; l < rowcount; l++) {
      if (normal) {
        // For k = 1, l = 2, rowcount 4 and datamissing 2 this is 6 * 1000 / 8 = 750, shown as
        // 75.0%.
        const u64 progress = (u64(k) * rowcount + l) * 1000 / progresstotal;
        if (progress != lastprogress) {
          PrintProgress("Solving: ", progress);
          lastprogress = progress;
        }
      }
      // The pivot row has a 1 in column k and would cancel itself to zero.
      if (l == k) continue;
      G* right = rightmatrix + size_t(l) * rowcount;
      const G scale = right[k];
      if (scale.value == 0) continue;
      AddScaledRow(leftmatrix + size_t(l) * leftcols, pivotleft, leftcols, scale);
      // Starting at k is enough, as the pivot row is zero to the left of it. Column k becomes
      // scale ^ scale x 1 = 0.
      AddScaledRow(right + k, pivotright + k, rowcount - k, scale);
    }
  }
  return true;
}

// row ^= source x factor over count elements, through the multiply-add kernel; the kernel takes
// GF(2^16) symbols in pairs, so an odd last element is done on its own.
template <class g>
void ReedSolomon<g>::AddScaledRow(G* row, const G* source, u32 count, G factor) const {
  static_assert(sizeof(G) == sizeof(typename G::ValueType), "rows are arrays of symbols");
  if constexpr (G::Bits == 16) {
    // For 5 elements the kernel handles 4, which is 8 bytes, and the fifth is done below. Rows
    // passed as right + k may start at an odd symbol, so they can be aligned to two bytes only.
    const u32 pairs = count & ~1u;
    ProcessBuffer16(factor, size_t(pairs) * sizeof(G), source, row);
    if (pairs != count) row[pairs] += source[pairs] * factor;
  } else {
    ProcessBuffer8(factor, count, source, row);
  }
}

// Lists the left matrix beside the right-hand one, bracketed by "/ \", "| |" and "\ /" marks.
template <class g>
void ReedSolomon<g>::PrintMatrices(u32 outcount, const G* rightmatrix) const {
  // One hexadecimal digit shows four bits: four digits for a 16-bit symbol, two for an 8-bit one.
  const int width = G::Bits / 4;
  auto printrow = [width](const G* row, u32 count) {
    for (u32 c = 0; c < count; c++)
      std::cout << ' ' << std::setw(width) << unsigned(row[c].value);
  };
  std::cout << std::hex << std::setfill('0');
  for (u32 r = 0; r < outcount; r++) {
    const bool first = r == 0;
    const bool last = !first && r + 1 == outcount;
    std::cout << (first ? "/" : last ? "\\" : "|");
    printrow(coefficients.data() + size_t(r) * inputtotal, inputtotal);
    std::cout << (first ? " \\ /" : last ? " / \\" : " | |");
    printrow(rightmatrix + size_t(r) * outcount, outcount);
    std::cout << (first ? " \\" : last ? " /" : " |") << std::endl;
  }
  // The base and fill character stay set on std::cout, so they are put back for later decimal
  // output.
  std::cout << std::dec << std::setw(0) << std::setfill(' ');
}

template <class g>
void ReedSolomon<g>::Accumulate(size_t length, u32 inputindex, const void* inputbuffer,
                                u32 outputindex, void* outputbuffer) const {
  // inputindex is a matrix column, not a position in the set: present inputs come first, then the
  // recovery blocks. The product is added to what outputbuffer holds, so it must be zeroed before
  // the first input.
  const G factor = coefficients[size_t(outputindex) * inputtotal + inputindex];
  if (factor.value == 0) return;
  if constexpr (G::Bits == 16)
    ProcessBuffer16(factor, length, inputbuffer, outputbuffer);
  else
    ProcessBuffer8(factor, length, inputbuffer, outputbuffer);
}

// The layout of the kernel set chosen at start-up; GF(2^8) inputs stay as they are.
template <class g>
void ReedSolomon<g>::PrepareInput(size_t length, void* buffer) const {
  if constexpr (G::Bits == 16) ChosenGfKernels().prepare16(length, buffer);
}

// A GF(2^16) input of coefficient zero goes to the group kernel too: it adds nothing, and
// leaving it out would cost a test of every coefficient in every call. A GF(2^8) one is left out.
template <class g>
void ReedSolomon<g>::AccumulateGroup(size_t length, u32 firstinput, u32 count,
                                     const void* const* inputs, u32 firstoutput, u32 outputcount,
                                     u8* outputs, size_t outputstride) const {
  auto row = [&](u32 j) {
    return coefficients.data() + size_t(firstoutput + j) * inputtotal + firstinput;
  };
  if constexpr (G::Bits == 16) {
    KORVANE_ASSERT(length % 4 == 0);
    // The kernel takes the inputs in batches, and the outputs in blocks, of these many.
    constexpr u32 kBatch = 64;
    constexpr u32 kBlock = 12;
    u16 factors[kBlock][kBatch];
    const u16* rows[kBlock];
    void* outs[kBlock];
    for (u32 first = 0; first < count; first += kBatch) {
      const u32 batch = std::min(count - first, kBatch);
      for (u32 j = 0; j < outputcount; j += kBlock) {
        const u32 block = std::min(outputcount - j, kBlock);
        for (u32 r = 0; r < block; r++) {
          const G* coefficient = row(j + r) + first;
          for (u32 k = 0; k < batch; k++) factors[r][k] = coefficient[k].value;
          rows[r] = factors[r];
          outs[r] = outputs + size_t(j + r) * outputstride;
        }
        ChosenGfKernels().process16groups(producttable.data(), rows, batch, block, length,
                                          inputs + first, outs);
      }
    }
  } else {
    for (u32 j = 0; j < outputcount; j++) {
      const G* coefficient = row(j);
      for (u32 k = 0; k < count; k++)
        if (coefficient[k].value != 0)
          ProcessBuffer8(coefficient[k], length, inputs[k], outputs + size_t(j) * outputstride);
    }
  }
}

// The kernel set chosen for this processor at start-up does the work; the portable kernels read
// the product table.
template <>
void ReedSolomon<Galois16>::ProcessBuffer16(G factor, size_t length, const void* in,
                                            void* out) const {
  KORVANE_ASSERT(length % 4 == 0);
  ChosenGfKernels().process16(producttable.data(), factor.value, length, in, out);
}

// Symbols here are single bytes, so length needs no multiple of four.
template <>
void ReedSolomon<Galois8>::ProcessBuffer8(G factor, size_t length, const void* in,
                                          void* out) const {
  ChosenGfKernels().process8(producttable.data(), factor.value, length, in, out);
}

// These instantiations stay at the end, because they cover only the members defined above them.
// The template bodies are in this source file, so another field type would need its own line here
// and its own specialisations.
template class ReedSolomon<Galois8>;
template class ReedSolomon<Galois16>;
