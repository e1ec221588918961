# Cross build for 32-bit ARM (ARMv6, VFPv2, hard-float), as on small NAS boxes.
# Tests run under qemu-arm with Debian's armhf runtime as the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(ARMHF_FLAGS "-marm -march=armv6 -mfpu=vfp -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${ARMHF_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ARMHF_FLAGS}")

set(ARMHF_SYSROOT /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${ARMHF_SYSROOT})
