// The Reed-Solomon matrix engine over one Galois field: it expresses every missing input and
// every wanted recovery block as a sum of products of the data the caller holds, and applies
// those coefficients to whole buffers.
#ifndef KORVANE_REEDSOLOMON_H
#define KORVANE_REEDSOLOMON_H

#include <vector>

#include "commandline.h"
#include "galois.h"

// One recovery block: whether the caller holds it, and its exponent.
struct CodingRow {
  bool present;
  u16 exponent;
};

template <class g>
class ReedSolomon {
 public:
  typedef g G;
  typedef std::vector<typename G::ValueType> ProductTable;

  ReedSolomon();

  // One flag per input, in input order; true when the caller holds that input. False after a
  // message when the field has no base left for an input (GF(2^16) only).
  bool DeclareInputs(const std::vector<bool>& present);
  bool DeclareAllInputs(u32 count);
  void DeclareOutput(bool present, u16 exponent);

  // Builds and solves the matrix; true when the coefficients are ready.
  bool ComputeMatrix(CommandLine::NoiseLevel noiselevel);

  // output ^= coefficient(outputindex, inputindex) x input over length bytes. Inputs are the
  // present inputs in ascending order, then the present rows used; outputs the missing inputs in
  // ascending order, then the missing rows, each in declaration order.
  void Accumulate(size_t length, u32 inputindex, const void* inputbuffer, u32 outputindex,
                  void* outputbuffer) const;

  // Rearranges the length bytes of an input at buffer for AccumulateGroup, once per input
  // however many outputs it goes into.
  void PrepareInput(size_t length, void* buffer) const;

  // Output firstoutput + j, at outputs + j x outputstride, ^= the sum over k < count of
  // coefficient(firstoutput + j, firstinput + k) x inputs[k], for every j < outputcount, each
  // over length bytes: the same bytes as one Accumulate per input and output on the inputs as
  // they were before PrepareInput, in one sweep of each output. Each input is a buffer that
  // PrepareInput went over, or a part of one that starts a multiple of 256 bytes from its start
  // and ends at its end or a multiple of 256 bytes from its start.
  void AccumulateGroup(size_t length, u32 firstinput, u32 count, const void* const* inputs,
                       u32 firstoutput, u32 outputcount, u8* outputs, size_t outputstride) const;

  // out ^= factor x in, in and out at any alignment. ProcessBuffer16 (GF(2^16) only) takes 16-bit
  // little-endian symbols and a length that is a multiple of 4; ProcessBuffer8 (GF(2^8) only)
  // takes bytes and any length.
  void ProcessBuffer16(G factor, size_t length, const void* in, void* out) const;
  void ProcessBuffer8(G factor, size_t length, const void* in, void* out) const;

 private:
  // Solves rowcount x leftcols of leftmatrix against the rowcount x rowcount rightmatrix,
  // pivoting on the first datamissing columns; false when the system is singular.
  bool GaussElim(CommandLine::NoiseLevel noiselevel, unsigned int rowcount, unsigned int leftcols,
                 G* leftmatrix, G* rightmatrix, unsigned int datamissing);
  // row ^= source x factor over count elements.
  void AddScaledRow(G* row, const G* source, u32 count, G factor) const;
  void BuildProductTable();
  // The base of the next input; counter carries the walk over the inputs.
  static bool NextInputBase(u32& counter, G& base);
  // row[j] = base of input index[j] raised to exponent, for j < count.
  void FillPowers(G* row, u32 count, const std::vector<u32>& index, u16 exponent) const;
  void PrintMatrices(u32 outcount, const G* rightmatrix) const;

  u32 inputtotal;
  u32 presentinputs;
  u32 missinginputs;
  std::vector<u32> presentindex;
  std::vector<u32> missingindex;
  std::vector<G> inputbase;

  u32 rowtotal;
  u32 presentrows;
  u32 missingrows;
  std::vector<CodingRow> rows;

  std::vector<G> coefficients;
  ProductTable producttable;
};

template <>
void ReedSolomon<Galois16>::ProcessBuffer16(G factor, size_t length, const void* in,
                                            void* out) const;
template <>
void ReedSolomon<Galois8>::ProcessBuffer8(G factor, size_t length, const void* in,
                                          void* out) const;

#endif
