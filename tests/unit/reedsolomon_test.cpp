/*
 * Checks the Reed Solomon engine in GF(2^8) and GF(2^16) against separate reference arithmetic:
 * making recovery blocks, repair, refusals, printed progress and the buffer kernels. The engine is
 * driven in a fixed order: declare the inputs, declare the output rows, compute the matrix, then
 * accumulate input columns into output blocks. RecoverySet holds random data with its recovery
 * blocks and carries most repair tests: it predicts from the reference whether a system can be
 * solved, then compares rebuilt blocks with the data. Console text is captured and compared
 * exactly in many tests, so a changed message or progress step in the engine fails here too.
 */
#include "reedsolomon.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fieldreference.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

typedef std::vector<u8> Block;

const char kSingular[] = "Reed Solomon matrix cannot be solved.\n";

template <class G>
const ReferenceField& Reference() {
  return G::Bits == 8 ? kGF8 : kGF16;
}

// The base input i must get, worked out from its definition: (i + 1) mod 256 in GF(2^8); in
// GF(2^16) 2^K for the i-th K >= 1 coprime to 65535.
template <class G>
u32 ReferenceBase(u32 input) {
  if (G::Bits == 8) return (input + 1) % 256;
  // Built on the first GF(2^16) call and kept for later ones. 65535 = 3 x 5 x 17 x 257 has 2 x 4 x
  // 16 x 256 = 32768 coprime exponents below it, beginning 1, 2, 4, 7, 8.
  static const std::vector<u32> exponents = [] {
    std::vector<u32> k;
    for (u32 K = 1; K < 65535; K++)
      if (std::gcd(K, 65535u) == 1) k.push_back(K);
    return k;
  }();
  // The lookup is bounds-checked: input 32767 takes the last exponent, and input 32768 throws
  // instead of reading past the table.
  return kGF16.Power(2, exponents.at(input));
}

constexpr size_t SymbolSize(unsigned int bits) { return bits / 8; }

// The index counts symbols, not bytes. GF(2^16) symbols are stored low byte first, so the bytes 0B
// 10 read as 0x100B.
template <class G>
u32 Symbol(const Block& block, size_t index) {
  return G::Bits == 8 ? block[index] : block[2 * index] | u32(block[2 * index + 1]) << 8;
}

// Addition in both fields is XOR, so the value is split into bytes, low byte first as in Symbol,
// and XORed into place. Bytes of other symbols stay as they are.
template <class G>
void AddToSymbol(Block& block, size_t index, u32 value) {
  for (size_t b = 0; b < SymbolSize(G::Bits); b++)
    block[SymbolSize(G::Bits) * index + b] ^= u8(value >> (8 * b));
}

Block RandomBlock(size_t length, std::mt19937& generator) {
  Block block(length);
  for (auto& byte : block) byte = u8(generator());
  return block;
}

// The coefficient of one output and input, read back through Accumulate from a unit symbol.
template <class G>
u32 CoefficientOf(const ReedSolomon<G>& rs, u32 output, u32 input) {
  // Four bytes are used because the GF(2^16) kernel asserts a length divisible by 4. The first
  // symbol is 1 in either field and the rest are 0, so adding the product to a zeroed block leaves
  // the coefficient itself in symbol 0.
  const Block unit = {1, 0, 0, 0};
  Block out(4, 0);
  rs.Accumulate(4, input, unit.data(), output, out.data());
  return Symbol<G>(out, 0);
}

// The matrix of bases of the missing inputs raised to the exponents of the rows used.
template <class G>
std::vector<u32> RepairSystem(const std::vector<u32>& missing, const std::vector<u16>& exponents) {
  // Stored row by row: one row for each exponent and one column for each missing input, both in
  // the order given. MeetsZeroPivot depends on that order, because swapping rows changes its
  // leading minors.
  std::vector<u32> matrix;
  for (u16 e : exponents)
    for (u32 input : missing) matrix.push_back(Reference<G>().Power(ReferenceBase<G>(input), e));
  return matrix;
}

// True when elimination without row exchanges meets a zero pivot: a leading minor is singular.
template <class G>
bool MeetsZeroPivot(const std::vector<u32>& matrix, size_t size) {
  // The last step, k = size, tests the whole matrix, so a singular system also returns true.
  // Callers therefore pair this with a solvability check. The rows {0, 1} and {1, 1} return true
  // at k = 1 although the whole matrix is invertible.
  for (size_t k = 1; k <= size; k++) {
    std::vector<u32> minor;
    for (size_t r = 0; r < k; r++)
      for (size_t c = 0; c < k; c++) minor.push_back(matrix[r * size + c]);
    if (!Reference<G>().Invertible(minor, k)) return true;
  }
  return false;
}

