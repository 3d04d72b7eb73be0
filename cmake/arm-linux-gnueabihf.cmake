# Cross-build for Linux on 32-bit ARM (Debian armhf: ARMv7, hard float)
# with Debian's g++-arm-linux-gnueabihf
# (and libc6-dev-armhf-cross); built programs, the tests among them, run
# under Debian's qemu-arm (package qemu-user) with the cross sysroot.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake

set(EQ_CROSS_PROCESSOR arm)
set(EQ_CROSS_TRIPLET arm-linux-gnueabihf)
set(EQ_CROSS_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
