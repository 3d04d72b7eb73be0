# Cross-build for Linux on POWER (64-bit, little-endian: Debian ppc64el) with Debian's g++-powerpc64le-linux-gnu
# (and libc6-dev-ppc64el-cross); built programs, the tests among them, run
# under Debian's qemu-ppc64le (package qemu-user) with the cross sysroot.
#
#   cmake -S . -B build-ppc64el -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc64le-linux-gnu.cmake

set(EQ_CROSS_PROCESSOR ppc64le)
set(EQ_CROSS_TRIPLET powerpc64le-linux-gnu)
set(EQ_CROSS_EMULATOR qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
