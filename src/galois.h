// Elements of GF(2^8) and GF(2^16) with their arithmetic through logarithm tables.
#ifndef KORVANE_GALOIS_H
#define KORVANE_GALOIS_H

#include <array>

#include "korvane.h"

template <unsigned int bits, unsigned int generator, typename valuetype>
class Galois {
 public:
  typedef valuetype ValueType;
  static constexpr unsigned int Bits = bits;
  static constexpr u32 Count = 1u << bits;
  static constexpr u32 Limit = Count - 1;
  static constexpr u32 Generator = generator;
  typedef std::array<valuetype, Count> Table;

  Galois() : value(0) {}
  explicit Galois(valuetype v) : value(v) {}

  bool operator==(const Galois& right) const { return value == right.value; }
  bool operator!=(const Galois& right) const { return value != right.value; }

  // Addition and subtraction are both the XOR of the values.
  Galois operator+(const Galois& right) const { return Galois(valuetype(value ^ right.value)); }
  Galois operator-(const Galois& right) const { return *this + right; }
  Galois& operator+=(const Galois& right) { return *this = *this + right; }
  Galois& operator-=(const Galois& right) { return *this = *this + right; }

  Galois operator*(const Galois& right) const {
    if (value == 0 || right.value == 0) return Galois();
    u32 sum = u32(GaloisLogTable[value]) + GaloisLogTable[right.value];
    if (sum >= Limit) sum -= Limit;
    return Galois(GaloisAntilogTable[sum]);
  }
  Galois& operator*=(const Galois& right) { return *this = *this * right; }

  // 0 / 0 gives 0; any other division by 0 is a programming error.
  Galois& operator/=(const Galois& right) {
    if (value == 0) return *this;
    KORVANE_ASSERT(right.value != 0);
    int difference = int(GaloisLogTable[value]) - int(GaloisLogTable[right.value]);
    if (difference < 0) difference += Limit;
    value = GaloisAntilogTable[difference];
    return *this;
  }
  Galois operator/(const Galois& right) const { return Galois(*this) /= right; }

  // x^0 is 1 for every x, 0 included.
  Galois Power(u32 exponent) const {
    if (exponent == 0) return Galois(1);
    if (value == 0) return Galois();
    // Below Count the product fits 32 bits and one fold reduces it modulo Limit; larger
    // exponents are first reduced modulo Limit, which x^Limit = 1 allows.
    if (exponent >= Count) exponent %= Limit;
    u32 product = u32(GaloisLogTable[value]) * exponent;
    u32 folded = (product & Limit) + (product >> bits);
    if (folded >= Limit) folded -= Limit;
    return Galois(GaloisAntilogTable[folded]);
  }

  valuetype value;

  // GaloisLogTable[v] is the i with 2^i = v (entry 0 holds Limit); GaloisAntilogTable[i] is 2^i
  // (entry Limit holds 0). Both are constant-initialised, so they are filled before main.
  static const Table GaloisLogTable;
  static const Table GaloisAntilogTable;

  // Walks the powers of the element 2: every non-zero element once.
  static constexpr Table MakeTable(bool logarithms) {
    Table table{};
    u32 b = 1;
    for (u32 i = 0; i < Limit; i++) {
      if (logarithms)
        table[b] = valuetype(i);
      else
        table[i] = valuetype(b);
      b <<= 1;
      if (b & Count) b ^= generator;
    }
    table[logarithms ? 0 : Limit] = valuetype(logarithms ? Limit : 0);
    return table;
  }
};

typedef Galois<8, 285, unsigned char> Galois8;
typedef Galois<16, 69643, unsigned short> Galois16;

inline Galois8 Galois8Multiply(Galois8 a, Galois8 b) { return a * b; }
inline Galois16 Galois16Multiply(Galois16 a, Galois16 b) { return a * b; }

#endif
