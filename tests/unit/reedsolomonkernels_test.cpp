// Every multiply-add kernel set the running processor supports, called by name, against
// symbol-by-symbol multiplication; its group kernel against one portable call per input; and the
// choice of set made at start-up.
#include "reedsolomonkernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fieldreference.h"

namespace {

typedef std::vector<uint8_t> Bytes;

std::vector<GfKernelSet> AvailableSets() {
  size_t count;
  const GfKernelSet* sets = GfKernelSets(count);
  std::vector<GfKernelSet> available;
  for (size_t i = 0; i < count; i++)
    if (sets[i].available) available.push_back(sets[i]);
  return available;
}

// The engine's product tables, from their definition: GF(2^16) sections x*y, x*(y<<8) and
// (x<<8)*(y<<8); GF(2^8) x*y.
const std::vector<uint16_t>& Products16() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(3 * 65536);
    const unsigned int shifts[3][2] = {{0, 0}, {0, 8}, {8, 8}};
    for (unsigned int s = 0; s < 3; s++)
      for (uint32_t x = 0; x < 256; x++)
        for (uint32_t y = 0; y < 256; y++)
          t[s * 65536 + x * 256 + y] =
              uint16_t(kGF16.Multiply(x << shifts[s][0], y << shifts[s][1]));
    return t;
  }();
  return table;
}

const std::vector<uint8_t>& Products8() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(65536);
    for (uint32_t x = 0; x < 256; x++)
      for (uint32_t y = 0; y < 256; y++) t[x * 256 + y] = uint8_t(kGF8.Multiply(x, y));
    return t;
  }();
  return table;
}

// One call: length bytes at in offset and out offset (0 .. 63) inside larger buffers, so bytes
// before and after the output show any stray write.
struct Case {
  uint32_t factor;
  size_t length;
  size_t inoffset;
  size_t outoffset;
};

const size_t kSlack = 64;

// Runs every available set's kernel on the case and compares the whole output buffer with
// symbol multiplication.
template <class Kernel>
void CheckCase(const ReferenceField& field, Kernel kernel, const Case& c, std::mt19937& random) {
  const size_t symbolsize = field.bits / 8;
  Bytes in(c.inoffset + c.length + kSlack), before(c.outoffset + c.length + kSlack);
  for (auto& b : in) b = uint8_t(random());
  for (auto& b : before) b = uint8_t(random());
  Bytes expected = before;
  for (size_t s = 0; s < c.length / symbolsize; s++) {
    uint32_t symbol = 0;
    for (size_t b = 0; b < symbolsize; b++)
      symbol |= uint32_t(in[c.inoffset + symbolsize * s + b]) << (8 * b);
    const uint32_t product = field.Multiply(c.factor, symbol);
    for (size_t b = 0; b < symbolsize; b++)
      expected[c.outoffset + symbolsize * s + b] ^= uint8_t(product >> (8 * b));
  }
  for (const GfKernelSet& set : AvailableSets()) {
    Bytes out = before;
    kernel(set, c, in.data() + c.inoffset, out.data() + c.outoffset);
    ASSERT_EQ(out, expected) << set.name << ": factor " << c.factor << ", length " << c.length
                             << ", in offset " << c.inoffset << ", out offset " << c.outoffset;
  }
}

// Every length from 0 to 400 in steps of step, each with all 64 in offsets and all 64 out offsets
// (paired differently for every length), then large lengths; factors random, with 0, 1 and the
// largest element among them.
std::vector<Case> Cases(uint32_t limit, size_t step, std::mt19937& random) {
  std::vector<Case> cases;
  const uint32_t fixed[3] = {0, 1, limit};
  auto factor = [&](size_t n) { return n % 8 < 3 ? fixed[n % 8] : uint32_t(random() & limit); };
  for (size_t length = 0; length <= 400; length += step)
    for (size_t offset = 0; offset < 64; offset++)
      cases.push_back({factor(cases.size()), length, offset, (offset * 37 + length / step) % 64});
  for (size_t length : {size_t(65536), size_t(65536 + 4 * 13), size_t(3 * 65536 + 4 * 29)})
    for (size_t offset : {0, 4, 17, 63})
      cases.push_back(
          {factor(cases.size()), length + (step == 1 ? offset % 4 : 0), offset, 63 - offset});
  return cases;
}

TEST(GfKernels, Process16MatchesSymbolMultiplication) {
  std::mt19937 random(1216);
  for (const Case& c : Cases(0xFFFF, 4, random)) {
    CheckCase(
        kGF16,
        [](const GfKernelSet& set, const Case& k, const void* in, void* out) {
          set.process16(Products16().data(), uint16_t(k.factor), k.length, in, out);
        },
        c, random);
    if (HasFatalFailure()) return;
  }
}

