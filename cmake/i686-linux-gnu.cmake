# Cross-builds for i386 (cmake/cross.cmake, which any of the table's
# architectures takes with -DEQ_TARGET=ARCH):
#
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake

set(EQ_TARGET i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
