# The signal path (eq_dsp) and its per-sample loop, built once per instruction set.

# The signal path: plain C++ with no LV2 in it, linked directly by the tests.
# Its arithmetic is exactly the operations written, each rounded to float:
# no multiply-add is fused in whatever code inlines it, so the gain law gives
# its bit patterns on every processor. The per-sample loop fuses its
# multiply-adds itself, where the processor has fused multiply-add, and is
# built once per instruction set: on x86-64 for SSE2, which every processor
# has, and for FMA; on 32-bit ARM for VFP, which every hard-float processor
# has, and for NEON with VFPv4; the version is chosen once, when the module
# is loaded. On AArch64 it is built once, fused; on any other processor
# once, in the portable form, fused where the build's instruction set has
# fused multiply-add.
#
# Target options come after the flags a user or a distribution gives
# (CMAKE_CXX_FLAGS, the build type's), so these hold whatever those are:
# - EQ_EXACT_FLAGS: IEEE arithmetic, so that no -ffast-math, -Ofast,
#   -ffinite-math-only or -fno-signed-zeros changes a result (a NaN control
#   stays NaN until it is read as 0 dB); public, so that what inlines the
#   signal path's headers computes as it does;
# - EQ_LOOP_OPTIMIZATION: the loop's speed is the one measured in any build
#   type (-O2 neither unrolls a turn nor keeps the steps' register order;
#   a Debug build would leave its multiply-adds out of line), and its code
#   is made when its object is compiled, not at a link-time optimisation
#   with the link's options. The rest of the signal path follows it but in
#   Debug builds, which step through it.
set(EQ_EXACT_FLAGS -fno-fast-math -ffp-contract=off)
set(EQ_LOOP_OPTIMIZATION -O3)
add_library(eq_dsp STATIC dsp/chain.cpp dsp/cpu_features.cpp)
target_include_directories(eq_dsp PUBLIC dsp PRIVATE "${EQ_GENERATED_DIR}")
target_compile_options(eq_dsp PRIVATE ${EQ_MODULE_CXX_FLAGS} $<$<NOT:$<CONFIG:Debug>>:${EQ_LOOP_OPTIMIZATION}>
                       PUBLIC ${EQ_EXACT_FLAGS})
set_target_properties(eq_dsp PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The versions of the loop, as the table of targets gives them for this
# processor (cmake/targets.txt), each an object of its own, built with its
# own flags after the build's, so that each version's instruction set is its
# own whatever -march or -m flags the build has.
include(cmake/targets.cmake)
eq_this_target(EQ_ARCH)
set(EQ_LOOP_VERSIONS "")
function(eq_loop_version name rounding requires)
    set(flags "")
    foreach(flag IN LISTS ARGN)
        string(REGEX MATCH "^(gnu|clang):" compiler "${flag}")
        string(REGEX REPLACE "^(gnu|clang):" "" flag "${flag}")
        if(flag MATCHES ",")
            string(REPLACE "," " " flag "SHELL:${flag}")
        endif()
        if(compiler STREQUAL "gnu:")
            set(flag "$<$<CXX_COMPILER_ID:GNU>:${flag}>")
        elseif(compiler STREQUAL "clang:")
            set(flag "$<$<CXX_COMPILER_ID:Clang>:${flag}>")
        endif()
        list(APPEND flags "${flag}")
    endforeach()
    set(features 0)
    if(NOT requires STREQUAL "-")
        string(TOUPPER "CPU_${requires}" features)
        string(REPLACE "+" "|CPU_" features "${features}")
    endif()
    add_library(eq_loop_${name} OBJECT dsp/block_loop.cpp)
    target_include_directories(eq_loop_${name} PRIVATE dsp)
    target_compile_definitions(eq_loop_${name} PRIVATE EQ_LOOP_NAMESPACE=loop_${name} EQ_LOOP_NAME="${name}"
                               EQ_LOOP_FUSED=$<STREQUAL:${rounding},fused> EQ_LOOP_REQUIRES=${features})
    target_compile_options(eq_loop_${name} PRIVATE ${EQ_MODULE_CXX_FLAGS} ${EQ_LOOP_OPTIMIZATION} -fno-lto ${flags}
                           ${EQ_EXACT_FLAGS})
    set_target_properties(eq_loop_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_sources(eq_dsp PRIVATE $<TARGET_OBJECTS:eq_loop_${name}>)
    set(EQ_LOOP_VERSIONS ${EQ_LOOP_VERSIONS} ${name} PARENT_SCOPE)
endfunction()
if(EQ_ARCH)
    foreach(name IN LISTS EQ_TARGET_${EQ_ARCH}_VERSIONS)
        eq_loop_version(${name} ${EQ_VERSION_${EQ_ARCH}_${name}_ROUNDING} ${EQ_VERSION_${EQ_ARCH}_${name}_REQUIRES}
                        ${EQ_VERSION_${EQ_ARCH}_${name}_FLAGS})
    endforeach()
else()
    # A processor the table does not know: the portable kit, for the
    # instruction set the build is for, fused where that has fused
    # multiply-add.
    include(CheckCXXSourceCompiles)
    check_cxx_source_compiles("#include \"${CMAKE_CURRENT_SOURCE_DIR}/dsp/lanes.hpp\"
        #if !EQ_HARDWARE_FMA
        #error no fused multiply-add
        #endif
        int main() {}" EQ_PORTABLE_LOOP_FUSES)
    if(EQ_PORTABLE_LOOP_FUSES)
        eq_loop_version(portable fused -)
    else()
        eq_loop_version(portable separate -)
    endif()
endif()
list(JOIN EQ_LOOP_VERSIONS ", " versions)
message(STATUS "The loop's versions for ${CMAKE_SYSTEM_PROCESSOR} (${EQ_ARCH}): ${versions}")

# The module's versions, in the order they are tried.
set(EQ_LOOP_DECLARATIONS "")
set(EQ_LOOP_LIST "")
foreach(name IN LISTS EQ_LOOP_VERSIONS)
    string(APPEND EQ_LOOP_DECLARATIONS "namespace loop_${name} {\nextern const LoopVersion VERSION;\n}\n")
    string(APPEND EQ_LOOP_LIST "&loop_${name}::VERSION, ")
endforeach()
configure_file(dsp/loop_versions.hpp.in "${EQ_GENERATED_DIR}/loop_versions.hpp" @ONLY)