// Data blocks with recovery blocks made by the engine and checked against the definition.
template <class G>
struct RecoverySet {
  // With all inputs declared present, each row that is not present is a recovery block to create.
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow.
  RecoverySet(u32 inputcount, size_t length, const std::vector<u16>& exponentlist, unsigned seed)
      : exponents(exponentlist) {
    std::mt19937 generator(seed);
    for (u32 i = 0; i < inputcount; i++) data.push_back(RandomBlock(length, generator));

    ReedSolomon<G> rs;
    EXPECT_TRUE(rs.DeclareAllInputs(inputcount));
    for (u16 e : exponents) rs.DeclareOutput(false, e);
    EXPECT_TRUE(rs.ComputeMatrix(CommandLine::nlSilent));
    // Accumulate adds into its output, so the blocks must start at zero before the first input is
    // added.
    recovery.assign(exponents.size(), Block(length, 0));
    for (u32 i = 0; i < inputcount; i++)
      for (u32 j = 0; j < exponents.size(); j++)
        rs.Accumulate(length, i, data[i].data(), j, recovery[j].data());

    // The same blocks computed from the definition: recovery symbol s is the sum over the inputs
    // of base^exponent times symbol s of that input. The repair checks can then treat the recovery
    // blocks as known good values.
    for (u32 j = 0; j < exponents.size(); j++) {
      Block expected(length, 0);
      for (u32 i = 0; i < inputcount; i++) {
        const u32 factor = Reference<G>().Power(ReferenceBase<G>(i), exponents[j]);
        for (size_t s = 0; s < length / SymbolSize(G::Bits); s++)
          AddToSymbol<G>(expected, s, Reference<G>().Multiply(factor, Symbol<G>(data[i], s)));
      }
      EXPECT_EQ(recovery[j], expected) << "recovery block with exponent " << exponents[j];
    }
  }

  // Rebuilds the missing inputs from the recovery blocks numbered in used (ascending), checks
  // that the engine solves exactly the systems that can be solved and that it gives the data
  // back. Returns whether it solved the system.
  bool CheckRepair(const std::vector<u32>& missing, const std::vector<u32>& used) const {
    // Both lists must have the same length, as the reference system is square with missing.size()
    // rows. The entries of missing index data, and those of used index exponents and recovery.
    std::vector<bool> present(data.size(), true);
    for (u32 input : missing) present[input] = false;
    std::vector<u16> usedexponents;
    for (u32 u : used) usedexponents.push_back(exponents[u]);
    // The expected outcome comes from the reference field alone, so an engine that gives up on a
    // solvable system fails the test just as one that accepts a singular system does.
    const bool solvable =
        Reference<G>().Invertible(RepairSystem<G>(missing, usedexponents), missing.size());

    ReedSolomon<G> rs;
    EXPECT_TRUE(rs.DeclareInputs(present));
    for (u16 e : usedexponents) rs.DeclareOutput(true, e);
    // Capture must end before the expectations below, so that their own messages are not
    // swallowed. A solved system has to leave standard error empty.
    CaptureStderr();
    const bool solved = rs.ComputeMatrix(CommandLine::nlSilent);
    const std::string errors = GetCapturedStderr();
    EXPECT_EQ(solved, solvable);
    EXPECT_EQ(errors, solved ? "" : kSingular);
    if (!solved) return false;

    // Column order is part of the engine's contract: first the present inputs in ascending order,
    // then the recovery blocks in the order their rows were declared. With 5 inputs, missing {1,
    // 3} and used {0, 2}, the columns are data 0, 2, 4 and then recovery 0, 2.
    std::vector<const Block*> inputs;
    for (u32 i = 0; i < data.size(); i++)
      if (present[i]) inputs.push_back(&data[i]);
    for (u32 u : used) inputs.push_back(&recovery[u]);
    const size_t length = data[0].size();
    std::vector<Block> rebuilt(missing.size(), Block(length, 0));
    // Output row r rebuilds the r-th missing input in ascending order, which is why missing has to
    // be sorted for the comparison below.
    for (u32 c = 0; c < inputs.size(); c++)
      for (u32 r = 0; r < missing.size(); r++)
        rs.Accumulate(length, c, inputs[c]->data(), r, rebuilt[r].data());
    for (u32 r = 0; r < missing.size(); r++)
      EXPECT_EQ(rebuilt[r], data[missing[r]]) << "input " << missing[r];
    return true;
  }

  std::vector<u16> exponents;
  std::vector<Block> data;
  std::vector<Block> recovery;
};

// Gives the positions of the set bits in ascending order, the order CheckRepair needs: mask 11
// (binary 1011) gives 0, 1, 3. A zero mask gives an empty list.
std::vector<u32> BitsOf(u32 mask) {
  std::vector<u32> bits;
  for (u32 b = 0; mask >> b; b++)
    if (mask >> b & 1) bits.push_back(b);
  return bits;
}

