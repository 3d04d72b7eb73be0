# Cross-build for Linux on RISC-V (64-bit) with Debian's g++-riscv64-linux-gnu
# (and libc6-dev-riscv64-cross); built programs, the tests among them, run
# under Debian's qemu-riscv64 (package qemu-user) with the cross sysroot.
#
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake

set(EQ_CROSS_PROCESSOR riscv64)
set(EQ_CROSS_EMULATOR qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
