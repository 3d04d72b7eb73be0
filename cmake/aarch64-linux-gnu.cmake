# Cross-build for Linux on AArch64 with Debian's g++-aarch64-linux-gnu
# (and libc6-dev-arm64-cross); built programs, the tests among them, run
# under Debian's qemu-aarch64 (package qemu-user) with the cross sysroot.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   CXX=clang++-19 cmake -S . -B build-arm64-clang -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

set(EQ_CROSS_PROCESSOR aarch64)
set(EQ_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
