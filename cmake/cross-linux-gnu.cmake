# The common part of the cross-build toolchain files: Debian's cross compiler
# for EQ_CROSS_PROCESSOR (package g++-<triplet>, with libc6-dev-<arch>-cross;
# the triplet is <processor>-linux-gnu unless EQ_CROSS_TRIPLET says otherwise),
# or a clang the user names;
# built programs, the tests among them, run under EQ_CROSS_EMULATOR (package
# qemu-user) with the cross sysroot.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${EQ_CROSS_PROCESSOR})

if(NOT EQ_CROSS_TRIPLET)
    set(EQ_CROSS_TRIPLET ${EQ_CROSS_PROCESSOR}-linux-gnu)
endif()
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
# (fork and pthread_create do not return).
set(CMAKE_CROSSCOMPILING_EMULATOR ${EQ_CROSS_EMULATOR} -L ${EQ_CROSS_SYSROOT} -E LD_LIBRARY_PATH=${EQ_CROSS_SYSROOT}/lib)

# Libraries and packages from the target's sysroot only; headers from it or,
# for the architecture-independent LV2 header, from the machine's /usr/include.
set(CMAKE_FIND_ROOT_PATH ${EQ_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