// Every set of missing inputs no larger than the number of recovery blocks, with every choice of
// that many recovery blocks. Returns how many systems needed a row exchange.
template <class G>
int RepairEverySubset(const RecoverySet<G>& set) {
  const u32 inputs = u32(set.data.size());
  const u32 rows = u32(set.exponents.size());
  int exchanges = 0;
  for (u32 missingmask = 1; missingmask < (1u << inputs); missingmask++) {
    const std::vector<u32> missing = BitsOf(missingmask);
    if (missing.size() > rows) continue;
    for (u32 usedmask = 1; usedmask < (1u << rows); usedmask++) {
      const std::vector<u32> used = BitsOf(usedmask);
      // Pairs of equal size keep the system square. Five inputs and four rows give 5x4 + 10x6 +
      // 10x4 + 5x1 = 125 systems.
      if (used.size() != missing.size()) continue;
      SCOPED_TRACE("missing mask " + std::to_string(missingmask) + ", rows mask " +
                   std::to_string(usedmask));
      std::vector<u16> exponents;
      for (u32 u : used) exponents.push_back(set.exponents[u]);
      const std::vector<u32> system = RepairSystem<G>(missing, exponents);
      // CheckRepair has to stand first: with the operands swapped, && would skip the repair
      // wherever no zero pivot occurs. Its result also keeps singular systems, for which
      // MeetsZeroPivot is true as well, out of the count.
      if (set.CheckRepair(missing, used) && MeetsZeroPivot<G>(system, missing.size()))
        exchanges++;
    }
  }
  return exchanges;
}

TEST(ReedSolomonRepair, EverySubsetOfSmallSets) {
  // Consecutive exponents give Vandermonde systems, all solvable.
  RepairEverySubset(RecoverySet<Galois16>(4, 12, {0, 1, 2, 3}, 1));
  // A GF(2^8) symbol is one byte, so a length of 7 is valid here, while the GF(2^16) sets need
  // multiples of 4.
  RepairEverySubset(RecoverySet<Galois8>(5, 7, {0, 1, 2, 3}, 2));
  // Exponents 21845 apart make bases 2^K and 2^K' with K - K' divisible by 3 coincide: some
  // systems are singular, some need a row exchange.
  EXPECT_GT(RepairEverySubset(RecoverySet<Galois16>(5, 8, {0, 21845, 21846, 43690}, 3)), 0);
  // In GF(2^8) exponent differences sharing factors with 255 do the same.
  EXPECT_GT(RepairEverySubset(RecoverySet<Galois8>(5, 5, {0, 51, 85, 102}, 4)), 0);
}

template <class G>
void RepairAtRandom(u32 inputcount, u32 recoverycount, u32 exponentrange, unsigned seed) {
  // The recovery count must not exceed the input count or the exponent range: exponents are taken
  // from the front of the shuffled range, and up to that many inputs are declared missing.
  // Shuffling a full range instead of drawing numbers keeps the exponents distinct.
  std::mt19937 generator(seed);
  std::vector<u16> exponents(exponentrange);
  std::iota(exponents.begin(), exponents.end(), 0);
  std::shuffle(exponents.begin(), exponents.end(), generator);
  exponents.resize(recoverycount);
  std::sort(exponents.begin(), exponents.end());
  const RecoverySet<G> set(inputcount, 16, exponents, seed);

  for (int trial = 0; trial < 12; trial++) {
    // Between 1 and recoverycount blocks go missing, so the system is never empty and there are
    // enough rows for it.
    const u32 count = 1 + generator() % recoverycount;
    std::vector<u32> inputs(inputcount), rows(recoverycount);
    std::iota(inputs.begin(), inputs.end(), 0);
    std::iota(rows.begin(), rows.end(), 0);
    std::shuffle(inputs.begin(), inputs.end(), generator);
    std::shuffle(rows.begin(), rows.end(), generator);
    std::vector<u32> missing(inputs.begin(), inputs.begin() + count);
    std::vector<u32> used(rows.begin(), rows.begin() + count);
    // Shuffling picks the subset and sorting restores the ascending order that CheckRepair relies
    // on to match columns and outputs.
    std::sort(missing.begin(), missing.end());
    std::sort(used.begin(), used.end());
    SCOPED_TRACE("trial " + std::to_string(trial));
    // The result is ignored on purpose: random exponents may give a singular system, and
    // CheckRepair verifies that outcome too.
    set.CheckRepair(missing, used);
  }
}

TEST(ReedSolomonRepair, RandomLargerSets) {
  RepairAtRandom<Galois16>(300, 20, 65536, 11);
  RepairAtRandom<Galois8>(120, 12, 255, 12);
}

TEST(ReedSolomonRepair, ZeroPivotIsExchangedWithALaterRow) {
  // Missing inputs 0, 2 and 4 have the bases 2^1, 2^4 and 2^8. With exponents 0 and 21845 the
  // first two columns of the first two rows are equal (3 x 21845 = 65535), so elimination in
  // order finds the second pivot zero; the row of exponent 21846 supplies it.
  const std::vector<u32> missing = {0, 2, 4};
  const RecoverySet<Galois16> set(7, 12, {0, 21845, 21846}, 21);
  const std::vector<u32> system = RepairSystem<Galois16>(missing, set.exponents);
  // These two conditions guard the test's premise: a leading minor is singular, yet the whole
  // system is not. If the exponents or missing inputs are changed so that no exchange is needed,
  // the test stops here instead of passing without exercising it.
  ASSERT_TRUE(MeetsZeroPivot<Galois16>(system, 3));
  ASSERT_TRUE(kGF16.Invertible(system, 3));
  EXPECT_TRUE(set.CheckRepair(missing, {0, 1, 2}));
}

