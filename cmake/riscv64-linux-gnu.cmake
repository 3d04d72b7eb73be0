# Cross-builds for riscv64 (cmake/cross.cmake, which any of the table's
# architectures takes with -DEQ_TARGET=ARCH):
#
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake

set(EQ_TARGET riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
