# Cross-builds for ppc64el (cmake/cross.cmake, which any of the table's
# architectures takes with -DEQ_TARGET=ARCH):
#
#   cmake -S . -B build-ppc64el -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc64le-linux-gnu.cmake

set(EQ_TARGET ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
