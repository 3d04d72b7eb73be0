# Cross-builds for s390x (cmake/cross.cmake, which any of the table's
# architectures takes with -DEQ_TARGET=ARCH):
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake

set(EQ_TARGET s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
