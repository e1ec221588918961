// Types, exit codes and the assertion shared by every part of korvane.
#ifndef KORVANE_H
#define KORVANE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;

// The process exit codes.
enum ResultCode {
  eSuccess = 0,
  eRepairNeeded = 1,
  eRepairImpossible = 2,
  eBadArguments = 3,
  eMainPacketMissing = 4,
  eRepairFailed = 5,
  eFileError = 6,
  eInternalError = 7,
  eOutOfMemory = 8,
};

// Guards invariants that only a programming error can break; always on, also in release builds.
[[noreturn]] inline void AssertionFailed(const char* expression, const char* file, int line,
                                         const char* function) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d, in %s\n", expression, file, line,
               function);
  std::abort();
}

#define KORVANE_ASSERT(expression) \
  ((expression) ? (void)0 : AssertionFailed(#expression, __FILE__, __LINE__, __PRETTY_FUNCTION__))

#endif
