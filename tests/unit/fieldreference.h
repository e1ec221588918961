// GF(2^bits) arithmetic written out bit by bit, without the log tables, as the tests' reference.
#ifndef KORVANE_FIELDREFERENCE_H
#define KORVANE_FIELDREFERENCE_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct ReferenceField {
  unsigned int bits;
  uint32_t generator;

  // Carry-less product reduced by the generator after every shift.
  uint32_t Multiply(uint32_t a, uint32_t b) const {
    uint32_t product = 0;
    while (b != 0) {
      if (b & 1) product ^= a;
      b >>= 1;
      a <<= 1;
      if (a >> bits) a ^= generator;
    }
    return product;
  }

  // Square and multiply; x^0 = 1 for every x.
  uint32_t Power(uint32_t a, uint64_t exponent) const {
    uint32_t result = 1;
    while (exponent != 0) {
      if (exponent & 1) result = Multiply(result, a);
      a = Multiply(a, a);
      exponent >>= 1;
    }
    return result;
  }

  // a^(2^bits - 2) is the inverse of a non-zero a.
  uint32_t Inverse(uint32_t a) const { return Power(a, (1u << bits) - 2); }

  // True when the square matrix (row by row) is invertible; Gaussian elimination with row
  // exchanges.
  bool Invertible(std::vector<uint32_t> matrix, size_t size) const {
    for (size_t k = 0; k < size; k++) {
      size_t pivot = k;
      while (pivot < size && matrix[pivot * size + k] == 0) pivot++;
      if (pivot == size) return false;
      for (size_t c = 0; c < size; c++) std::swap(matrix[k * size + c], matrix[pivot * size + c]);
      const uint32_t inverse = Inverse(matrix[k * size + k]);
      for (size_t r = k + 1; r < size; r++) {
        const uint32_t scale = Multiply(matrix[r * size + k], inverse);
        for (size_t c = k; c < size; c++) matrix[r * size + c] ^= Multiply(scale, matrix[k * size + c]);
      }
    }
    return true;
  }
};

const ReferenceField kGF8{8, 285};
const ReferenceField kGF16{16, 69643};

#endif
