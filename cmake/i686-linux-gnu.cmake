# Cross-build for Linux on 32-bit x86 (Debian i386) with Debian's
# g++-i686-linux-gnu (and libc6-dev-i386-cross); built programs, the tests
# among them, run under Debian's qemu-i386 (package qemu-user) with the
# cross sysroot. For SSE2 arithmetic (a Pentium 4 or later): the filters'
# arithmetic rounds every operation to float, which x87's wider registers
# do not, and the build stops without it.
#
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake

set(EQ_CROSS_PROCESSOR i686)
set(EQ_CROSS_EMULATOR qemu-i386)
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