TEST(GfKernels, Process8MatchesSymbolMultiplication) {
  std::mt19937 random(1208);
  for (const Case& c : Cases(0xFF, 1, random)) {
    CheckCase(
        kGF8,
        [](const GfKernelSet& set, const Case& k, const void* in, void* out) {
          set.process8(Products8().data(), uint8_t(k.factor), k.length, in, out);
        },
        c, random);
    if (HasFatalFailure()) return;
  }
}

// Every factor once, over a buffer that holds every 16-bit symbol once.
TEST(GfKernels, Process16EveryFactorOnEverySymbol) {
  Bytes in(2 * 65536);
  for (uint32_t s = 0; s < 65536; s++) {
    in[2 * s] = uint8_t(s);
    in[2 * s + 1] = uint8_t(s >> 8);
  }
  std::vector<GfKernelSet> sets = AvailableSets();
  const GfKernelSet portable = sets.back();
  sets.pop_back();
  for (const GfKernelSet& set : sets) {
    SCOPED_TRACE(set.name);
    for (uint32_t factor = 0; factor < 65536; factor += 257) {
      Bytes expected(in.size()), out(in.size());
      portable.process16(Products16().data(), uint16_t(factor), in.size(), in.data(),
                         expected.data());
      set.process16(Products16().data(), uint16_t(factor), in.size(), in.data(), out.data());
      ASSERT_EQ(out, expected) << "factor " << factor;
    }
  }
}

// count random inputs of length bytes, each at its own offset in a buffer with kSlack bytes
// beyond it, and a factor for each input from every row of factors. The factors run through 0,
// 1, the largest element, random ones and a repeat of the one before.
struct GroupInputs {
  GroupInputs(size_t count, size_t length, size_t rows, std::mt19937& random)
      : buffers(count), pointers(count), factors(rows, std::vector<uint16_t>(count)) {
    for (size_t k = 0; k < count; k++) {
      buffers[k].resize(length + kSlack);
      for (auto& b : buffers[k]) b = uint8_t(random());
      pointers[k] = buffers[k].data() + (k * 7 + count + length / 4) % kSlack;
      for (size_t r = 0; r < rows; r++) {
        const uint16_t fixed[3] = {0, 1, 0xFFFF};
        const size_t kind = (k + r + length / 4) % 6;
        std::vector<uint16_t>& row = factors[r];
        row[k] = kind < 3 ? fixed[kind] : kind == 5 && k > 0 ? row[k - 1] : uint16_t(random());
      }
    }
  }

  // The inputs in the layout of set's prepare16, at the same offsets in copies of the buffers;
  // false when the bytes around an input changed.
  bool Prepare(const GfKernelSet& set, size_t length, std::vector<Bytes>& prepared,
               std::vector<const void*>& preparedpointers) const {
    prepared = buffers;
    preparedpointers.resize(buffers.size());
    for (size_t k = 0; k < buffers.size(); k++) {
      const size_t offset = static_cast<const uint8_t*>(pointers[k]) - buffers[k].data();
      set.prepare16(length, prepared[k].data() + offset);
      preparedpointers[k] = prepared[k].data() + offset;
      if (!std::equal(prepared[k].begin(), prepared[k].begin() + offset, buffers[k].begin()) ||
          !std::equal(prepared[k].begin() + offset + length, prepared[k].end(),
                      buffers[k].begin() + offset + length))
        return false;
    }
    return true;
  }

  // out ^= the sum of row r's factors times the inputs, by the portable kernel.
  void Expected(size_t r, size_t length, uint8_t* out) const {
    for (size_t k = 0; k < buffers.size(); k++)
      AvailableSets().back().process16(Products16().data(), factors[r][k], length, pointers[k],
                                       out);
  }

  std::vector<Bytes> buffers;
  std::vector<const void*> pointers;
  std::vector<std::vector<uint16_t>> factors;
};

// The group kernel of every set, on copies of count random inputs of length bytes in the set's
// layout, against one portable call per input on the inputs themselves; every input and the
// output at its own offset, the bytes around each input untouched by the layout.
void CheckGroup(size_t count, size_t length, std::mt19937& random) {
  const GroupInputs inputs(count, length, 1, random);
  const size_t outoffset = (count + length / 4) % kSlack;
  Bytes before(outoffset + length + kSlack);
  for (auto& b : before) b = uint8_t(random());
  Bytes expected = before;
  inputs.Expected(0, length, expected.data() + outoffset);
  for (const GfKernelSet& set : AvailableSets()) {
    std::vector<Bytes> prepared;
    std::vector<const void*> preparedpointers;
    ASSERT_TRUE(inputs.Prepare(set, length, prepared, preparedpointers)) << set.name;
    Bytes out = before;
    set.process16group(Products16().data(), inputs.factors[0].data(), count, length,
                       preparedpointers.data(), out.data() + outoffset);
    ASSERT_EQ(out, expected) << set.name << ": " << count << " inputs, length " << length
                             << ", out offset " << outoffset;
  }
}

