# Cross-builds for arm64 (cmake/cross.cmake, which any of the table's
# architectures takes with -DEQ_TARGET=ARCH):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

set(EQ_TARGET arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
