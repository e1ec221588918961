// The logarithm tables of both fields, computed at compile time.
#include "galois.h"

template <unsigned int bits, unsigned int generator, typename valuetype>
const typename Galois<bits, generator, valuetype>::Table
    Galois<bits, generator, valuetype>::GaloisLogTable = Galois::MakeTable(true);

template <unsigned int bits, unsigned int generator, typename valuetype>
const typename Galois<bits, generator, valuetype>::Table
    Galois<bits, generator, valuetype>::GaloisAntilogTable = Galois::MakeTable(false);

// The header only declares the tables, so each field needs an instantiation here to link. Doubling
// 128 in this one gives 256, which XOR 285 brings back to 29.
template class Galois<8, 285, unsigned char>;
template class Galois<16, 69643, unsigned short>;