TEST(ReedSolomonRepair, ZeroFirstPivotInGF8) {
  // Input 255 has the base 0, which is 0 in every row but that of exponent 0; taking the row of
  // exponent 1 first puts a zero in the first pivot.
  const RecoverySet<Galois8> set(257, 5, {1, 0}, 22);
  // Their bases are 256 mod 256 = 0 and 257 mod 256 = 1. The row of exponent 1 is therefore {0, 1}
  // and that of exponent 0 is {1, 1}, since 0^0 counts as 1, so the system is solvable once the
  // rows are exchanged.
  const std::vector<u32> missing = {255, 256};
  ASSERT_TRUE(MeetsZeroPivot<Galois8>(RepairSystem<Galois8>(missing, set.exponents), 2));
  EXPECT_TRUE(set.CheckRepair(missing, {0, 1}));
}

TEST(ReedSolomonRepair, SingularSystemsFailWithOneLine) {
  // Inputs 0 and 256 share the base 1 in GF(2^8).
  const RecoverySet<Galois8> set8(257, 5, {0, 1}, 31);
  EXPECT_FALSE(set8.CheckRepair({0, 256}, {0, 1}));
  // 2^1 and 2^4 raised to 0 and to 21845 give two equal rows.
  const RecoverySet<Galois16> set16(4, 8, {0, 21845}, 32);
  EXPECT_FALSE(set16.CheckRepair({0, 2}, {0, 1}));
}

TEST(ReedSolomonRepair, OneBlockFromTheExponentZeroRowIsTheXorOfTheRest) {
  ReedSolomon<Galois16> rs;
  ASSERT_TRUE(rs.DeclareInputs({true, true, false, true, true}));
  rs.DeclareOutput(true, 0);
  ASSERT_TRUE(rs.ComputeMatrix(CommandLine::nlSilent));
  // The recovery block of exponent 0 is the XOR of all five inputs, so the missing one is the XOR
  // of that block and the four present inputs. That makes five columns, each with coefficient 1.
  for (u32 column = 0; column < 5; column++) EXPECT_EQ(CoefficientOf(rs, 0, column), 1u) << column;
}

// Missing inputs and missing rows in one system: the elimination updates the rows of both, over
// odd and even row lengths (the GF(2^16) rows are updated two symbols at a time).
template <class G>
void RepairWithNewRows(u32 inputcount, const std::vector<u32>& missing, unsigned seed) {
  const std::vector<u16> exponents = {0, 1, 2, 3, 4, 5, 6};
  const u32 M = u32(missing.size());
  const RecoverySet<G> set(inputcount, 12, exponents, seed);
  std::vector<bool> present(inputcount, true);
  for (u32 input : missing) present[input] = false;
  ReedSolomon<G> rs;
  ASSERT_TRUE(rs.DeclareInputs(present));
  // The first M rows are present and solve for the M missing inputs; the remaining rows are to be
  // computed. Exponents 0 to M-1 over distinct bases form a Vandermonde system, so the matrix can
  // be solved for any choice of missing inputs used here.
  for (u32 j = 0; j < exponents.size(); j++) rs.DeclareOutput(j < M, exponents[j]);
  ASSERT_TRUE(rs.ComputeMatrix(CommandLine::nlSilent));

  std::vector<const Block*> inputs;
  for (u32 i = 0; i < inputcount; i++)
    if (present[i]) inputs.push_back(&set.data[i]);
  // Just the present recovery blocks are fed in. There are inputcount - M data columns and M
  // recovery columns, so the column count equals inputcount.
  for (u32 j = 0; j < M; j++) inputs.push_back(&set.recovery[j]);
  std::vector<Block> outputs(exponents.size(), Block(12, 0));
  for (u32 c = 0; c < inputs.size(); c++)
    for (u32 r = 0; r < exponents.size(); r++)
      rs.Accumulate(12, c, inputs[c]->data(), r, outputs[r].data());
  for (u32 r = 0; r < M; r++) EXPECT_EQ(outputs[r], set.data[missing[r]]) << "input " << missing[r];
  // These recovery blocks were not given to the engine, so their rows must reproduce them from the
  // present data and the first M recovery blocks alone.
  for (u32 r = M; r < exponents.size(); r++)
    EXPECT_EQ(outputs[r], set.recovery[r]) << "row of exponent " << exponents[r];
}

TEST(ReedSolomonRepair, MissingRowsBesideMissingInputs) {
  RepairWithNewRows<Galois16>(9, {1, 4, 8}, 41);      // 9 columns, 7 rows
  RepairWithNewRows<Galois16>(10, {0, 3, 6, 7}, 42);  // 10 columns, 7 rows
  RepairWithNewRows<Galois8>(9, {2, 5}, 43);
}