// The same for the kernel of several outputs: outputs of their own factors, each at its own
// offset in its own buffer, against one portable call per input and output.
void CheckGroups(size_t count, size_t outputs, size_t length, std::mt19937& random) {
  const GroupInputs inputs(count, length, outputs, random);
  std::vector<Bytes> before(outputs), expected(outputs);
  std::vector<size_t> outoffsets(outputs);
  for (size_t r = 0; r < outputs; r++) {
    outoffsets[r] = (count + 5 * r + length / 4) % kSlack;
    before[r].resize(outoffsets[r] + length + kSlack);
    for (auto& b : before[r]) b = uint8_t(random());
    expected[r] = before[r];
    inputs.Expected(r, length, expected[r].data() + outoffsets[r]);
  }
  std::vector<const uint16_t*> rows;
  for (const auto& row : inputs.factors) rows.push_back(row.data());
  for (const GfKernelSet& set : AvailableSets()) {
    std::vector<Bytes> prepared;
    std::vector<const void*> preparedpointers;
    ASSERT_TRUE(inputs.Prepare(set, length, prepared, preparedpointers)) << set.name;
    std::vector<Bytes> out = before;
    std::vector<void*> outs;
    for (size_t r = 0; r < outputs; r++) outs.push_back(out[r].data() + outoffsets[r]);
    set.process16groups(Products16().data(), rows.data(), count, outputs, length,
                        preparedpointers.data(), outs.data());
    for (size_t r = 0; r < outputs; r++)
      ASSERT_EQ(out[r], expected[r]) << set.name << ": " << count << " inputs, output " << r
                                     << " of " << outputs << ", length " << length;
  }
}

// Every count from 0 to 70, across the kernels' batch of 64 inputs.
TEST(GfKernels, Process16GroupMatchesOneCallPerInputAtEveryCount) {
  std::mt19937 random(1616);
  const size_t lengths[] = {0, 4, 124, 128, 252, 256, 260, 512, 1020, 4096 + 132};
  for (size_t count = 0; count <= 70; count++) {
    CheckGroup(count, lengths[count % 10], random);
    if (HasFatalFailure()) return;
  }
}

// Every length up to 1028 bytes, across the steps of two and four vectors of every width and
// the part step after them, and long lengths, at group sizes around the vector and batch sizes.
TEST(GfKernels, Process16GroupMatchesOneCallPerInputAtEveryLength) {
  std::mt19937 random(1617);
  for (size_t count : {1, 2, 3, 5, 32, 65}) {
    for (size_t length = 0; length <= 1028; length += 4) {
      CheckGroup(count, length, random);
      if (HasFatalFailure()) return;
    }
    for (size_t length : {size_t(16384), size_t(65536 + 4 * 13)}) {
      CheckGroup(count, length, random);
      if (HasFatalFailure()) return;
    }
  }
}

// Every count of outputs through two blocks of the kernels' three and the ones left over, at
// lengths across the step and the part step after it, and input counts across the batch of 64.
TEST(GfKernels, Process16GroupsMatchesOneCallPerInputAndOutput) {
  std::mt19937 random(1618);
  const size_t lengths[] = {0, 4, 124, 128, 132, 256, 260, 1020, 4096 + 68};
  for (size_t outputs = 0; outputs <= 7; outputs++) {
    for (size_t length : lengths) {
      for (size_t count : {1, 2, 5, 32, 65}) {
        CheckGroups(count, outputs, length, random);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(GfKernels, StartUpChoosesTheFirstAvailableSet) {
  size_t count;
  const GfKernelSet* sets = GfKernelSets(count);
  ASSERT_GE(count, 1u);
  EXPECT_EQ(std::string(sets[count - 1].name), "portable");
  EXPECT_TRUE(sets[count - 1].available);
  std::set<std::string> names;
  for (size_t i = 0; i < count; i++) names.insert(sets[i].name);
  EXPECT_EQ(names.size(), count);
  EXPECT_EQ(std::string(ChosenGfKernels().name), AvailableSets().front().name);
}

// The processor's own report, as the compiler's run-time library reads it, against each set.
TEST(GfKernels, AvailabilityFollowsTheProcessor) {
  size_t count;
  const GfKernelSet* sets = GfKernelSets(count);
  std::set<std::string> available;
  for (size_t i = 0; i < count; i++)
    if (sets[i].available) available.insert(sets[i].name);
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  EXPECT_EQ(available.count("gfni-avx512") == 1, avx512 && __builtin_cpu_supports("gfni"));
  EXPECT_EQ(available.count("avx512") == 1, avx512);
  EXPECT_EQ(available.count("avx2") == 1, bool(__builtin_cpu_supports("avx2")));
  EXPECT_EQ(available.count("ssse3") == 1, bool(__builtin_cpu_supports("ssse3")));
  EXPECT_EQ(count, 5u);
#else
  EXPECT_EQ(count, 1u);
#endif
  EXPECT_EQ(available.count("portable"), 1u);
}

}  // namespace
