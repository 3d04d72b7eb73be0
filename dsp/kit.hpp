#pragma once

// The kit of lane arithmetic the loop's object is built with, chosen by
// the instruction set its flags give it (cmake/targets.txt):
//
//   kit                 processors                              version chosen
//   kits/neon.hpp       AArch64                                 at build
//                       32-bit ARM with NEON: fused with VFPv4  at load (AT_HWCAP)
//                       (Cortex-A7, A15), separate without it
//                       (Cortex-A8, A9)
//   kits/x86.hpp        x86-64 with FMA and AVX; SSE2 for       at load (CPUID)
//                       every other x86-64 processor
//   kits/portable.hpp   32-bit ARM without NEON (VFP)           at load (AT_HWCAP)
//                       RISC-V, POWER, s390x, 32-bit x86,       at build
//                       soft-float ARM, MIPS, and any other
//
// Each kit supplies the same names in eq::kit: the peaking stage's lanes
// (Peak, PEAK_LANE, peak_lanes), mul and mul_add, peak_mul_add, split_sums,
// input_products, taps_times_lane, input_term, per_split, how a turn loads
// its inputs (INPUTS_A_LOAD, Inputs, load_inputs, input_lane), whether its
// multiply-adds are fused (FUSED) and its subnormals always flushed
// (FLUSHES_SUBNORMALS), and its tuning (PEAK_DELAY, TURN_STEPS,
// SHORTEST_PIPELINED_BLOCK, SHORT_PATH_BY_BRANCH).

#if defined(__ARM_NEON)
#include "kits/neon.hpp"
#elif defined(__x86_64__)
#include "kits/x86.hpp"
#else
#include "kits/portable.hpp"
#endif