TEST(ReedSolomonCoefficients, CreationUsesThePowersOfTheBases) {
  // 65535 is the largest exponent a u16 holds and also the order of the multiplicative group of
  // GF(2^16), so its row is all ones, like that of exponent 0.
  const std::vector<u16> exponents = {0, 1, 5, 65535};
  ReedSolomon<Galois16> rs;
  ASSERT_TRUE(rs.DeclareAllInputs(9));
  for (u16 e : exponents) rs.DeclareOutput(false, e);
  ASSERT_TRUE(rs.ComputeMatrix(CommandLine::nlSilent));
  for (u32 j = 0; j < exponents.size(); j++)
    for (u32 i = 0; i < 9; i++)
      EXPECT_EQ(CoefficientOf(rs, j, i), kGF16.Power(ReferenceBase<Galois16>(i), exponents[j]))
          << "row " << j << " input " << i;
  // The first bases are 2^1, 2^2, 2^4, 2^7 and 2^8.
  const u32 bases[] = {2, 4, 16, 128, 256};
  for (u32 i = 0; i < 5; i++) EXPECT_EQ(CoefficientOf(rs, 1, i), bases[i]) << i;
}

TEST(ReedSolomonCoefficients, GF8BasesWrapAfter255) {
  ReedSolomon<Galois8> rs;
  ASSERT_TRUE(rs.DeclareAllInputs(258));
  rs.DeclareOutput(false, 0);
  rs.DeclareOutput(false, 1);
  ASSERT_TRUE(rs.ComputeMatrix(CommandLine::nlSilent));
  for (u32 i = 0; i < 258; i++) {
    // Holds for input 255 as well, whose base is 0: the engine has to take 0^0 as 1.
    EXPECT_EQ(CoefficientOf(rs, 0, i), 1u) << i;
    EXPECT_EQ(CoefficientOf(rs, 1, i), (i + 1) % 256) << i;
  }
  EXPECT_EQ(CoefficientOf(rs, 1, 254), 255u);
  EXPECT_EQ(CoefficientOf(rs, 1, 255), 0u);
  EXPECT_EQ(CoefficientOf(rs, 1, 256), 1u);
}

TEST(ReedSolomonCoefficients, ZeroCoefficientLeavesTheOutputAlone) {
  ReedSolomon<Galois8> rs;
  ASSERT_TRUE(rs.DeclareAllInputs(256));
  rs.DeclareOutput(false, 1);
  ASSERT_TRUE(rs.ComputeMatrix(CommandLine::nlSilent));
  std::mt19937 generator(41);
  const Block in = RandomBlock(13, generator);
  // The output starts with random bytes, so a kernel that overwrote it with the zero product,
  // instead of adding it, would be noticed. Input 255 has base 0, which the exponent 1 row keeps
  // as its coefficient.
  Block out = RandomBlock(13, generator);
  const Block before = out;
  rs.Accumulate(in.size(), 255, in.data(), 0, out.data());
  EXPECT_EQ(out, before);
}

TEST(ReedSolomonInputs, The32769thGF16InputIsRefused) {
  {
    ReedSolomon<Galois16> rs;
    CaptureStderr();
    EXPECT_TRUE(rs.DeclareAllInputs(32768));
    EXPECT_EQ(GetCapturedStderr(), "");
    // The walk over the exponents ends at 65534, the last one coprime to 65535.
    rs.DeclareOutput(false, 1);
    ASSERT_TRUE(rs.ComputeMatrix(CommandLine::nlSilent));
    EXPECT_EQ(CoefficientOf(rs, 0, 32767), kGF16.Power(2, 65534));
  }
  const char message[] = "Too many input blocks for Reed Solomon matrix.\n";
  {
    ReedSolomon<Galois16> rs;
    CaptureStderr();
    EXPECT_FALSE(rs.DeclareAllInputs(32769));
    EXPECT_EQ(GetCapturedStderr(), message);
  }
  {
    ReedSolomon<Galois16> rs;
    CaptureStderr();
    // The limit counts all inputs, present or missing: 40000 missing ones are refused when
    // declared, before any row exists.
    EXPECT_FALSE(rs.DeclareInputs(std::vector<bool>(40000, false)));
    EXPECT_EQ(GetCapturedStderr(), message);
  }
  {
    ReedSolomon<Galois8> rs;
    CaptureStderr();
    // GF(2^8) bases repeat after 256 inputs instead of running out, so the same count is accepted
    // here.
    EXPECT_TRUE(rs.DeclareAllInputs(40000));
    EXPECT_EQ(GetCapturedStderr(), "");
  }
}

