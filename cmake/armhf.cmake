# Cross build for 32-bit ARM: ARMv6 with VFPv2, hard-float, ARM mode (the ARM1176 of Raspberry Pi 1
# and Zero class boards and of NAS boxes built like them). Debian's armhf runtime (start files,
# libc, libgcc, libstdc++) is ARMv7 Thumb-2 code that such a processor cannot run, so nothing of it
# is used: the compilers, start files and libraries come from the ARMv6 runtime that
# scripts/armv6-runtime builds, and the tests run on an emulated ARM1176.
#
#   ARMV6_RUNTIME  the directory scripts/armv6-runtime prints: bin/ holds the compilers (ARMv6,
#                  VFPv2, hard-float and ARM mode are their defaults), sysroot/ the runtime.
#   ARMV6_SYSROOT  the root file system to link against and to run the tests with: the runtime's
#                  own sysroot unless set, or a board's own (a copy of its /lib, /usr/lib and
#                  /usr/include).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ARMV6_RUNTIME "${ARMV6_RUNTIME}" CACHE PATH "ARMv6 runtime built by scripts/armv6-runtime")
set(ARMV6_SYSROOT "${ARMV6_SYSROOT}" CACHE PATH
    "sysroot to link and run with (default: the runtime's)")
# Toolchain files are read again for every compiler check, which sees only these variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARMV6_RUNTIME ARMV6_SYSROOT)

if(NOT ARMV6_RUNTIME OR NOT EXISTS "${ARMV6_RUNTIME}/bin/arm-linux-gnueabihf-g++")
  message(FATAL_ERROR "armhf: ARMV6_RUNTIME ('${ARMV6_RUNTIME}') is not an ARMv6 runtime; "
    "configure with -DARMV6_RUNTIME=$(scripts/armv6-runtime)")
endif()
if(NOT ARMV6_SYSROOT)
  set(ARMV6_SYSROOT "${ARMV6_RUNTIME}/sysroot")
endif()
if(NOT EXISTS "${ARMV6_SYSROOT}/usr/include/stdio.h")
  message(FATAL_ERROR "armhf: ARMV6_SYSROOT ('${ARMV6_SYSROOT}') holds no C library headers")
endif()

set(CMAKE_C_COMPILER "${ARMV6_RUNTIME}/bin/arm-linux-gnueabihf-gcc")
set(CMAKE_CXX_COMPILER "${ARMV6_RUNTIME}/bin/arm-linux-gnueabihf-g++")
set(CMAKE_SYSROOT "${ARMV6_SYSROOT}")
# The compilers' defaults already; stated so that no other compiler can build for another target.
set(ARMHF_FLAGS "-marm -march=armv6 -mfpu=vfp -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${ARMHF_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ARMHF_FLAGS}")

set(CMAKE_FIND_ROOT_PATH "${ARMV6_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# qemu-arm's default processor runs ARMv7 code; only an ARM1176 shows that the build runs on one.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176 -L "${ARMV6_SYSROOT}")
