// The CRC-32 unit as the module compiles it: every implementation gives the byte loop's register.
#include "crc_variants.h"