TEST(ReedSolomonMatrix, RefusalsBeforeAnythingIsComputed) {
  // The cases are one missing input without rows, two missing inputs with one present row, and two
  // sets with nothing missing and no row to create. In the last one the present row is not needed,
  // so there is still no output.
  struct Case {
    std::vector<bool> present;
    std::vector<bool> rowspresent;
    const char* error;
  } cases[] = {
      {{true, false}, {}, "Not enough recovery blocks.\n"},
      {{false, false}, {true, false}, "Not enough recovery blocks.\n"},
      {{true, true}, {}, "No output blocks.\n"},
      {{true, true}, {true}, "No output blocks.\n"},
  };
  for (const Case& c : cases) {
    ReedSolomon<Galois16> rs;
    ASSERT_TRUE(rs.DeclareInputs(c.present));
    for (bool rowpresent : c.rowspresent) rs.DeclareOutput(rowpresent, 3);
    CaptureStdout();
    CaptureStderr();
    // Debug is the noisiest level used here, so empty standard output shows that the refusal comes
    // before the heading line is printed.
    EXPECT_FALSE(rs.ComputeMatrix(CommandLine::nlDebug));
    EXPECT_EQ(GetCapturedStderr(), c.error);
    EXPECT_EQ(GetCapturedStdout(), "");
  }
}

TEST(ReedSolomonMatrix, MatricesThatCannotBeAllocatedFailTheSetUp) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator stops the program instead of failing";
#else
  ReedSolomon<Galois16> rs;
  ASSERT_TRUE(rs.DeclareAllInputs(32768));
  // The counter is a u32 because a u16 would wrap to 0 after 65535 and the loop would never end.
  for (u32 e = 0; e < 65536; e++) rs.DeclareOutput(false, u16(e));
  // 65536 x 32768 coefficients take 4 GiB: beyond a 32-bit address space, and beyond the limit
  // set here on 64-bit hosts.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  if (sizeof(size_t) > 4) {
    rlimit limited = saved;
    // A soft limit may not exceed the hard one, hence the minimum with 1 GiB. The hard limit is
    // left unchanged, because an unprivileged process could not raise it again afterwards.
    limited.rlim_cur = std::min<rlim_t>(saved.rlim_max, rlim_t(1) << 30);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  }
  CaptureStderr();
  const bool computed = rs.ComputeMatrix(CommandLine::nlQuiet);
  const std::string errors = GetCapturedStderr();
  // The old limit is restored before the results are checked, so a failed expectation does not
  // leave the later tests short of memory.
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_FALSE(computed);
  EXPECT_EQ(errors, "Could not allocate buffer memory.\n");
#endif
}

// Runs ComputeMatrix at a noise level and returns what it printed on standard output.
template <class G>
std::string ComputeOutput(ReedSolomon<G>& rs, CommandLine::NoiseLevel level, bool expected = true) {
  // The capture is closed before the expectation, which keeps a failure message out of the
  // returned text.
  CaptureStdout();
  const bool computed = rs.ComputeMatrix(level);
  const std::string output = GetCapturedStdout();
  EXPECT_EQ(computed, expected);
  return output;
}

// Tests compare these with >=, so they rely on the enumerators growing with the amount of output.
const CommandLine::NoiseLevel kLevels[] = {CommandLine::nlSilent, CommandLine::nlQuiet,
                                           CommandLine::nlNormal, CommandLine::nlVerbose,
                                           CommandLine::nlDebug};

TEST(ReedSolomonOutput, ConstructingLinesForEveryRow) {
  // One line for each row, printed with the share done before it: row r of 4 shows r x 1000 / 4
  // tenths of a percent, so 0, 250, 500 and 750 print as 0.0% to 75.0%. Lines end in a carriage
  // return until the final one.
  const std::string normal =
      "Computing Reed Solomon matrix.\n"
      "Constructing: 0.0%\rConstructing: 25.0%\rConstructing: 50.0%\rConstructing: 75.0%\r"
      "Constructing: done.\n";
  for (CommandLine::NoiseLevel level : kLevels) {
    ReedSolomon<Galois16> rs;
    ASSERT_TRUE(rs.DeclareAllInputs(3));
    for (u16 e = 0; e < 4; e++) rs.DeclareOutput(false, e);
    // No input is missing, so there is nothing to solve and no matrix listing even at Debug.
    EXPECT_EQ(ComputeOutput(rs, level), level >= CommandLine::nlNormal ? normal : "") << level;
  }
}

TEST(ReedSolomonOutput, ConstructingRepeatsEqualValues) {
  ReedSolomon<Galois16> rs;
  ASSERT_TRUE(rs.DeclareAllInputs(1));
  // Row r prints r x 1000 / 2001 tenths, rounded down: rows 0, 1 and 2 give 0, and row 3 gives 1,
  // printed as 0.1%. Repeated values are still printed, unlike in the solving phase.
  for (u16 e = 0; e < 2001; e++) rs.DeclareOutput(false, e);
  const std::string output = ComputeOutput(rs, CommandLine::nlNormal);
  const std::string zero = "Constructing: 0.0%\r";
  size_t lines = 0, zeros = 0;
  for (size_t at = output.find("Constructing: "); at != std::string::npos;
       at = output.find("Constructing: ", at + 1)) {
    lines++;
    if (output.compare(at, zero.size(), zero) == 0) zeros++;
  }
  EXPECT_EQ(lines, 2001u + 1);  // every row, then "done."
  EXPECT_EQ(zeros, 3u);         // rows 0, 1 and 2 of 2001
}

