/*
 * Checks the log and antilog tables and the operators of Galois8 and Galois16 against reference
 * fields that work out products, inverses and powers separately. Field8 and Field16 pair a type
 * with its reference, and the typed tests run once for each pair. Operands travel as plain u32
 * from SampleElements and SamplePairs to both sides: Element turns them into field values, the
 * reference takes them as they are. The random samples come from generators with fixed seeds, so a
 * failure repeats on the next run.
 */
#include "galois.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "fieldreference.h"

namespace {

struct Field8 {
  typedef Galois8 G;
  static const ReferenceField& Reference() { return kGF8; }
};
struct Field16 {
  typedef Galois16 G;
  static const ReferenceField& Reference() { return kGF16; }
};

template <class F>
class GaloisField : public ::testing::Test {};
typedef ::testing::Types<Field8, Field16> Fields;
TYPED_TEST_SUITE(GaloisField, Fields);

// Every element of GF(2^8); for GF(2^16) the extremes and a fixed random sample.
template <class G>
std::vector<u32> SampleElements(size_t randomcount) {
  std::vector<u32> elements;
  if (G::Count == 256) {
    for (u32 v = 0; v < 256; v++) elements.push_back(v);
    return elements;
  }
  // These values are not masked with Limit, so they suit the larger field alone. They hold zero,
  // one, the generator 2, single high bits and the top two values.
  elements = {0, 1, 2, 3, 0x80, 0x100, 0x8000, 0x8001, 0xFFFE, 0xFFFF};
  std::mt19937 generator(1606);
  for (size_t i = 0; i < randomcount; i++) elements.push_back(generator() & G::Limit);
  return elements;
}

// All pairs of GF(2^8); for GF(2^16) a fixed random sample of pairs with the extremes.
template <class G>
std::vector<std::pair<u32, u32>> SamplePairs() {
  std::vector<std::pair<u32, u32>> pairs;
  if (G::Count == 256) {
    for (u32 a = 0; a < 256; a++)
      for (u32 b = 0; b < 256; b++) pairs.emplace_back(a, b);
    return pairs;
  }
  // A random count of zero leaves the ten fixed values, so this adds 100 pairs, among them zero on
  // either side and on both.
  const std::vector<u32> edges = SampleElements<G>(0);
  for (u32 a : edges)
    for (u32 b : edges) pairs.emplace_back(a, b);
  std::mt19937 generator(1607);
  for (int i = 0; i < 200000; i++) pairs.emplace_back(generator() & G::Limit, generator() & G::Limit);
  return pairs;
}

template <class G>
G Element(u32 v) {
  return G(typename G::ValueType(v));
}

TYPED_TEST(GaloisField, TablesHoldThePowersOfTwo) {
  typedef typename TypeParam::G G;
  const ReferenceField& reference = TypeParam::Reference();
  std::vector<int> occurrences(G::Count, 0);
  u32 power = 1;
  // Doubling with the reference from 1 visits 2^0 up to 2^(Limit-1). ASSERT stops at the first
  // wrong entry, as later ones would only repeat the news.
  for (u32 i = 0; i < G::Limit; i++) {
    ASSERT_EQ(G::GaloisAntilogTable[i], power) << "antilog " << i;
    ASSERT_EQ(G::GaloisLogTable[power], i) << "log " << power;
    occurrences[G::GaloisAntilogTable[i]]++;
    power = reference.Multiply(power, 2);
  }
  EXPECT_EQ(occurrences[0], 0);
  // Exactly one occurrence of each nonzero value shows that 2 generates the whole multiplicative
  // group, so the log table has an entry for each of them.
  for (u32 v = 1; v < G::Count; v++) ASSERT_EQ(occurrences[v], 1) << "value " << v;
  // Zero is no power of 2. True logs end at Limit - 1, which leaves Limit free to mark it, and the
  // antilog table maps that mark back to zero.
  EXPECT_EQ(G::GaloisLogTable[0], G::Limit);
  EXPECT_EQ(G::GaloisAntilogTable[G::Limit], 0u);
}

// Written-out values catch a mistake that the tables and the reference might share. For GF(2^8),
// doubling 0x80 gives 0x100, which the polynomial 0x11D reduces to 0x1D; for GF(2^16), 0x10000 is
// reduced by 0x1100B to 0x100B.
TEST(Galois, ListedTableEntries) {
  struct Case {
    const char* name;
    u32 actual;
    u32 expected;
  } cases[] = {
      {"GF8 antilog[0]", Galois8::GaloisAntilogTable[0], 1},
      {"GF8 antilog[1]", Galois8::GaloisAntilogTable[1], 2},
      {"GF8 antilog[8]", Galois8::GaloisAntilogTable[8], 0x1D},
      {"GF8 log[1]", Galois8::GaloisLogTable[1], 0},
      {"GF8 log[0]", Galois8::GaloisLogTable[0], 255},
      {"GF8 antilog[255]", Galois8::GaloisAntilogTable[255], 0},
      {"GF16 antilog[0]", Galois16::GaloisAntilogTable[0], 1},
      {"GF16 antilog[1]", Galois16::GaloisAntilogTable[1], 2},
      {"GF16 antilog[16]", Galois16::GaloisAntilogTable[16], 0x100B},
      {"GF16 log[1]", Galois16::GaloisLogTable[1], 0},
      {"GF16 log[0]", Galois16::GaloisLogTable[0], 65535},
      {"GF16 antilog[65535]", Galois16::GaloisAntilogTable[65535], 0},
      {"GF8 2 x 0x80", (Galois8(2) * Galois8(0x80)).value, 0x1D},
      {"GF16 2 x 0x8000", (Galois16(2) * Galois16(0x8000)).value, 0x100B},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TYPED_TEST(GaloisField, MultiplyMatchesCarrylessProduct) {
  typedef typename TypeParam::G G;
  const ReferenceField& reference = TypeParam::Reference();
  for (const auto& pair : SamplePairs<G>()) {
    const G a = Element<G>(pair.first), b = Element<G>(pair.second);
    ASSERT_EQ((a * b).value, reference.Multiply(pair.first, pair.second))
        << pair.first << " x " << pair.second;
    ASSERT_EQ((b * a).value, (a * b).value);
    G product = a;
    product *= b;
    ASSERT_EQ(product, a * b);
  }
}

TYPED_TEST(GaloisField, DivisionUndoesMultiplication) {
  typedef typename TypeParam::G G;
  const ReferenceField& reference = TypeParam::Reference();
  for (const auto& pair : SamplePairs<G>()) {
    const G a = Element<G>(pair.first), b = Element<G>(pair.second);
    if (b.value == 0) {
      // Zero divided by zero is defined as zero. Other dividends over zero stop the process, so
      // they are skipped here and tried in DivisionByZeroStops.
      if (a.value == 0) {
        ASSERT_EQ((a / b).value, 0u) << "0 / 0";
      }
      continue;
    }
    ASSERT_EQ((a * b) / b, a) << pair.first << " x " << pair.second;
    ASSERT_EQ((a / b).value, reference.Multiply(pair.first, reference.Inverse(pair.second)));
    ASSERT_EQ((b / b).value, 1u);
  }
}

TEST(Galois, DivisionByZeroStops) {
  EXPECT_DEATH(Galois8(7) /= Galois8(0), "right.value != 0");
  EXPECT_DEATH(Galois16(0x1234) / Galois16(0), "right.value != 0");
}

TYPED_TEST(GaloisField, PowerMatchesRepeatedMultiplication) {
  typedef typename TypeParam::G G;
  const ReferenceField& reference = TypeParam::Reference();
  for (u32 x : SampleElements<G>(54)) {
    u32 expected = 1;
    // Exponents to 600 pass the period of 255 in GF(2^8) twice, at 255 and 510. Starting from 1
    // also demands that zero to the power 0 is 1.
    for (u32 e = 0; e <= 600; e++) {
      ASSERT_EQ(Element<G>(x).Power(e).value, expected) << x << " ^ " << e;
      expected = reference.Multiply(expected, x);
    }
  }
}

TYPED_TEST(GaloisField, LargeExponentsAreReducedFully) {
  typedef typename TypeParam::G G;
  const ReferenceField& reference = TypeParam::Reference();
  std::vector<u32> exponents = {G::Limit,     G::Limit + 1, G::Count,  G::Count + 1,
                                65535,        65536,        65537,     131071,
                                1000000007u,  0x7FFFFFFFu,  0xFFFFFFFEu, 0xFFFFFFFFu};
  // The step gives 261 exponents, and 251 shares no factor with 255, so all remainders modulo 255
  // occur.
  for (u32 e = 256; e < 65536; e += 251) exponents.push_back(e);
  for (u32 x : SampleElements<G>(54)) {
    const G element = Element<G>(x);
    for (u32 e : exponents) {
      ASSERT_EQ(element.Power(e).value, reference.Power(x, e)) << x << " ^ " << e;
      // Zero is left out because reducing the exponent changes its result: 0 to the power Limit is
      // 0, but Limit % Limit is 0 and 0 to the power 0 is 1.
      if (x != 0) {
        ASSERT_EQ(element.Power(e), element.Power(e % G::Limit)) << x << " ^ " << e;
      }
      // Without this bound e + Limit would wrap around 2^32 and name an unrelated power.
      if (e < 0xFFFFFFFFu - G::Limit) {
        ASSERT_EQ(element.Power(e + G::Limit), element.Power(e));
      }
    }
    if (x != 0) {
      ASSERT_EQ(element.Power(G::Limit).value, 1u) << x;
    }
  }
}

TYPED_TEST(GaloisField, PowerOfZeroAndOfTwo) {
  typedef typename TypeParam::G G;
  EXPECT_EQ(G().Power(0).value, 1u);
  for (u32 e : {1u, 2u, G::Limit, 0xFFFFFFFFu}) EXPECT_EQ(G().Power(e).value, 0u) << e;
  for (u32 e = 0; e < 3 * G::Count; e += 7)
    ASSERT_EQ(G(2).Power(e).value, G::GaloisAntilogTable[e % G::Limit]) << e;
}

// In fields of characteristic 2 each element is its own negative, so a + a is 0 and subtraction is
// the same operation as addition.
TYPED_TEST(GaloisField, AdditionAndSubtractionAreXor) {
  typedef typename TypeParam::G G;
  for (const auto& pair : SamplePairs<G>()) {
    const G a = Element<G>(pair.first), b = Element<G>(pair.second);
    ASSERT_EQ((a + b).value, pair.first ^ pair.second);
    ASSERT_EQ(a - b, a + b);
    ASSERT_EQ((a + a).value, 0u);
    G sum = a;
    sum += b;
    ASSERT_EQ(sum, a + b);
    sum -= b;
    ASSERT_EQ(sum, a);
  }
}

}  // namespace
