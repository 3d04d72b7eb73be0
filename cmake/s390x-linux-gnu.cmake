# Cross-build for Linux on IBM Z (s390x, big-endian) with Debian's g++-s390x-linux-gnu
# (and libc6-dev-s390x-cross); built programs, the tests among them, run
# under Debian's qemu-s390x (package qemu-user) with the cross sysroot.
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake

set(EQ_CROSS_PROCESSOR s390x)
set(EQ_CROSS_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