TEST(ReedSolomonOutput, SolvingLinesOfASmallSystem) {
  ReedSolomon<Galois16> rs;
  // Two missing inputs and two rows make four steps, at 0, 25, 50 and 75 percent. The first is not
  // printed, because the solving phase prints a value when it differs from the last one, which
  // starts at 0.
  ASSERT_TRUE(rs.DeclareInputs({false, true, false}));
  rs.DeclareOutput(true, 0);
  rs.DeclareOutput(true, 1);
  EXPECT_EQ(ComputeOutput(rs, CommandLine::nlVerbose),
            "Computing Reed Solomon matrix.\n"
            "Constructing: 0.0%\rConstructing: 50.0%\rConstructing: done.\n"
            "Solving: 25.0%\rSolving: 50.0%\rSolving: 75.0%\rSolving: done.\n");
}

TEST(ReedSolomonOutput, SolvingValuesChangeAndStayBelow100) {
  // 40 x 45 = 1800 steps exceed the 1000 distinct values, so repeats occur. Step 1 gives 1000 /
  // 1800 = 0 and prints nothing, step 2 gives 1 (0.1%), step 3 gives 1 again and is skipped, and
  // the last step, 1799, gives 999 (99.9%).
  const u32 M = 40, O = 45;
  ReedSolomon<Galois16> rs;
  ASSERT_TRUE(rs.DeclareInputs(std::vector<bool>(M, false)));
  for (u16 e = 0; e < O; e++) rs.DeclareOutput(e < M, e);
  const std::string output = ComputeOutput(rs, CommandLine::nlNormal);

  std::vector<std::string> printed;
  for (size_t at = output.find("Solving: "); at != std::string::npos;
       at = output.find("Solving: ", at + 1)) {
    // A value ends at a carriage return or, for the last line, at a newline. The 9 skipped
    // characters are the length of "Solving: ".
    const size_t end = output.find_first_of("\r\n", at);
    printed.push_back(output.substr(at + 9, end - at - 9));
  }
  std::vector<std::string> expected;
  u64 last = 0;
  for (u32 k = 0; k < M; k++) {
    for (u32 l = 0; l < O; l++) {
      const u64 value = (u64(k) * O + l) * 1000 / (u64(O) * M);
      if (value == last) continue;
      last = value;
      expected.push_back(std::to_string(value / 10) + "." + std::to_string(value % 10) + "%");
    }
  }
  expected.push_back("done.");
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "0.0%"), 0);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "100.0%"), 0);
}

TEST(ReedSolomonOutput, OneRowMatrixListingAtDebugOnly) {
  // The left part has one column for the present input and one for the recovery block; the right
  // part has one for the missing input. With exponent 0 every coefficient is 1, so the pivot needs
  // no scaling and the listing is the same before and after solving.
  const std::string listing = "/ 0001 0001 \\ / 0001 \\\n";
  const std::string normal =
      "Computing Reed Solomon matrix.\nConstructing: 0.0%\rConstructing: done.\n";
  for (CommandLine::NoiseLevel level : kLevels) {
    ReedSolomon<Galois16> rs;
    ASSERT_TRUE(rs.DeclareInputs({false, true}));
    rs.DeclareOutput(true, 0);
    std::string expected;
    if (level >= CommandLine::nlNormal) expected = normal;
    if (level >= CommandLine::nlDebug) expected += listing;
    if (level >= CommandLine::nlNormal) expected += "Solving: done.\n";
    if (level >= CommandLine::nlDebug) expected += listing;
    EXPECT_EQ(ComputeOutput(rs, level), expected) << level;
  }
}

