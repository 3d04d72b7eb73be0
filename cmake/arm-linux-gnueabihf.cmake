# Cross-builds for armhf (cmake/cross.cmake, which any of the table's
# architectures takes with -DEQ_TARGET=ARCH):
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake

set(EQ_TARGET armhf)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
