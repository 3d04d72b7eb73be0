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
add_library(eq_dsp STATIC dsp/chain.cpp)
target_include_directories(eq_dsp PUBLIC dsp)
target_compile_options(eq_dsp PRIVATE ${EQ_MODULE_CXX_FLAGS} $<$<NOT:$<CONFIG:Debug>>:${EQ_LOOP_OPTIMIZATION}>
                       PUBLIC ${EQ_EXACT_FLAGS})
set_target_properties(eq_dsp PROPERTIES POSITION_INDEPENDENT_CODE ON)
function(eq_block_loop name fused)
    add_library(${name} OBJECT dsp/block_loop.cpp)
    target_include_directories(${name} PRIVATE dsp)
    target_compile_definitions(${name} PRIVATE EQ_LOOP_FUSED=${fused})
    target_compile_options(${name} PRIVATE ${EQ_MODULE_CXX_FLAGS} ${EQ_LOOP_OPTIMIZATION} -fno-lto ${ARGN}
                           ${EQ_EXACT_FLAGS})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_sources(eq_dsp PRIVATE $<TARGET_OBJECTS:${name}>)
    if(fused)
        set(EQ_FUSED_LOOP 1 PARENT_SCOPE)
    else()
        set(EQ_BASELINE_LOOP 1 PARENT_SCOPE)
    endif()
endfunction()
set(EQ_FUSED_LOOP 0)
set(EQ_BASELINE_LOOP 0)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    # Each version's instruction set is its own, whatever -march or -m flags
    # the build has: the SSE2 one runs on every x86-64 processor (-mno-sse3
    # takes SSE3 and every extension built on it away, FMA and AVX among
    # them); the FMA one on every processor with FMA and AVX, the ones it is
    # chosen on (AVX2 and AVX-512 taken away). clang's default register
    # allocator spills the FMA loop's values to the stack; its PBQP
    # allocator keeps them in registers.
    set(clang_registers "$<$<CXX_COMPILER_ID:Clang>:SHELL:-mllvm -regalloc=pbqp>")
    eq_block_loop(eq_loop_baseline 0 -march=x86-64 -mtune=generic -mno-sse3 ${clang_registers})
    eq_block_loop(eq_loop_fused 1 -march=x86-64 -mtune=generic -mno-avx2 -mfma ${clang_registers})
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    # The loop's statements are in the order its registers pass from one
    # value to the next (block_loop.cpp); GCC's scheduler before register
    # allocation would undo that and cost copies. The one after still runs.
    # clang-14 and 16 leave the 12-step turn rolled at their unroller's
    # default cost threshold; unrolled, it takes far fewer instructions a
    # sample.
    eq_block_loop(eq_loop_fused 1 $<$<CXX_COMPILER_ID:GNU>:-fno-schedule-insns>
                  "$<$<CXX_COMPILER_ID:Clang>:SHELL:-mllvm -unroll-threshold=1000>")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    # 32-bit ARM, hard float. The VFP version's instructions are VFPv2's
    # (-mfpu=vfp), which every hard-float ARM processor has, the ARMv6 of a
    # Raspberry Pi 1 or Zero among them, on the architecture the build is for
    # (ARMv7 with Debian's compilers, ARMv6 with Raspberry Pi OS's); the NEON
    # one is ARMv7's with NEON and VFPv4 (Cortex-A7, A15, A17, and A53 and
    # later in 32-bit mode), chosen on those alone.
    eq_block_loop(eq_loop_baseline 0 -mfpu=vfp)
    eq_block_loop(eq_loop_fused 1 -march=armv7-a -mfpu=neon-vfpv4 $<$<CXX_COMPILER_ID:GNU>:-fno-schedule-insns>)
else()
    # Any other processor: the portable form, for the instruction set the
    # build is for, fused where that has fused multiply-add.
    include(CheckCXXSourceCompiles)
    check_cxx_source_compiles("#include \"${CMAKE_CURRENT_SOURCE_DIR}/dsp/lanes.hpp\"
        #if !EQ_HARDWARE_FMA
        #error no fused multiply-add
        #endif
        int main() {}" EQ_PORTABLE_LOOP_FUSES)
    if(EQ_PORTABLE_LOOP_FUSES)
        eq_block_loop(eq_loop_fused 1)
    else()
        eq_block_loop(eq_loop_baseline 0)
    endif()
endif()
target_compile_definitions(eq_dsp PUBLIC EQ_FUSED_LOOP=${EQ_FUSED_LOOP} EQ_BASELINE_LOOP=${EQ_BASELINE_LOOP})