TEST(ReedSolomonOutput, ThreeRowMatrixListing) {
  // Three missing inputs with bases 1, 2 and 3, rows of exponents 0, 1 and 2.
  ReedSolomon<Galois8> rs;
  ASSERT_TRUE(rs.DeclareInputs({false, false, false}));
  for (u16 e = 0; e < 3; e++) rs.DeclareOutput(true, e);
  std::istringstream output(ComputeOutput(rs, CommandLine::nlDebug));
  std::vector<std::string> lines;
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2], "/ 01 00 00 \\ / 01 01 01 \\");
  EXPECT_EQ(lines[3], "| 00 01 00 | | 01 02 03 |");
  EXPECT_EQ(lines[4], "\\ 00 00 01 / \\ 01 04 05 /");
  EXPECT_EQ(lines[5].substr(lines[5].rfind('\r') + 1), "Solving: done.");

  // Afterwards the right-hand side is the identity and the left side the inverse of the system.
  const char* marks[3][3] = {{"/", " \\ /", " \\"}, {"|", " | |", " |"}, {"\\", " / \\", " /"}};
  const u32 system[3][3] = {{1, 1, 1}, {1, 2, 3}, {1, 4, 5}};
  u32 inverse[3][3];
  for (u32 r = 0; r < 3; r++) {
    std::istringstream line(lines[6 + r]);
    std::string open;
    // Reading the three hexadecimal numbers stops right after the third, so the rest of the line
    // still begins with the space before the middle marks.
    line >> open >> std::hex >> inverse[r][0] >> inverse[r][1] >> inverse[r][2];
    std::string rest;
    std::getline(line, rest);
    EXPECT_EQ(open, marks[r][0]);
    const std::string identity[3] = {" 01 00 00", " 00 01 00", " 00 00 01"};
    EXPECT_EQ(rest, marks[r][1] + identity[r] + marks[r][2]) << r;
  }
  for (u32 r = 0; r < 3; r++) {
    for (u32 c = 0; c < 3; c++) {
      // An entry of inverse times system, with XOR as the sum. Checking the product avoids writing
      // out the inverse by hand.
      u32 sum = 0;
      for (u32 k = 0; k < 3; k++) sum ^= kGF8.Multiply(inverse[r][k], system[k][c]);
      EXPECT_EQ(sum, r == c ? 1u : 0u) << r << ", " << c;
    }
  }
}

// Kernels against symbol-by-symbol multiplication, bytes past the length untouched.
template <class G, class Kernel>
void CheckKernel(const std::vector<u32>& factors, const std::vector<size_t>& lengths,
                 Kernel kernel) {
  std::mt19937 generator(51);
  for (u32 factor : factors) {
    for (size_t length : lengths) {
      const Block in = RandomBlock(length, generator);
      // The output has 8 random bytes beyond the length. They stay unchanged in the expected
      // block, so a kernel that writes too far fails, and the random start shows that products are
      // added rather than stored.
      const Block before = RandomBlock(length + 8, generator);
      Block out = before;
      kernel(G(typename G::ValueType(factor)), length, in.data(), out.data());
      Block expected = before;
      for (size_t s = 0; s < length / SymbolSize(G::Bits); s++)
        AddToSymbol<G>(expected, s, Reference<G>().Multiply(factor, Symbol<G>(in, s)));
      ASSERT_EQ(out, expected) << "factor " << factor << ", length " << length;
    }
  }
}

TEST(ReedSolomonKernels, ProcessBuffer16MatchesSymbolMultiplication) {
  std::mt19937 generator(52);
  // Includes 0 and 1, factors with a zero high or low byte, and the largest value; random ones are
  // added below.
  std::vector<u32> factors = {0, 1, 2, 0xFF, 0x100, 0x8000, 0xFFFF};
  for (int i = 0; i < 16; i++) factors.push_back(generator() & 0xFFFF);
  std::vector<size_t> lengths = {0, 4, 8, 12, 1024};
  for (int i = 0; i < 5; i++) lengths.push_back(4 * (generator() % 600));
  // No inputs or rows are declared: the kernels work without a computed matrix.
  const ReedSolomon<Galois16> rs;
  CheckKernel<Galois16>(factors, lengths, [&rs](Galois16 f, size_t n, const void* in, void* out) {
    rs.ProcessBuffer16(f, n, in, out);
  });
  // Factor 2 takes the symbol 0x8000 (bytes 00 80) to 0x100B (bytes 0B 10).
  const Block in = {0x00, 0x80, 0x01, 0x00};
  Block out(4, 0);
  rs.ProcessBuffer16(Galois16(2), 4, in.data(), out.data());
  EXPECT_EQ(out, Block({0x0B, 0x10, 0x02, 0x00}));
}

TEST(ReedSolomonKernels, ProcessBuffer16NeedsWholeWords) {
  const ReedSolomon<Galois16> rs;
  // Six bytes are three whole symbols but not whole 4-byte words, so the assertion must stop the
  // call. The 8-byte buffers are larger than the requested length.
  Block in(8, 1), out(8, 0);
  EXPECT_DEATH(rs.ProcessBuffer16(Galois16(3), 6, in.data(), out.data()), "length % 4 == 0");
}

TEST(ReedSolomonKernels, ProcessBuffer8MatchesSymbolMultiplication) {
  std::mt19937 generator(53);
  // The field is small enough to test every factor from 0 to 255.
  std::vector<u32> factors(256);
  std::iota(factors.begin(), factors.end(), 0);
  // The short lengths include each remainder modulo 4, since this kernel has to accept any number
  // of bytes, including none.
  std::vector<size_t> lengths = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 64, 1001};
  for (int i = 0; i < 3; i++) lengths.push_back(generator() % 2000);
  const ReedSolomon<Galois8> rs;
  CheckKernel<Galois8>(factors, lengths, [&rs](Galois8 f, size_t n, const void* in, void* out) {
    rs.ProcessBuffer8(f, n, in, out);
  });
}

}  // namespace
