# Cross-build for Linux on x86-64 from an AArch64 machine, with Debian's
# g++-x86-64-linux-gnu (and libc6-dev-amd64-cross): the reference build whose
# output the AArch64 suite compares with. Built programs run under
# qemu-x86_64 (package qemu-user) emulating its most capable processor,
# which has FMA, so that the module takes its fused loop as AArch64 does.
#
#   cmake -S . -B build-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-gnu.cmake

set(EQ_CROSS_PROCESSOR x86_64)
set(EQ_CROSS_EMULATOR qemu-x86_64 -cpu max)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
