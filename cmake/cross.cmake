# Cross-builds for a processor of the table of targets (cmake/targets.txt),
# named by its Debian architecture:
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake -DEQ_TARGET=armhf
#   CXX=clang++-19 cmake -S . -B build-arm64-clang -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake -DEQ_TARGET=arm64
#
# with Debian's cross compiler for it (package g++-<triplet>, with
# libc6-dev-<arch>-cross), or a clang the user names; built programs, the
# tests among them, run under its emulator (package qemu-user) with the
# cross sysroot.

# CMake reads this file again for each check it compiles, where only the
# variables named here are passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EQ_TARGET)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
if(NOT EQ_TARGET IN_LIST EQ_TARGET_ARCHS)
    list(JOIN EQ_TARGET_ARCHS ", " archs)
    message(FATAL_ERROR "EQ_TARGET is '${EQ_TARGET}': name one of the table's architectures (${archs})")
endif()
string(REGEX REPLACE "[|].*" "" EQ_CROSS_PROCESSOR "${EQ_TARGET_${EQ_TARGET}_PROCESSOR}")
set(EQ_CROSS_TRIPLET ${EQ_TARGET_${EQ_TARGET}_TRIPLET})
string(REPLACE "," ";" EQ_CROSS_EMULATOR "${EQ_TARGET_${EQ_TARGET}_EMULATOR}")
set(CMAKE_CXX_FLAGS_INIT "${EQ_TARGET_${EQ_TARGET}_FLAGS}")

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${EQ_CROSS_PROCESSOR})

set(EQ_CROSS_SYSROOT /usr/${EQ_CROSS_TRIPLET})
# The compiler a user names (CXX=clang++-19, or -DCMAKE_CXX_COMPILER=...),
# else Debian's cross GCC. A clang is given the target (--target=), which
# GCC ignores; either way the target's binutils read what it builds.
if(NOT CMAKE_CXX_COMPILER)
    if("$ENV{CXX}" STREQUAL "")
        set(CMAKE_CXX_COMPILER ${EQ_CROSS_TRIPLET}-g++)
    else()
        set(CMAKE_CXX_COMPILER $ENV{CXX})
    endif()
endif()
set(CMAKE_CXX_COMPILER_TARGET ${EQ_CROSS_TRIPLET})
set(CMAKE_OBJDUMP ${EQ_CROSS_TRIPLET}-objdump CACHE FILEPATH "")
set(CMAKE_READELF ${EQ_CROSS_TRIPLET}-readelf CACHE FILEPATH "")
# The C library from the sysroot too, beside the sysroot's loader: where
# Debian's C library for the target is installed as well (libc6:arm64, which
# the target's own packages need), the loader would find that one first, and
# a loader and a C library from two builds of glibc do not work together
# (fork and pthread_create do not return). An emulator named on the command
# line wins, and -DCMAKE_CROSSCOMPILING_EMULATOR= (empty) names none: then
# no target program runs, as in a distribution's cross build.
if(NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${EQ_CROSS_EMULATOR} -L ${EQ_CROSS_SYSROOT} -E
                                      LD_LIBRARY_PATH=${EQ_CROSS_SYSROOT}/lib)
endif()

# Libraries and packages from the target's sysroot only; headers from it or,
# for the architecture-independent LV2 header, from the machine's /usr/include.
set(CMAKE_FIND_ROOT_PATH ${EQ_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
