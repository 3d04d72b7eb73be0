# Cross-build for Linux on AArch64 with Debian's g++-aarch64-linux-gnu
# (and libc6-dev-arm64-cross); built programs, the tests among them, run
# under Debian's qemu-aarch64 (package qemu-user) with the cross sysroot.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(EQ_CROSS_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The C library from the sysroot too, beside the sysroot's loader: where
# Debian's arm64 C library is installed as well (libc6:arm64, which the
# target's own packages need), the loader would find that one first, and
# a loader and a C library from two builds of glibc do not work together
# (pthread_create loops for ever on the loader's stack list).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${EQ_CROSS_SYSROOT} -E LD_LIBRARY_PATH=${EQ_CROSS_SYSROOT}/lib)

# Libraries and packages from the target's sysroot only; headers from it or,
# for the architecture-independent LV2 header, from the machine's /usr/include.
set(CMAKE_FIND_ROOT_PATH ${EQ_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
