# Cross-builds for amd64 (cmake/cross.cmake, which any of the table's
# architectures takes with -DEQ_TARGET=ARCH):
#
#   cmake -S . -B build-amd64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-gnu.cmake

set(EQ_TARGET amd64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
